// The connection properties dialog: database strings, parameter lines, aliases,
// the OK and Cancel results on a database object, and Test against a server.

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/pKDXDatabase.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/UserSettings.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace qv;
using qv::test::Boxes;

namespace {

// Gives the parameter box as the user sees it, its lines joined with "\n". Params() gives the full
// list, password line included, so the two can differ by one line.
QString Memo(const TDBEditForm& form) { return form.ParamsM->toPlainText(); }

} // namespace

TEST(DBEditForm, StartsWithItsControls)
{
    TDBEditForm form;
    EXPECT_EQ(form.windowTitle(), "Connection Properties");
    EXPECT_GE(form.width(), 489);
    EXPECT_GE(form.height(), 311);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());  // a fixed dialog frame
    EXPECT_TRUE(form.LocalC->isChecked());
    EXPECT_FALSE(form.ServerE->isEnabled());
    EXPECT_EQ(form.CharSetC->currentText(), "None");
    EXPECT_EQ(form.DialectC->currentText(), "1");
    // The count and the fixed position of WIN1251 pin the order of the list too: a set added
    // before it moves it from index 20 and fails here.
    EXPECT_EQ(form.CharSetC->count(), 24);
    EXPECT_EQ(form.CharSetC->itemText(20), "WIN1251");
    EXPECT_NE(form.CharSetC->findText("UTF8"), -1);
    QStringList protocols;
    for (int i = 0; i < form.ProtocolC->count(); ++i)
        protocols << form.ProtocolC->itemText(i);
    // The order matters, since the other tests name a protocol by its index: 0 is TCP/IP, 1
    // NetBEUI, 2 Novell SPX.
    EXPECT_EQ(protocols, QStringList({"TCP/IP", "NetBEUI", "Novell SPX"}));
    EXPECT_EQ(form.ServerE->placeholderText(), "host or host/port");
    EXPECT_EQ(form.PasswordE->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.OpenD->nameFilters().value(0).contains("*.fdb"));
    EXPECT_TRUE(form.OpenD->nameFilters().join(";").contains("*.gdb"));
}

// Splits each string into server kind, protocol, server and path, then composes it again and
// expects the very same text, so opening the dialog and leaving its boxes alone does not rewrite a
// name.
TEST(DBEditForm, DatabaseStringsShowAndComposeBack)
{
    struct Case {
        std::string text;
        bool remote;
        int protocol;  // -1: none selected
        QString server;
        QString path;
    };
    const Case cases[] = {
        {"\\\\srv\\c:\\data\\db.gdb", true, 1, "srv", "c:\\data\\db.gdb"},
        {"srv:/var/lib/db.fdb", true, 0, "srv", "/var/lib/db.fdb"},
        {"127.0.0.1/3051:/var/lib/db.fdb", true, 0, "127.0.0.1/3051", "/var/lib/db.fdb"},
        {"srv@C:\\data\\db.gdb", true, 2, "srv", "C:\\data\\db.gdb"},
        {"C:\\data\\db.gdb", false, -1, "", "C:\\data\\db.gdb"},
        {"/home/user/db.fdb", false, -1, "", "/home/user/db.fdb"},
    };
    for (const Case& c : cases) {
        // A new form for every row, so that a remote row leaves no server or protocol behind for
        // the local ones. The streamed text names the row that failed.
        TDBEditForm form;
        form.UpdateServerControls();
        form.ShowDatabaseName(c.text);
        EXPECT_EQ(form.RemoteC->isChecked(), c.remote) << c.text;
        EXPECT_EQ(form.LocalC->isChecked(), !c.remote) << c.text;
        EXPECT_EQ(form.ProtocolC->currentIndex(), c.protocol) << c.text;
        EXPECT_EQ(form.ServerE->text(), c.server) << c.text;
        EXPECT_EQ(form.DBNameE->text(), c.path) << c.text;
        EXPECT_EQ(form.ComposeDatabaseName(), c.text) << c.text;
    }
}

TEST(DBEditForm, NetBEUIStringWithoutAPathIsUnknownError)
{
    TDBEditForm form;
    try {
        // The two backslashes announce a server, but no further backslash ends its name, so there
        // is no path to show. FAIL is needed here because a call that returns would otherwise pass
        // the test.
        form.ShowDatabaseName("\\\\server-only");
        FAIL() << "no error";
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, 0);
        EXPECT_STREQ(e.what(), "Unknown error.");
    }
}

