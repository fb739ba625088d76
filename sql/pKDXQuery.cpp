/*
 * Runs a statement between two events with a retry loop around it, and turns a text blob of the
 * current row into lines or one string. The string form is built from the line form, so a blob
 * that cannot be read ends as empty text.
 */
#include "sql/pKDXQuery.h"

#include "client/KDXError.h"
#include "platform/Exceptions.h"
#include "sql/KDXBlobStream.h"
#include "sql/StdFuncs.h"

namespace qv {

void TpKDXQuery::ExecQuery()
{
    if (BeforeExecute)
        BeforeExecute(*this);
    for (;;) {
        // Reset for each attempt, so a handler that leaves it alone lets the error through; a
        // value other than daFail and daAbort runs the statement again.
        TDataAction action = daFail;
        try {
            TKDXQuery::ExecQuery();
            break;
        } catch (EKDXError& e) {
            if (!OnExecuteError)
                throw;
            OnExecuteError(*this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort();
        }
    }
    if (AfterExecute)
        AfterExecute(*this);
}

bool TpKDXQuery::ReadTextBlob(const std::string& column, TStringList* lines)
{
    if (!Open() || !lines)
        return false;
    TKDXXSQLVAR* v = Current().ByName(column);
    if (!v || v->SQLType() != SQL_BLOB || v->Data()->sqlsubtype != isc_blob_text)
        return false;
    try {
        *lines = SplitLines(ReadBlobContent(Database(), Transaction(), v->AsQuad()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string TpKDXQuery::TextBlobAsString(const std::string& column)
{
    TStringList lines;
    if (!ReadTextBlob(column, &lines))
        return {};
    std::string text;
    // The last line gets a line end too: "a\nb" comes back as "a\r\nb\r\n".
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace qv
