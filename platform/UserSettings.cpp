/*
 * Stores settings in one INI file through QSettings, with a key path turned into a nested group.
 * Reads enter the group, fetch and leave it again. Writes first call PrepareFile, so that the file
 * exists with its private mode before QSettings touches it, and end with Flush, which turns an
 * access error into an exception. The current group is state inside settings_, so each beginGroup
 * needs its endGroup, even in const methods, or the next path would be resolved below the old one.
 */
#include "platform/UserSettings.h"

#include "platform/Exceptions.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

std::string& LocationOverride()
{
    // Being local to the function, the string is constructed on first use, so it can be set even
    // during static initialisation. Empty means the default location.
    static std::string location;
    return location;
}

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }

QString Group(const TKeyPath& path)
{
    // QSettings separates levels with a slash: {"A", "B"} becomes "A/B". An empty path gives an
    // empty group, the root of the store.
    QString group;
    for (const auto& key : path) {
        if (!group.isEmpty())
            group += u'/';
        group += ToQ(key);
    }
    return group;
}

// The folder part of a file name ("." when there is none).
std::string Folder(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    // "a/b.ini" gives "a", and "/b.ini" gives "/" rather than an empty name.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// Creates the folder and its missing parents, private to the user.
void MakeFolders(const std::string& folder)
{
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) == 0)
        return;
    // mkdir creates one level only, so parents come first. The recursion ends at a folder that
    // exists, at the latest "." or "/".
    MakeFolders(Folder(folder));
    mkdir(folder.c_str(), 0700);
}

// Why the store at `file` cannot be written, as an errno value.
int WriteFailure(const std::string& file)
{
    struct stat st {};
    // QSettings reports only that access failed, not why, so the cause is worked out afterwards
    // from the file or, if there is none, its folder. EIO stands for a failure these checks do not
    // explain.
    if (stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        // The second check is skipped once the first fails, so errno belongs to the call that
        // failed.
        if (access(file.c_str(), R_OK) != 0 || access(file.c_str(), W_OK) != 0)
            return errno;
    } else if (access(Folder(file).c_str(), W_OK) != 0) {
        return errno;
    }
    return EIO;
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

// Syncs directly instead of calling Flush, because an exception leaving a destructor would end the
// program.
TUserSettings::~TUserSettings() { settings_->sync(); }

bool TUserSettings::KeyExists(const TKeyPath& path) const
{
    // The root counts as existing even in an empty store.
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
    // A number set through this object can still carry its integer type, while one loaded from the
    // INI file arrives as text.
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
        // The kind stays String and number stays 0, even for text such as "42"; a caller wanting
        // the number must convert the text.
        value.text = FromQ(v.toString());
        break;
    }
    return value;
}

void TUserSettings::WriteString(const TKeyPath& path, const std::string& name, const std::string& value)
{
    PrepareFile();
    settings_->beginGroup(Group(path));
    settings_->setValue(ToQ(name), ToQ(value));
    settings_->endGroup();
    Flush();
}

void TUserSettings::WriteInteger(const TKeyPath& path, const std::string& name, int32_t value)
{
    PrepareFile();
    settings_->beginGroup(Group(path));
    settings_->setValue(ToQ(name), value);
    settings_->endGroup();
    Flush();
}

void TUserSettings::DeleteKey(const TKeyPath& path)
{
    // Removing an empty group name would clear the whole store, so an empty path is refused.
    // Leaving early for a missing key also avoids creating a file just to delete from it.
    if (path.empty() || !KeyExists(path))
        return;
    PrepareFile();
    settings_->remove(Group(path));
    Flush();
}

void TUserSettings::PrepareFile()
{
    // The store may hold a password: a new file is made readable by its owner
    // only, before the first write (rewrites keep a file's mode).
    const std::string file = FromQ(settings_->fileName());
    struct stat st {};
    if (stat(file.c_str(), &st) == 0)
        return;
    MakeFolders(Folder(file));
    // With O_EXCL, a file that another process creates after the stat is left as it is, and the
    // open merely fails.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

void TUserSettings::Flush()
{
    // setValue and remove change only memory at first; the status says whether the file took them
    // once sync has run.
    settings_->sync();
    // A store that cannot be read or written keeps nothing: say so, naming the file.
    if (settings_->status() == QSettings::AccessError) {
        const std::string file = FromQ(settings_->fileName());
        const int code = WriteFailure(file);
        throw EOSError(code, "Settings could not be written to " + file + ": " + std::strerror(code));
    }
}

} // namespace qv
