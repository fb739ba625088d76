// Window placement restored from the INI file, on the offscreen platform: a
// placement that shows on a screen comes back as stored; one outside every
// screen is brought onto the nearest one.

#include "platform/widgets/FormStorage.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

using namespace qv;

namespace {

// The geometry a window gets from a stored placement.
QRect Restored(const QString& ini, const QRect& stored)
{
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.beginGroup("Placed");
        settings.setValue("Left", stored.x());
        settings.setValue("Top", stored.y());
        settings.setValue("Width", stored.width());
        settings.setValue("Height", stored.height());
        settings.setValue("Maximized", 0);
    }
    QWidget window;
    window.setObjectName("Placed");
    TFormStorage storage(window);
    storage.IniFileName = ini;
    storage.Restore();
    return window.geometry();
}

} // namespace

TEST(FormStorage, PlacementOutsideEveryScreenIsBroughtOntoTheNearest)
{
    QTemporaryDir dir;
    const QString ini = QDir(dir.path()).filePath("placement.INI");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.width(), 400);
    ASSERT_GT(area.height(), 300);
    const struct {
        QRect stored;
        QRect expected;
    } cases[] = {
        // Shows on the screen, even partly: kept.
        {QRect(60, 80, 400, 300), QRect(60, 80, 400, 300)},
        {QRect(area.right() - 100, 10, 400, 300), QRect(area.right() - 100, 10, 400, 300)},
        // Far to the right (a window system with 16-bit positions wraps this), or
        // above and left: moved in by the shortest way, keeping its size.
        {QRect(100000, 50, 400, 300), QRect(area.right() - 399, 50, 400, 300)},
        {QRect(-5000, -5000, 400, 300), QRect(area.left(), area.top(), 400, 300)},
        {QRect(50, area.bottom() + 5000, 400, 300), QRect(50, area.bottom() - 299, 400, 300)},
        // Larger than the screen: its top left corner goes to the screen's.
        {QRect(-90000, 20, area.width() + 100, 300), QRect(area.left(), 20, area.width() + 100, 300)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restored(ini, c.stored), c.expected) << c.stored.x() << "," << c.stored.y();

    // Numbers no screen has room for are placed on it too (no overflow computing the edges).
    const QRect huge = Restored(ini, QRect(2147483000, 2147483000, 400, 300));
    EXPECT_TRUE(area.intersects(huge)) << huge.x() << "," << huge.y();
}
