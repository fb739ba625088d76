// The Qt forms of the layer's prompts: the login dialog a database with a login
// prompt shows, and the text input box an alias that is not stored asks with.

#include "connection/KDXDatabase.h"
#include "connection/pKDXDatabase.h"
#include "dialogs/PromptDialogs.h"
#include "platform/UserSettings.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>

using namespace qv;

// Each test queues a handler with AnswerNextModal and then calls SetConnected, which opens the
// prompt in the middle of connecting and goes on with what the handler entered. A handler must
// therefore be queued anew before each connect that prompts. Both tests attach to an embedded
// database file, so no server is needed.
TEST(PromptDialogs, LoginDialogFillsUserAndPasswordOrCancelsTheConnect)
{
    qv::test::EmbeddedDatabase file;
    TKDXDatabase db;
    db.SetDBName(file.Path());
    db.SetSQLDialect(3);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.UseLoginPrompt = true;

    qv::test::AnswerNextModal([](QWidget* dialog) {
        auto* login = qobject_cast<TLoginDialog*>(dialog);
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->windowTitle(), "Database Login");
        login->Password->setText("typed");
        // Rejected with a password already typed, so the entry alone must not be enough to
        // connect.
        login->reject();
    });
    try {
        db.SetConnected(true);
    } catch (const std::exception&) {
        // however the layer ends a cancelled login, nothing is attached
    }
    EXPECT_FALSE(db.Connected());

    std::string shownName;
    std::string shownUser;
    qv::test::AnswerNextModal([&](QWidget* dialog) {
        auto* login = qobject_cast<TLoginDialog*>(dialog);
        ASSERT_NE(login, nullptr);
        // Copied to strings while the dialog is open, so the checks after the connect do not
        // depend on its widgets.
        shownName = login->DatabaseName->text().toStdString();
        shownUser = login->UserName->text().toStdString();
        login->Password->setText("typed");
        login->accept();
    });
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(shownName, file.Path());
    EXPECT_EQ(shownUser, "SYSDBA");
    // The entry ends up in the database's parameters. Embedded Firebird does not check passwords,
    // so any text attaches.
    EXPECT_EQ(db.DBParams().Value(dpbPassword), "typed");
    db.SetConnected(false);
}

TEST(PromptDialogs, AnAliasThatIsNotStoredAsksForTheDatabaseName)
{
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    qv::test::EmbeddedDatabase file;
    TpKDXDatabase db;
    db.SetSQLDialect(3);
    db.DBParams().Assign({"user_name=SYSDBA"});
    // No database name is set, only the alias, so the file path can come from the prompt alone.
    db.SetAliasName("NotStored");
    qv::test::AnswerNextModal([&](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), "??");
        EXPECT_EQ(input->labelText(), "Enter database name");
        input->setTextValue(QString::fromStdString(file.Path()));
        input->accept();
    });
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.DBName(), file.Path());
    db.SetConnected(false);
}
