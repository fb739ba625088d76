#include "platform/widgets/FormStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <utility>

namespace qv {

TFormStorage::TFormStorage(QWidget& form) : form_(form) {}

QString TFormStorage::ExecutableIniFileName()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".INI";
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(name);
}

void TFormStorage::AddStoredValue(const QString& name, TGetter get, TSetter set)
{
    values_.push_back({name, std::move(get), std::move(set)});
}

void TFormStorage::Save() const
{
    QSettings ini(IniFileName, QSettings::IniFormat);
    ini.beginGroup(form_.objectName());
    // The normal placement is kept also while maximized, so un-maximizing next
    // time returns to it.
    const QRect normal = form_.isMaximized() ? form_.normalGeometry() : form_.geometry();
    ini.setValue("Left", normal.x());
    ini.setValue("Top", normal.y());
    ini.setValue("Width", normal.width());
    ini.setValue("Height", normal.height());
    ini.setValue("Maximized", form_.isMaximized() ? 1 : 0);
    for (const auto& value : values_)
        ini.setValue(value.name, value.get());
    ini.endGroup();
    ini.sync();
}

void TFormStorage::Restore()
{
    QSettings ini(IniFileName, QSettings::IniFormat);
    ini.beginGroup(form_.objectName());
    if (ini.contains("Width") && ini.contains("Height")) {
        QRect rect(ini.value("Left").toInt(), ini.value("Top").toInt(), ini.value("Width").toInt(),
                   ini.value("Height").toInt());
        rect.setSize(rect.size().expandedTo(form_.minimumSize()));
        form_.setGeometry(rect);
    }
    if (ini.value("Maximized").toInt() == 1)
        form_.setWindowState(form_.windowState() | Qt::WindowMaximized);
    for (const auto& value : values_)
        if (ini.contains(value.name))
            value.set(ini.value(value.name));
    ini.endGroup();
}

} // namespace qv
