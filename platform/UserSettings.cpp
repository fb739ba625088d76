#include "platform/UserSettings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace qv {

namespace {

std::string& LocationOverride()
{
    static std::string location;
    return location;
}

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }

QString Group(const TKeyPath& path)
{
    QString group;
    for (const auto& key : path) {
        if (!group.isEmpty())
            group += u'/';
        group += ToQ(key);
    }
    return group;
}

} // namespace

void TUserSettings::SetLocation(const std::string& iniFile) { LocationOverride() = iniFile; }

std::string TUserSettings::Location()
{
    if (!LocationOverride().empty())
        return LocationOverride();
    return FromQ(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
           "/IBQuenvale/UserSettings.ini";
}

TUserSettings::TUserSettings() : settings_(std::make_unique<QSettings>(ToQ(Location()), QSettings::IniFormat)) {}

TUserSettings::~TUserSettings() { settings_->sync(); }

bool TUserSettings::KeyExists(const TKeyPath& path) const
{
    if (path.empty())
        return true;
    settings_->beginGroup(Group(path));
    bool exists = !settings_->childKeys().isEmpty() || !settings_->childGroups().isEmpty();
    settings_->endGroup();
    return exists;
}

std::vector<std::string> TUserSettings::SubKeys(const TKeyPath& path) const
{
    std::vector<std::string> names;
    settings_->beginGroup(Group(path));
    for (const auto& name : settings_->childGroups())
        names.push_back(FromQ(name));
    settings_->endGroup();
    return names;
}

std::optional<TSettingsValue> TUserSettings::ReadValue(const TKeyPath& path, const std::string& name) const
{
    settings_->beginGroup(Group(path));
    QVariant v = settings_->value(ToQ(name));
    settings_->endGroup();
    if (!v.isValid())
        return std::nullopt;
    TSettingsValue value;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        value.kind = TSettingsValue::Integer;
        value.number = static_cast<int32_t>(v.toLongLong());
        value.text = std::to_string(value.number);
        break;
    default:
        if (!v.canConvert<QString>())
            return std::nullopt;
        value.text = FromQ(v.toString());
        break;
    }
    return value;
}

void TUserSettings::WriteString(const TKeyPath& path, const std::string& name, const std::string& value)
{
    settings_->beginGroup(Group(path));
    settings_->setValue(ToQ(name), ToQ(value));
    settings_->endGroup();
}

void TUserSettings::WriteInteger(const TKeyPath& path, const std::string& name, int32_t value)
{
    settings_->beginGroup(Group(path));
    settings_->setValue(ToQ(name), value);
    settings_->endGroup();
}

void TUserSettings::Flush() { settings_->sync(); }

} // namespace qv
