// Server error positions: read from the server's own texts, and mapped from the
// statement sent to the editor's text across a replaced header, line breaks and
// multi-byte characters.
#include "app/core/ServerMessage.h"

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;
using namespace qv::test;

TEST(ServerMessage, PositionFromTheServersText)
{
    const struct {
        const char* message;
        std::optional<TTextPosition> position;
    } cases[] = {
        {"Dynamic SQL Error\n-SQL error code = -104\n-Token unknown - line 3, column 5\n-FROMM", TTextPosition{3, 5}},
        {"Dynamic SQL Error\n-SQL error code = -206\n-Column unknown\n-X\n-At line 12, column 31", TTextPosition{12, 31}},
        {"-Unexpected end of command - line 1, column 40", TTextPosition{1, 40}},
        {"exception 1\n-E\n-At procedure 'P' line: 7, col: 3", TTextPosition{7, 3}},
        // The first place wins when the server gives several.
        {"-At line 2, column 1\n-At line 9, column 9", TTextPosition{2, 1}},
        {"unsuccessful metadata update\n-object VIEW \"V\" is in use", std::nullopt},
        {"pipeline 3, column 5", std::nullopt},  // not the word "line"
        {"- line 0, column 5", std::nullopt},
        {"- line 99999999999, column 5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerErrorPosition(c.message), c.position) << c.message;
}

TEST(ServerMessage, MappedToTheEditorsText)
{
    const std::string editorHeader = "CREATE VIEW V (A, B) AS\r\n";
    const std::string body = "select A,\r\n  B\r\nfromm T";
    const std::string editor = "/* mine */\r\n" + editorHeader + body;
    const std::string sentHeader = "ALTER VIEW \"V\" (A, B) AS\n";
    const std::string sent = sentHeader + body;
    const size_t editorBody = editor.size() - body.size();
    const struct {
        TTextPosition inSent;
        TTextPosition inEditor;
    } cases[] = {
        {{4, 1}, {5, 1}},     // "fromm": the server counts the header's one line, the editor three
        {{3, 3}, {4, 3}},     // "B"
        {{2, 8}, {3, 8}},     // "A"
        {{1, 5}, {3, 1}},     // inside the header the tool wrote: start of the user's select
        {{9, 9}, {5, 8}},     // beyond the end: the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapToEditor(c.inSent, sent, sentHeader.size(), editor, editorBody), c.inEditor)
            << c.inSent.line << ":" << c.inSent.column;

    // UTF-8: the server counts bytes, the editor characters.
    const std::string utf8 = "select '\xD0\x96\xD0\x96' as X fromm T";
    EXPECT_EQ(MapToEditor({1, 24}, utf8, 0, utf8, 0, true), (TTextPosition{1, 22}));
    EXPECT_EQ(MapToEditor({1, 24}, utf8, 0, utf8, 0, false), (TTextPosition{1, 24}));
}

using ServerMessageOn = OnEveryServer;

TEST_P(ServerMessageOn, RealServerErrorLandsOnTheToken)
{
    const auto file = NewDatabase("create table T (A integer, B integer);");
    for (const char* charset : {"WIN1251", "UTF8"}) {
        SCOPED_TRACE(charset);
        TKDXDatabase db;
        TKDXTransaction tr;
        TStringList params = file->Server().LoginParams();
        params.push_back(std::string("lc_ctype=") + charset);
        db.SetDBName(file->Name());
        db.DBParams().Assign(params);
        db.SetSQLDialect(3);
        tr.SetDefaultDatabase(&db);
        db.Open();
        tr.StartTransaction();
        const bool utf8 = std::string(charset) == "UTF8";
        const std::string word = utf8 ? "\xD0\x96\xD0\x96" : "\xC6\xC6";  // two Cyrillic letters
        // The stray comma after X is the fault, on the line with the multi-byte letters.
        const std::string body = "select A, '" + word + "' as X,, B\n  from T";
        const std::string editor = "CREATE VIEW V (A, X, B) AS\n" + body;
        const std::string sent = "CREATE VIEW \"V_CHECK\" (A, X, B) AS\n" + body;
        std::string message;
        try {
            TKDXQuery q;
            q.SetDatabase(&db);
            q.SetTransaction(&tr);
            q.ParamCheck = false;
            q.SetSQLText(sent);
            q.Prepare();
        } catch (const EKDXError& e) {
            message = e.what();
        }
        const auto at = EditorErrorPosition(message, sent, sent.size() - body.size(), editor,
                                            editor.size() - body.size(), utf8);
        ASSERT_TRUE(at.has_value()) << message;
        EXPECT_EQ(*at, (TTextPosition{2, 21})) << message;
        tr.Rollback();
    }
}

QV_ON_EVERY_SERVER(ServerMessageOn);
