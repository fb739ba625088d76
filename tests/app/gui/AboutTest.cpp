// The About box: its texts and places, the version from the build, and the links.

#include "app/gui/AboutF.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

using namespace qv;

TEST(AboutBox, ShowsNameVersionAndDescription)
{
    TAboutForm form;
    EXPECT_EQ(form.size(), QSize(390, 306));
    // Blank, not empty: an empty title would be replaced by the application's name.
    EXPECT_EQ(form.windowTitle(), " ");
    EXPECT_EQ(form.ProductNameL->text(), "IBQuenvale");
    EXPECT_TRUE(form.ProductNameL->font().bold());
    // Starting from a QString makes the plus sign join texts; two plain character pointers could
    // not be added.
    EXPECT_EQ(form.VersionL->text(), QString("Version ") + QUENVALE_VERSION);
    EXPECT_EQ(form.DescL->text(), "Interbase tool for altering views,  from which exist  dependent objects.");
    EXPECT_EQ(form.EMailL->text(), "e-mail:");
    EXPECT_EQ(form.UrlL->text(), "url:");
    EXPECT_EQ(form.CloseB->text(), "&Close");
    EXPECT_EQ(form.CloseB->geometry(), QRect(309, 272, 75, 25));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(212, 208, 200));
    // The links sit right of their captions.
    EXPECT_EQ(form.MailLink->x(), form.EMailL->geometry().right() + 1 + 5);
    EXPECT_EQ(form.MailLink->y(), form.EMailL->y());
    // Both links start at the same x, set by the "e-mail:" caption, so the width of "url:" plays
    // no part.
    EXPECT_EQ(form.WebLink->x(), form.MailLink->x());
    EXPECT_EQ(form.WebLink->y(), form.UrlL->y());
    EXPECT_FALSE(form.MailLink->text().isEmpty());
    EXPECT_FALSE(form.WebLink->text().isEmpty());
}

TEST(AboutBox, LinksUnderlineUnderTheMouseAndOpenOnClick)
{
    TAboutForm form;
    form.show();
    QApplication::processEvents();
    TActiveLabel* link = form.MailLink;
    // font() returns a copy, so the italic style has to be set back on the link. It serves as a
    // witness: a leave handler that restored a plain font would lose it.
    QFont italic = link->font();
    italic.setItalic(true);
    link->setFont(italic);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(link->font().underline());

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());
    EXPECT_TRUE(link->font().italic());  // other styles stay

    QStringList opened;
    TAboutForm::OpenUrlHook = [&](const QString& url) { opened << url; };
    QTest::mouseClick(form.MailLink, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(form.WebLink, Qt::LeftButton, {}, QPoint(2, 2));
    // The hook is static and its lambda writes to the local list, so it is cleared before that
    // list goes out of scope.
    TAboutForm::OpenUrlHook = nullptr;
    // The order matches the two clicks. The mail link gets "mailto:" in front of its text, while
    // the web link opens its text unchanged.
    EXPECT_EQ(opened, QStringList({"mailto:" + form.MailLink->text(), form.WebLink->text()}));
}

TEST(AboutBox, CloseEndsTheModalBox)
{
    // The answer is registered first, because ShowAboutBox does not return until the modal box has
    // closed.
    qv::test::AnswerNextModal([](QWidget* dialog) {
        ASSERT_NE(qobject_cast<TAboutForm*>(dialog), nullptr);
        qv::test::ClickChild(dialog, "CloseB");
    });
    // The count is compared with its earlier value, so boxes answered by other tests do not
    // matter.
    const int before = qv::test::AnsweredModals();
    ShowAboutBox();
    EXPECT_EQ(qv::test::AnsweredModals(), before + 1);
}
