#include "sql/ServerNames.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <iterator>

namespace qv {

namespace {

// The words the parser of each version refuses as a name: every word of its
// keyword table (src/common/keywords.cpp; from 5.0 src/common/ParserTokens.h)
// that its grammar (src/dsql/parse.y) does not list among non_reserved_word.
// They agree with the language reference's lists of reserved words (whose 3.0
// edition predates LOCALTIME and LOCALTIMESTAMP). The 3.0 and 4.0 lists were
// tried on their servers: each word refused unquoted as a column alias, every
// other keyword accepted, but for COMMENT, which the lexer takes as a keyword
// only at the start of a statement; the grammar and the reference reserve it,
// and quoting it costs nothing, so it stays. Firebird 5 publishes its own list
// (RDB$KEYWORDS); the built-in one stands in where that table cannot be read.

// Firebird 3.0.11.
constexpr std::string_view Firebird3Words[] = {
    "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN", "BIGINT",
    "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR", "CHARACTER", "CHARACTER_LENGTH",
    "CHAR_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMENT", "COMMIT", "CONNECT", "CONSTRAINT",
    "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CURRENT", "CURRENT_CONNECTION",
    "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_TRANSACTION",
    "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DELETE", "DELETING",
    "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP", "ELSE", "END", "ESCAPE", "EXECUTE",
    "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER", "FLOAT", "FOR", "FOREIGN", "FROM", "FULL",
    "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP", "HAVING", "HOUR", "IN", "INDEX", "INNER",
    "INSENSITIVE", "INSERT", "INSERTING", "INT", "INTEGER", "INTO", "IS", "JOIN", "LEADING", "LEFT", "LIKE",
    "LOCALTIME", "LOCALTIMESTAMP", "LONG", "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL",
    "NATURAL", "NCHAR", "NO", "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN",
    "OR", "ORDER", "OUTER", "OVER", "PARAMETER", "PLAN", "POSITION", "POST_EVENT", "PRECISION", "PRIMARY",
    "PROCEDURE", "RDB$DB_KEY", "RDB$RECORD_VERSION", "REAL", "RECORD_VERSION", "RECREATE", "RECURSIVE",
    "REFERENCES", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE",
    "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RETURN", "RETURNING_VALUES", "RETURNS", "REVOKE",
    "RIGHT", "ROLLBACK", "ROW", "ROWS", "ROW_COUNT", "SAVEPOINT", "SCROLL", "SECOND", "SELECT", "SENSITIVE",
    "SET", "SIMILAR", "SMALLINT", "SOME", "SQLCODE", "SQLSTATE", "START", "STDDEV_POP", "STDDEV_SAMP", "SUM",
    "TABLE", "THEN", "TIME", "TIMESTAMP", "TO", "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNION", "UNIQUE",
    "UNKNOWN", "UPDATE", "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARIABLE",
    "VARYING", "VAR_POP", "VAR_SAMP", "VIEW", "WHEN", "WHERE", "WHILE", "WITH", "YEAR",
};
// Reserved by Firebird 4.0.5 beyond 3.0.11's words (RDB$GET_CONTEXT and
// RDB$SET_CONTEXT left the grammar's non-reserved words in 4.0).
constexpr std::string_view AddedIn4[] = {
    "BINARY", "DECFLOAT", "INT128", "LATERAL", "LOCAL", "PUBLICATION", "RDB$ERROR", "RDB$GET_CONTEXT",
    "RDB$GET_TRANSACTION_CN", "RDB$ROLE_IN_USE", "RDB$SET_CONTEXT", "RDB$SYSTEM_PRIVILEGE", "RESETTING",
    "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "UNBOUNDED", "VARBINARY", "WINDOW", "WITHOUT",
};
// Reserved by Firebird 5.0.4 beyond 4.0.5's words.
constexpr std::string_view AddedIn5[] = {
    "RDB$RESET_CONTEXT",
};

using TWords = std::shared_ptr<const std::vector<std::string>>;

TWords Sorted(std::vector<std::string> words)
{
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return std::make_shared<const std::vector<std::string>>(std::move(words));
}

TWords BuiltIn(TServerNames::TKeywords keywords)
{
    auto make = [](int parts) {
        std::vector<std::string> words(std::begin(Firebird3Words), std::end(Firebird3Words));
        if (parts >= 2)
            words.insert(words.end(), std::begin(AddedIn4), std::end(AddedIn4));
        if (parts >= 3)
            words.insert(words.end(), std::begin(AddedIn5), std::end(AddedIn5));
        return Sorted(std::move(words));
    };
    // Built once; every value made from them shares the list.
    static const TWords lists[] = {make(1), make(2), make(3)};
    return lists[static_cast<int>(keywords)];
}

const char* OriginOf(TServerNames::TKeywords keywords)
{
    switch (keywords) {
    case TServerNames::TKeywords::Firebird3:
        return "Firebird 3.0";
    case TServerNames::TKeywords::Firebird4:
        return "Firebird 4.0";
    case TServerNames::TKeywords::Firebird5:
        break;
    }
    return "Firebird 5.0";
}

int MajorVersion(std::string_view version)
{
    int major = 0;
    for (char c : version) {
        if (c < '0' || c > '9' || major > 1000)
            break;
        major = major * 10 + (c - '0');
    }
    return major;
}

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

TServerNames::TServerNames() : TServerNames(TKeywords::Firebird5) {}

TServerNames::TServerNames(TKeywords keywords, int dialect, Codepage cp)
    : TServerNames(BuiltIn(keywords), OriginOf(keywords), dialect, cp)
{
}

TServerNames::TServerNames(std::shared_ptr<const std::vector<std::string>> words, std::string origin, int dialect,
                           Codepage cp)
    : words_(std::move(words)), origin_(std::move(origin)), dialect_(dialect), cp_(cp)
{
}

TServerNames TServerNames::ForVersion(std::string_view engineVersion, int dialect, Codepage cp)
{
    switch (MajorVersion(engineVersion)) {
    case 3:
        return TServerNames(TKeywords::Firebird3, dialect, cp);
    case 4:
        return TServerNames(TKeywords::Firebird4, dialect, cp);
    default:
        return TServerNames(TKeywords::Firebird5, dialect, cp);
    }
}

TServerNames TServerNames::FromReservedWords(std::vector<std::string> words, std::string origin, int dialect,
                                             Codepage cp)
{
    for (auto& word : words)
        word = TrimRight(word);
    return TServerNames(Sorted(std::move(words)), std::move(origin), dialect, cp);
}

TServerNames TServerNames::Read(TKDXDatabase& db)
{
    const int dialect = db.SQLDialect();
    const Codepage cp = CodepageForCharSet(db.ConnectParams().CharSet());
    const std::string version = db.ServerVersion();
    if (MajorVersion(version) >= 5) {
        // The server's own list, where it keeps one (Firebird 5 and later).
        try {
            TKDXTransaction tr;
            tr.SetDefaultDatabase(&db);
            tr.TRParams().Assign({"read", "nowait", "concurrency"});
            TKDXQuery q;
            q.ParamCheck = false;
            q.GoToFirstRecordOnExecute = false;
            q.SetDatabase(&db);
            q.SetTransaction(&tr);
            q.SetSQLText("select RDB$KEYWORD_NAME from RDB$KEYWORDS where RDB$KEYWORD_RESERVED");
            tr.StartTransaction();
            std::vector<std::string> words;
            q.ExecQuery();
            while (TKDXXSQLDA* row = q.Next())
                words.push_back(row->Vars(0).AsString());
            q.Close();
            tr.Commit();
            if (!words.empty())
                return FromReservedWords(std::move(words), "RDB$KEYWORDS", dialect, cp);
        } catch (...) {
            // No such table, or no right to it: the built-in list below.
        }
    }
    return ForVersion(version, dialect, cp);
}

bool TServerNames::IsReserved(std::string_view name) const
{
    return std::binary_search(words_->begin(), words_->end(), name,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

bool TServerNames::NeedsQuotes(std::string_view name) const
{
    if (name.empty() || dialect_ == 1)
        return false;
    if (!IsUpperLetter(name.front()))
        return true;
    for (char c : name)
        if (!IsUpperLetter(c) && !IsDigit(c) && c != '_' && c != '$')
            return true;
    return IsReserved(name);
}

std::string TServerNames::Format(std::string_view name) const
{
    const std::string trimmed = TrimRight(name);
    if (dialect_ == 1)
        return UpperCase(Trim(trimmed), cp_);
    if (!NeedsQuotes(trimmed))
        return trimmed;
    // A quote inside the name is doubled, or the identifier would end there.
    return '"' + ReplaceStr(trimmed, "\"", "\"\"") + '"';
}

} // namespace qv
