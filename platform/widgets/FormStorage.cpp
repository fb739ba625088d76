#include "platform/widgets/FormStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Stored numbers beyond any screen are kept within a range where a rectangle's
// edges can still be computed.
int Coordinate(const QVariant& v)
{
    constexpr long long limit = 1 << 24;
    return static_cast<int>(std::clamp(v.toLongLong(), -limit, limit));
}

// How far apart two rectangles are (0 when they touch or overlap), squared.
long long DistanceSquared(const QRect& a, const QRect& b)
{
    const long long dx = std::max({0LL, static_cast<long long>(b.left()) - a.right(),
                                   static_cast<long long>(a.left()) - b.right()});
    const long long dy = std::max({0LL, static_cast<long long>(b.top()) - a.bottom(),
                                   static_cast<long long>(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

// A placement outside every screen (a screen removed since, or a value the
// window system cannot place) is moved into the nearest screen's free area, as
// far as it fits; one that shows on some screen is left as stored.
QRect OnScreen(const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* nearest = nullptr;
    long long best = 0;
    for (QScreen* screen : screens) {
        const long long d = DistanceSquared(rect, screen->geometry());
        if (screen->geometry().intersects(rect))
            return rect;
        if (!nearest || d < best) {
            nearest = screen;
            best = d;
        }
    }
    if (!nearest)
        return rect;
    const QRect area = nearest->availableGeometry();
    QRect moved = rect;
    moved.moveTo(std::max(area.left(), std::min(rect.left(), area.right() - rect.width() + 1)),
                 std::max(area.top(), std::min(rect.top(), area.bottom() - rect.height() + 1)));
    return moved;
}

} // namespace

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
        QRect rect(Coordinate(ini.value("Left")), Coordinate(ini.value("Top")),
                   std::max(0, Coordinate(ini.value("Width"))), std::max(0, Coordinate(ini.value("Height"))));
        rect.setSize(rect.size().expandedTo(form_.minimumSize()));
        form_.setGeometry(OnScreen(rect));
    }
    if (ini.value("Maximized").toInt() == 1)
        form_.setWindowState(form_.windowState() | Qt::WindowMaximized);
    for (const auto& value : values_)
        if (ini.contains(value.name))
            value.set(ini.value(value.name));
    ini.endGroup();
}

} // namespace qv