TEST(DBEditForm, SwitchingServerKindResetsTheProtocol)
{
    TDBEditForm form;
    form.ShowDatabaseName("srv@C:/db.fdb");
    ASSERT_EQ(form.ProtocolC->currentIndex(), 2);
    // A mouse click emits clicked as well as toggled, while setChecked emits only toggled, so this
    // takes the same way as a user.
    QTest::mouseClick(form.LocalC, Qt::LeftButton);
    EXPECT_EQ(form.ProtocolC->currentIndex(), -1);
    EXPECT_FALSE(form.ServerE->isEnabled());
    EXPECT_TRUE(form.BrowseB->isEnabled());
    // The server is left out of the composed name while Local is chosen, but its text is not lost:
    // after the switch back to Remote, "srv" is in the name again.
    EXPECT_EQ(form.ComposeDatabaseName(), "C:/db.fdb");
    QTest::mouseClick(form.RemoteC, Qt::LeftButton);
    EXPECT_EQ(form.ProtocolC->currentIndex(), 0);  // TCP/IP first
    EXPECT_FALSE(form.BrowseB->isEnabled());
    // The string began as "srv@C:/db.fdb". Going through Local dropped protocol 2, and Remote
    // chose 0, so the separator is now a colon.
    EXPECT_EQ(form.ComposeDatabaseName(), "srv:C:/db.fdb");
}

TEST(DBEditForm, BoxesEditTheirParameterLines)
{
    TDBEditForm form;
    form.SetParams({"user_name=sysdba", "Password=secret", "lc_ctype=WIN1252", "num_buffers=100"});
    // Names are found whatever their case: the line was given as "Password".
    EXPECT_EQ(form.GetParamValue("password"), "secret");
    // A name without a line gives an empty string, not an error. The role's line is called
    // sql_role_name, as the check further down shows.
    EXPECT_EQ(form.GetParamValue("sql_role"), "");
    // The password is part of the lines but shown only in its own box.
    EXPECT_EQ(Memo(form), "user_name=sysdba\nlc_ctype=WIN1252\nnum_buffers=100");

    // Typed text goes upper case; a replaced line keeps its name part as written.
    QTest::keyClicks(form.UserE, "reader");
    EXPECT_EQ(form.UserE->text(), "READER");
    // The line follows the box at once, without OK, and holds the upper case form.
    EXPECT_EQ(form.GetParamValue("user_name"), "READER");
    form.PasswordE->setText("other");
    // The line is replaced where it stood, at index 1, so the order of the others does not change.
    EXPECT_EQ(form.Params()[1], "Password=other");
    form.RoleE->setText("analyst");
    // There was no role line before, so this one is added. Text set by code goes upper case just
    // as typed text does.
    EXPECT_EQ(form.GetParamValue("sql_role_name"), "ANALYST");

    form.CharSetC->setCurrentText("WIN1251");
    EXPECT_EQ(form.GetParamValue("lc_ctype"), "WIN1251");
    // Blanks around the word and its case do not matter: " none " means no character set and takes
    // the lc_ctype value away.
    form.CharSetC->setCurrentText(" none ");
    EXPECT_EQ(form.GetParamValue("lc_ctype"), "");
    form.CharSetC->setCurrentText("WIN1251");
    EXPECT_EQ(form.Params().back(), "lc_ctype=WIN1251");  // added again at the end

    form.UserE->clear();
    EXPECT_EQ(form.GetParamValue("user_name"), "");
    // A password made of blanks alone counts as no password.
    form.PasswordE->setText("   ");
    EXPECT_EQ(form.GetParamValue("password"), "");

    // Lines typed into the memo replace the others; the password line stays.
    form.PasswordE->setText("kept");
    form.ParamsM->setPlainText("lc_ctype=UTF8\n\nnum_buffers=50");
    // The memo never showed the password, so replacing its text must not lose it. The empty line
    // between the two others is dropped, and the password line comes last.
    EXPECT_EQ(form.Params(), TStringList({"lc_ctype=UTF8", "num_buffers=50", "password=kept"}));
}

