#pragma once
// Whether a new definition of a view gives the rows the view gives today, and
// whether its dependants will read the same values: run before an alteration,
// on the data as it is.
//
// Both selects run in one read-only snapshot transaction, so they see the same
// data and nothing is written: the view itself for the current rows, and the
// select of the new CREATE VIEW text (its column list naming the columns) for
// the new ones. The rows are compared as multisets (a row that occurs twice on
// one side and once on the other is one row of difference; NULL equals NULL),
// over the columns both selects have; then, for each dependant, the rows
// projected on the fields it reads of the view.
//
// Memory stays bounded however many rows there are: the server sorts each
// select and the two sorted streams are merged as they are fetched. The sort
// keys are chosen so that the merge orders exactly as the server did: numbers,
// dates, times and booleans by their values; a text by the server's digest
// (HASH) of the text without its trailing blanks in the connection's
// character set, the texts themselves then compared where digests meet; a blob
// by the digest and length of its bytes, which is all that is compared of it.
// Array columns are not compared. A stream the server hands out of that order
// stops the comparison with an error rather than a wrong answer.
//
// A limit on the rows read of each select stops the comparison early; what it
// covers is then every row before the point reached in sort order, and the
// report says it is incomplete. Progress (rows read) and cancellation are for
// a window that runs the comparison in another thread.

#include "app/core/Outcome.h"
#include "app/core/ViewCatalogue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct TResultColumn {
    std::string name;
    std::string type;  // "VARCHAR(20)", "NUMERIC(18,2)"
    bool nullable = true;

    // "VARCHAR(20)" or "INTEGER NOT NULL".
    std::string Text() const { return nullable ? type : type + " NOT NULL"; }
    bool operator==(const TResultColumn&) const = default;
};

// A column of one select or the other that differs: `current` empty for a column
// the new select adds, `changed` empty for one it drops.
struct TColumnChange {
    std::string name;
    std::string current, changed;  // the column's type texts

    // "Added column C: INTEGER", "Dropped column B: ...", "Changed column A: VARCHAR(10) -> VARCHAR(20)".
    std::string Text() const;
};

// A row that occurs more often on one side than on the other.
struct TRowExample {
    std::vector<std::optional<std::string>> values;  // nullopt for NULL
    int64_t count = 0;                               // how many more times
};

// Two selects' rows compared as multisets over some columns.
struct TRowDifference {
    std::vector<std::string> columns;
    int64_t currentRows = 0, newRows = 0;    // rows read
    int64_t onlyCurrent = 0, onlyNew = 0;    // rows in excess on each side, counted with repeats
    std::vector<TRowExample> currentExamples, newExamples;
    bool complete = true;                    // false when the limit stopped it

    bool Differs() const { return onlyCurrent > 0 || onlyNew > 0; }
};

// One dependant, the fields it reads of the view and whether their values change.
struct TDependantRows {
    TViewDependant dependant;
    std::vector<std::string> missing;    // fields the new select no longer has
    std::optional<TRowDifference> rows;  // the projection; nothing when fields are missing
};

struct TResultReport {
    std::vector<TResultColumn> currentColumns, newColumns;
    std::vector<TColumnChange> columnChanges;
    bool reordered = false;  // the columns both have come in another order
    TRowDifference rows;     // over the columns both have
    std::vector<TDependantRows> dependants;

    // Every comparison ran to its end.
    bool Complete() const;
    // Nothing differs: columns, rows, the dependants' projections (and it is complete).
    bool Same() const;
    // Something was found to differ (complete or not).
    bool Differs() const;
    // "The results are the same", "The results differ", or what a limit of
    // `limit` rows left open.
    std::string VerdictText(int64_t limit) const;
};

class TResultComparison {
public:
    struct TOptions {
        int examples = 10;  // rows shown of each side, per comparison
        int64_t limit = 0;  // rows read of each select, per comparison; 0 reads them all
    };

    // Runs on the catalogue's open connection.
    explicit TResultComparison(TViewCatalogue& catalogue);

    // Called now and then from the thread that runs Compare, with the rows read so far.
    std::function<void(int64_t rowsRead)> OnProgress;
    // Stops a running comparison from any thread; it ends with a failure that says so.
    void Cancel() { cancelled_ = true; }

    // Compares the view's rows with those of the new text (a CREATE VIEW text
    // of the view, in the connection's character set).
    TOutcomeOf<TResultReport> Compare(const std::string& view, const std::string& newText, const TOptions& options);

    static constexpr const char* CancelledText = "The comparison was cancelled";

private:
    TViewCatalogue& catalogue_;
    std::atomic<bool> cancelled_{false};
};

} // namespace qv
