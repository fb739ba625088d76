#include "app/core/PendingSettlement.h"

#include "app/core/OwnTransaction.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <exception>
#include <utility>

namespace qv {

namespace {

std::string Join(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "\n" + b;
}

} // namespace

TPendingSettlement::TPendingSettlement(TViewHistory& history, TKDXDatabase& database, TStoredText storedText)
    : history_(history), db_(database), storedText_(std::move(storedText))
{
}

TPendingSettlement::TAttachments TPendingSettlement::ReadAttachments()
{
    TAttachments attachments;
    try {
        TKDXTransaction tr;
        tr.Name = "HistorySettlement";
        tr.SetDefaultDatabase(&db_);
        // A transaction of its own: the monitoring tables are a snapshot taken at
        // its first read, so this one shows the attachments of now.
        tr.TRParams().Assign({"read", "nowait", "concurrency"});
        TOwnTransaction transaction(tr);
        TKDXQuery q;
        q.Name = "HistorySettlement";
        q.ParamCheck = false;
        q.SetDatabase(&db_);
        q.SetTransaction(&tr);
        // SYSDBA, the database's owner and RDB$ADMIN see every attachment; anyone
        // else only those of their own user.
        q.SetSQLText("select CURRENT_USER, CURRENT_ROLE, (select MON$OWNER from MON$DATABASE) from RDB$DATABASE");
        q.ExecQuery();
        attachments.user = TrimRight(q.Fields(0).AsString());
        const std::string role = q.Fields(1).IsNull() ? std::string() : TrimRight(q.Fields(1).AsString());
        const std::string owner = q.Fields(2).IsNull() ? std::string() : TrimRight(q.Fields(2).AsString());
        attachments.everyone = attachments.user == "SYSDBA" || role == "RDB$ADMIN" || attachments.user == owner;
        q.Close();
        q.SetSQLText("select MON$ATTACHMENT_ID from MON$ATTACHMENTS");
        for (q.ExecQuery(); !q.Eof(); q.Next())
            attachments.ids.insert(q.Fields(0).AsInt64());
        q.Close();
        transaction.Commit();
        attachments.read = true;
    } catch (const std::exception&) {
        // A server without monitoring tables: the processes alone decide.
        attachments = TAttachments();
    }
    return attachments;
}

bool TPendingSettlement::WriterGone(const THistoryEntry& entry, const TAttachments& attachments)
{
    const THistoryWriter& writer = entry.writer;
    if (!writer.Recorded())
        return true;
    const bool attachmentSeen =
        attachments.read && (attachments.everyone || TrimRight(entry.user) == attachments.user);
    if (writer.attachment && attachmentSeen)
        return attachments.ids.count(writer.attachment) == 0;
    if (writer.processId && writer.OnThisHost())
        return !writer.ProcessRunning();
    return false;
}

bool TPendingSettlement::WriterGone(const THistoryEntry& entry) { return WriterGone(entry, ReadAttachments()); }

std::string TPendingSettlement::Settle(const std::string& databaseKey)
{
    const auto pending = history_.Pending(databaseKey);
    std::string notes = pending.Message;
    if (pending.Value.empty())
        return notes;
    const TAttachments attachments = ReadAttachments();
    try {
        for (const auto& entry : pending.Value) {
            if (!WriterGone(entry, attachments))
                continue;
            // The writer's transaction is over: committed exactly when the view now
            // has the text the entry records as new.
            const bool committed = entry.LeftAs(storedText_(entry.viewName), db_.ConnectParams().CharSet());
            notes = Join(notes, (committed ? history_.MarkDone(entry.id) : history_.Drop(entry.id)).Message);
        }
    } catch (const std::exception& e) {
        notes = Join(notes, std::string("The change history's unfinished entries could not be settled: ") + e.what());
    }
    return notes;
}

} // namespace qv