TEST(DBEditForm, OkWritesTheDatabaseCancelChangesNothing)
{
    // Aliases are read from and written to a temporary file, so the test neither sees nor changes
    // those of the user. This has to come before the dialog reads them.
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    TpKDXDatabase db;
    db.SetDBName("srv:/data/db.fdb");
    db.DBParams().Assign({"user_name=SYSDBA", "password=pw", "lc_ctype=UTF8", "num_buffers=75"});
    db.SetSQLDialect(3);
    db.SetAliasName("Work");
    // Taken with the password line in its place, so the comparisons below also notice a line that
    // was lost, added or moved.
    const TStringList before = db.DBParams().Lines();

    // The answer is set up before the dialog is opened, because ShowConnectionDialog returns only
    // after a button has closed it.
    qv::test::AnswerNextModal([](QWidget* dialog) {
        auto* form = qobject_cast<TDBEditForm*>(dialog);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->cmbAliases->currentText(), "Work");
        EXPECT_EQ(form->PasswordE->text(), "pw");
        EXPECT_EQ(form->CharSetC->currentText(), "UTF8");
        EXPECT_EQ(form->DialectC->currentText(), "3");
        // An edit is made before Cancel; without it, an unchanged database would prove nothing.
        form->DBNameE->setText("/other/db.fdb");
        qv::test::ClickChild(dialog, "CancelB");
    });
    EXPECT_FALSE(ShowConnectionDialog(db));
    EXPECT_EQ(db.DBName(), "srv:/data/db.fdb");
    EXPECT_EQ(db.DBParams().Lines(), before);

    // OK without any edit: name, lines and dialect pass through the boxes and must come back the
    // same, including the order of the lines.
    qv::test::AnswerNextModal([](QWidget* dialog) { qv::test::ClickChild(dialog, "OkB"); });
    EXPECT_TRUE(ShowConnectionDialog(db));
    EXPECT_EQ(db.DBName(), "srv:/data/db.fdb");
    EXPECT_EQ(db.DBParams().Lines(), before);
    EXPECT_EQ(db.SQLDialect(), 3);
    // The alias is stored by the database once it has attached, not by OK.
    EXPECT_FALSE(ReadAliasValues("Work", {"Database Name"}).has_value());

    // A new alias name typed in the box becomes the database's alias on OK.
    qv::test::AnswerNextModal([](QWidget* dialog) {
        auto* form = qobject_cast<TDBEditForm*>(dialog);
        form->cmbAliases->setEditText("Fresh");
        // Index 0 is dialect 1, so the database goes from 3 to 1.
        form->DialectC->setCurrentIndex(0);
        form->UseLoginC->setChecked(true);
        qv::test::ClickChild(dialog, "OkB");
    });
    EXPECT_TRUE(ShowConnectionDialog(db));
    EXPECT_EQ(db.AliasName(), "Fresh");
    EXPECT_EQ(db.SQLDialect(), 1);
    EXPECT_TRUE(db.UseLoginPrompt);
}

TEST(DBEditForm, StoredAliasesSetTheServerKindAndCanBeDeleted)
{
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    WriteAliasValues("Remote", {"Database Name"}, {"srv/3051:/remote.fdb"});
    WriteAliasValues("Local", {"Database Name"}, {"/local.fdb"});
    WriteAliasValues("Broken", {"Database Name"}, {"\\\\server-only"});
    TDBEditForm form;
    form.LoadAliasNames();
    // The item is looked up by its text, so the test does not depend on the order in which the
    // names were loaded.
    form.cmbAliases->setCurrentIndex(form.cmbAliases->findText("Remote"));
    // The form must really be remote here, or the change to a local alias below would test
    // nothing.
    ASSERT_TRUE(form.RemoteC->isChecked());
    // A local alias after a remote one is local again, and composes as stored.
    form.cmbAliases->setCurrentIndex(form.cmbAliases->findText("Local"));
    EXPECT_TRUE(form.LocalC->isChecked());
    EXPECT_FALSE(form.RemoteC->isChecked());
    EXPECT_EQ(form.ServerE->text(), "");
    EXPECT_EQ(form.ComposeDatabaseName(), "/local.fdb");
    // The form is never shown, so isVisible() would be false in either case. isVisibleTo tells
    // whether the label would appear along with the form.
    EXPECT_FALSE(form.ErrorL->isVisibleTo(&form));

    // A string that cannot be read is shown as stored, with the reason.
    form.cmbAliases->setCurrentIndex(form.cmbAliases->findText("Broken"));
    // ShowDatabaseName throws on this string, but choosing the alias does not: the whole string
    // lands in the database box, where the user can correct it.
    EXPECT_EQ(form.DBNameE->text(), "\\\\server-only");
    EXPECT_TRUE(form.ErrorL->isVisibleTo(&form));
    EXPECT_TRUE(form.ErrorL->text().contains("server-only"));
    form.cmbAliases->setCurrentIndex(form.cmbAliases->findText("Local"));
    EXPECT_FALSE(form.ErrorL->isVisibleTo(&form));

    // setEditText changes the text without selecting an item itself, and the last one selected was
    // "Local". The deletion therefore has to go by the name in the box.
    form.cmbAliases->setEditText("Remote");
    form.DeleteAliasB->click();
    EXPECT_FALSE(ReadAliasValues("Remote", {"Database Name"}).has_value());
    EXPECT_EQ(form.cmbAliases->findText("Remote"), -1);
    // Three were written and one deleted; "Local" and "Broken" remain.
    EXPECT_EQ(form.cmbAliases->count(), 2);
    EXPECT_TRUE(ReadAliasValues("Local", {"Database Name"}).has_value());
}

