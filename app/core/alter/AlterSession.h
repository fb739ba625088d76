#pragma once
// The transaction an alteration runs in, as an object, and the one place that
// sends its statements.
//
// Every statement the engine sends (definitions, catalogue reads, proofs,
// probes, the commit) goes through a session, which shows it first to the
// observers subscribed on the engine: the window collects the statements to
// place a server's error position, the dry run writes them as a script, tests
// count them and inject faults. An observer that raises makes the statement
// fail; one that returns false holds it back (a read then gives no rows, a probe
// zero, a description nothing, a commit becomes a rollback).
//
// A session that started its transaction rolls it back when it ends without a
// commit; it never commits or raises on its way out. Statements never start a
// transaction of their own accord: the step-by-step strategy starts each step
// with Start().

#include "app/core/alter/CatalogueReads.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TKDXDatabase;
class TKDXQuery;
class TKDXTransaction;
class TpKDXDataSet;
class TpKDXQuery;
class TViewCatalogue;

enum class TStatementUse {
    Execute,          // a statement of the alteration's transaction, on qryDDL
    Read,             // a catalogue read: in the transaction, in one of its own, or a dataset opened
    Proof,            // proving a new text: its select prepared (not executed) and described
    Commit,           // a commit of the alteration's transaction (a trial rolls back instead)
    Probe,            // a count asked through the database's one-value query
    ReadDescription,  // the description asked through the database's one-value query
    SaveDescription,  // qrySaveDescr, its parameters already set
};

// Sees a statement before it goes to the server; false holds it back.
using TStatementObserver = std::function<bool(TStatementUse use, const std::string& text)>;

// The observers of an engine's statements, each for as long as its subscription lives.
class TStatementObservers {
public:
    class TSubscription {
    public:
        TSubscription() = default;
        TSubscription(TSubscription&& other) noexcept;
        TSubscription& operator=(TSubscription&& other) noexcept;
        ~TSubscription();
        TSubscription(const TSubscription&) = delete;
        TSubscription& operator=(const TSubscription&) = delete;

    private:
        friend class TStatementObservers;
        TSubscription(TStatementObservers* owner, int id) : owner_(owner), id_(id) {}
        TStatementObservers* owner_ = nullptr;
        int id_ = 0;
    };

    TStatementObservers() = default;
    TStatementObservers(const TStatementObservers&) = delete;
    TStatementObservers& operator=(const TStatementObservers&) = delete;

    [[nodiscard]] TSubscription Subscribe(TStatementObserver observer);
    // Shows the statement to every observer, in the order they subscribed; false
    // when one of them held it back. What an observer raises goes on to the caller.
    bool Notify(TStatementUse use, const std::string& text) const;

private:
    std::list<std::pair<int, TStatementObserver>> observers_;
    int next_ = 0;
};

// Executes a select and gives its rows, each column as text ("" for NULL).
TCatalogueReader::TRows FetchRows(TKDXQuery& query);
// The same once for each name, every parameter set to it; prepared once.
TCatalogueReader::TRows FetchEach(TKDXQuery& query, const std::vector<std::string>& names);

// Reads in a transaction of its own, outside any alteration and unobserved: what
// a window page or the history reads as it stands.
class TTransactionReader final : public TCatalogueReader {
public:
    TTransactionReader(TKDXDatabase& database, TKDXTransaction& transaction) : db_(database), tr_(transaction) {}
    TRows Read(const std::string& sql) override;
    TRows ReadEach(const std::string& sql, const std::vector<std::string>& names) override;
    bool Probe(const std::string& sql) override { return !Read(sql).empty(); }

private:
    TKDXDatabase& db_;
    TKDXTransaction& tr_;
};

class TAlterSession final : public TCatalogueReader {
public:
    enum class TStart {
        Snapshot,  // a snapshot transaction of its own; whatever the transaction held is rolled back first
        Fresh,     // the same with the transaction's own settings
        Join,      // the transaction as it stands: started when idle, and left to its owner afterwards
    };
    // `ddl` is the engine's definition statement, on the catalogue's definition transaction.
    TAlterSession(TViewCatalogue& catalogue, TpKDXQuery& ddl, const TStatementObservers& observers, TStart start);
    ~TAlterSession() override;
    TAlterSession(const TAlterSession&) = delete;
    TAlterSession& operator=(const TAlterSession&) = delete;

    TViewCatalogue& Catalogue() const { return catalogue_; }
    TKDXDatabase& Database() const;
    TKDXTransaction& Transaction() const;
    TCatalogueReads& Reads() { return reads_; }
    // A name placed into SQL as an identifier, formatted for the connection.
    std::string QName(const std::string& name) const;

    // ---- statements
    // False when an observer held the statement back.
    bool Execute(const std::string& sql);
    TRows Read(const std::string& sql) override;
    // Observed once a call, as its text; prepared once a session (a walk asks the
    // same question at each of its levels). What a name gave is kept until the
    // session next sends a statement that may change something (a definition, a
    // commit, a rollback, a start): asked again meanwhile, the same text and name
    // give the same rows without the server.
    TRows ReadEach(const std::string& sql, const std::vector<std::string>& names) override;
    // A select prepared and described, never executed: each column's alias and the
    // relation it is taken from as it is (empty for an expression); nothing when held back.
    struct TDescribedColumn {
        std::string alias, relation;
    };
    std::optional<std::vector<TDescribedColumn>> Prepare(const std::string& select);
    bool Probe(const std::string& sql) override;
    // A value through the database's one-value query, "" when it fails.
    std::string ReadValue(const std::string& sql);
    // The view's description written with qrySaveDescr.
    void SaveDescription(const std::string& view, const std::string& description);
    // Opens the dataset again in its own transaction, every row fetched.
    void Reopen(TpKDXDataSet& dataSet);

    // ---- the transaction
    // Commits (a commit held back rolls back instead).
    void Commit();
    // The same, going on in the transaction's own snapshot (the server's commit
    // retaining): what the commit itself wrote can be read against what the
    // transaction saw, others' work still out of sight. End it with Rollback.
    void CommitRetaining();
    // Where a real run commits: the observers see the commit, and the work is rolled back.
    void EndTrial();
    void Rollback();
    // Starts the transaction again after a commit or a rollback (the step-by-step strategy).
    void Start();
    // Frees qryDDL's own server handle.
    void ReleaseStatement();

private:
    TViewCatalogue& catalogue_;
    TpKDXQuery& ddl_;
    const TStatementObservers& observers_;
    TCatalogueReads reads_;
    // Forgets what ReadEach read: the catalogue may change now.
    void Forget() { read_.clear(); }
    // Shows the commit to the observers: false, and rolled back, where one held it back.
    bool CommitGoesAhead();

    std::map<std::string, std::unique_ptr<TKDXQuery>> each_;  // ReadEach's selects by their text
    std::map<std::string, std::map<std::string, TRows>> read_;  // their rows by text and name
    bool own_;  // the session started the transaction and ends it
};

} // namespace qv
