#pragma once
// Before a view is altered: which other attachments hold statements on it or on
// anything built on it. Such a statement makes the server answer "object ... is
// in use" at commit, or keeps the old definition until its attachment reconnects.
//
// The monitoring tables show other users' attachments only to SYSDBA, the
// database owner and holders of the monitoring rights; for anyone else the list
// holds at most their own other attachments. A statement "uses" an object when
// its text names it outside literals and comments.

#include "app/core/Outcome.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

struct TOtherUse {
    int64_t attachmentId = 0;
    std::string user;
    std::string remoteAddress;  // empty for a local attachment
    std::string remoteProcess;
    std::string statementText;
    std::string object;         // the view, or the dependant the statement names
};

class TPreflight {
public:
    explicit TPreflight(TKDXDatabase& database);
    ~TPreflight();
    TPreflight(const TPreflight&) = delete;
    TPreflight& operator=(const TPreflight&) = delete;

    // The view and everything that depends on it, directly or not: views,
    // procedures, functions, triggers' tables and tables with computed fields.
    // Raises the server's error: a step of OtherUses, public for the tests.
    std::vector<std::string> Objects(const std::string& viewName);
    // Statements of other attachments that name the view or one of its dependants;
    // a failure's message is the server's (monitoring that cannot be read).
    TOutcomeOf<std::vector<TOtherUse>> OtherUses(const std::string& viewName);
    // One paragraph per statement, for a warning before the alteration; empty when none.
    static std::string WarningText(const std::vector<TOtherUse>& uses);

    // The first of the names that the SQL text uses as an identifier (outside
    // string literals and comments); empty when none. Names are as stored: one
    // that needs quoting must appear quoted, others match in any letter case.
    static std::string NamedObject(const std::string& sql, const std::vector<std::string>& names);
    // The same names looked up in many texts: each identifier of a text is looked
    // up once, whatever the number of names.
    class TNames {
    public:
        explicit TNames(const std::vector<std::string>& names);
        std::string FirstIn(const std::string& sql) const;

    private:
        std::unordered_set<std::string> quoted_;  // every name, as a quoted identifier gives it
        std::unordered_set<std::string> bare_;    // those a word without quotes can name
    };

private:
    TKDXDatabase& db_;
    TKDXTransaction tr_;
};

} // namespace qv