TEST(DBEditForm, AMalformedDatabaseStringOpensTheDialogWithTheError)
{
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    TpKDXDatabase db;
    db.SetDBName("\\\\server-only");
    // Set inside the answer, so that the test cannot pass without the dialog having opened.
    bool shown = false;
    qv::test::AnswerNextModal([&shown](QWidget* dialog) {
        auto* form = qobject_cast<TDBEditForm*>(dialog);
        ASSERT_NE(form, nullptr);
        shown = true;
        EXPECT_TRUE(form->ErrorL->isVisibleTo(form));
        form->DBNameE->setText("/mended.fdb");
        qv::test::ClickChild(dialog, "OkB");
    });
    // The error must not leave this call as an exception, or the user could never reach the box to
    // mend the name.
    EXPECT_TRUE(ShowConnectionDialog(db));
    EXPECT_TRUE(shown);
    EXPECT_EQ(db.DBName(), "/mended.fdb");
}

TEST(DBEditForm, ChoosingAStoredAliasLoadsItsValues)
{
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    // Names and values are paired by position, so both lists need the same length and order.
    WriteAliasValues("Sales", {"Database Name", "user_name", "lc_ctype", "sql_role_name"},
                     {"srv:/sales.fdb", "CLERK", "WIN1251", "SELLER"});
    WriteAliasValues("Empty", {"Database Name"}, {"/empty.fdb"});
    TDBEditForm form;
    form.LoadAliasNames();
    EXPECT_EQ(form.cmbAliases->count(), 2);
    form.SetParams({"num_buffers=10"});
    form.PasswordE->setText("typed");

    form.cmbAliases->setEditText("Unknown");
    // A typed name that matches no stored alias leaves the lines and the password alone, so a new
    // alias can be named after the values are entered.
    EXPECT_EQ(form.Params(), TStringList({"num_buffers=10", "password=typed"}));

    form.cmbAliases->setCurrentIndex(form.cmbAliases->findText("Sales"));
    EXPECT_TRUE(form.RemoteC->isChecked());
    EXPECT_EQ(form.ServerE->text(), "srv");
    EXPECT_EQ(form.DBNameE->text(), "/sales.fdb");
    EXPECT_EQ(form.UserE->text(), "CLERK");
    EXPECT_EQ(form.RoleE->text(), "SELLER");
    EXPECT_EQ(form.CharSetC->currentText(), "WIN1251");
    // The alias stores no password, so the one already typed is carried over into the new lines.
    EXPECT_EQ(form.GetParamValue("password"), "typed");
    EXPECT_EQ(form.GetParamValue("num_buffers"), "");  // the lines start afresh
    EXPECT_EQ(form.GetParamValue("sql_role_name"), "SELLER");
}

// The server and the database are shared by the tests of this suite through static pointers, made
// once before the first test and deleted after the last. A test must not count on the state
// another one leaves.
class DBEditFormServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new qv::test::FirebirdServer;
        server->Start();
        db = new qv::test::EmbeddedDatabase;
    }
    static void TearDownTestSuite()
    {
        // Released in the reverse order of creation: the database first, then the server.
        delete db;
        delete server;
    }
    static qv::test::FirebirdServer* server;
    static qv::test::EmbeddedDatabase* db;
};

qv::test::FirebirdServer* DBEditFormServer::server = nullptr;
qv::test::EmbeddedDatabase* DBEditFormServer::db = nullptr;

TEST_F(DBEditFormServer, TestReportsTheResultAndIsEnabledAgain)
{
    TDBEditForm form;
    form.ShowDatabaseName(server->DatabaseName(db->Path()));
    form.SetParams({"user_name=SYSDBA", "password=wrong-password"});
    // The recorded boxes are cleared before every click, so what is found afterwards comes from
    // that click alone.
    Boxes().Clear();
    form.TestB->click();
    // An ASSERT, because the next line reads Errors[0], which must exist.
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_NE(Boxes().Errors[0].find("user name and password"), std::string::npos) << Boxes().Errors[0];
    EXPECT_TRUE(form.TestB->isEnabled());
    EXPECT_TRUE(Boxes().Messages.empty());

    form.PasswordE->setText(QString::fromStdString(server->Password()));
    Boxes().Clear();
    form.TestB->click();
    // The streamed part is evaluated only when the check fails, that is when there is an error, so
    // front() is not called on an empty list.
    EXPECT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(Boxes().Messages, std::vector<std::string>({"Successful Connection"}));
    EXPECT_TRUE(form.TestB->isEnabled());
}

// Tab goes row by row ("Delete alias" beside the alias box before the database
// row), and the first focus is a box with a caret, where it shows.
TEST(DBEditForm, TabGoesRowByRowFromAVisibleFirstFocus)
{
    TDBEditForm form;
    form.show();
    form.activateWindow();
    // A window gets its keyboard focus once it is active, so the focus is checked only after this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.focusWidget(), form.DBNameE);
    QStringList order;
    QWidget* at = form.LocalC;
    // The focus chain is a ring, so the walk ends when it is back at LocalC. The isEmpty() part
    // lets the first step through, where it stands on LocalC already, and the limit of 40 ends a
    // ring that never returns there.
    for (int i = 0; i < 40 && (order.isEmpty() || at != form.LocalC); ++i) {
        // Keeps what Tab would stop at. The server box is disabled for a local database, which is
        // why ServerE is not in the expected order. Widgets without an object name are passed
        // over.
        if (at->isEnabled() && at->isVisibleTo(&form) && (at->focusPolicy() & Qt::TabFocus) && !at->objectName().isEmpty())
            order << at->objectName();
        at = at->nextInFocusChain();
    }
    EXPECT_EQ(order.join(' ').toStdString(), "LocalC RemoteC cmbAliases DeleteAliasB DBNameE BrowseB UserE PasswordE "
                                             "RoleE CharSetC DialectC UseLoginC ParamsM OkB CancelB TestB");
}

// Firebird 4's connection items typed in the parameter box reach the server: a
// rule it takes connects, one it refuses is reported with the server's words.
TEST(DBEditFormFirebird4, SetBindInTheParameterBox)
{
    qv::test::TestServer& server = qv::test::SharedServer(qv::test::TFirebird::Server4);
    qv::test::TestDatabase db(server);
    TDBEditForm form;
    form.ShowDatabaseName(db.Name());
    form.SetParams({"user_name=SYSDBA"});
    form.PasswordE->setText(QString::fromStdString(server.Password()));
    for (const char* rule : {"int128 to legacy", "int128 to nothing"}) {
        form.ParamsM->appendPlainText(QString("set_bind=") + rule);
        // The value contains blanks and must come back whole.
        EXPECT_EQ(form.GetParamValue("set_bind"), rule);
        Boxes().Clear();
        form.TestB->click();
        if (std::string(rule) == "int128 to legacy") {
            EXPECT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
            EXPECT_EQ(Boxes().Messages, std::vector<std::string>({"Successful Connection"}));
        } else {
            ASSERT_EQ(Boxes().Errors.size(), 1u);
            EXPECT_NE(Boxes().Errors[0].find("Token unknown"), std::string::npos) << Boxes().Errors[0];
        }
        // The next rule replaces this one.
        QString text = form.ParamsM->toPlainText();
        // Cuts the last line off: "user_name=SYSDBA\nset_bind=int128 to legacy" becomes
        // "user_name=SYSDBA". The user name line guarantees that there is a line break to find.
        text.truncate(text.lastIndexOf('\n'));
        form.ParamsM->setPlainText(text);
    }
}
