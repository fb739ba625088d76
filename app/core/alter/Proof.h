#pragma once
// What the server makes of a new view text, and which fields its dependants
// would lose by it.
//
// The server proves a text by preparing its select (never running it) and
// describing the columns: their names when the text gives no column list, and
// which of them are taken as they are from a relation. Nothing is created,
// committed and dropped: on Firebird 3 dropping a view that selects a table's
// computed column deletes that column's dependency rows. A text whose header the
// tool cannot read whole is created as a temporary view inside a savepoint that
// is rolled back at once.

#include "app/core/alter/ViewDefinition.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class TAlterSession;

struct TProof {
    bool proved = false;               // false: held back at the execution point
    std::vector<std::string> columns;  // the new column names, in order
    std::vector<bool> plain;           // a column taken as it is from a relation, not an expression
    // Where the circular walk starts: the names the text reads, and what its
    // temporary view was recorded to read.
    std::vector<std::string> reads;
};

// A field a dependant uses that a new column list lacks.
struct TLostField {
    std::string dependant, field;
};

class TProver {
public:
    explicit TProver(TAlterSession& session) : session_(session) {}

    // The select prepared and described; a text not complete goes by a temporary view.
    TProof Prove(const TViewDefinition& definition);
    TProof ByTemporaryView(const TViewDefinition& definition);
    // Without the server: the column list as written (plain unknown, taken as none).
    static TProof FromHeader(const TViewDefinition& definition);

    std::vector<TLostField> LostFields(const std::string& view, const std::vector<std::string>& columns);
    // One line per lost field; after a line that names an implicit domain comes a
    // "[Note]:" line naming the field it stands for.
    std::vector<std::string> LostFieldLines(const std::vector<TLostField>& lost);
    // The lost-field lines of a text: empty when none is lost, nothing when the
    // server does not compile the text (there is nothing to compare). Where the
    // proof is held back, the column list as written is compared.
    std::optional<std::vector<std::string>> DroppedFieldLines(const TViewDefinition& definition,
                                                              const std::string& view);
    // Views built on the view that share an implicit domain the proof's text takes
    // away (an expression column that becomes a plain one).
    std::vector<std::string> SharingViews(const std::string& view, const TProof& proof);

private:
    TAlterSession& session_;
};

} // namespace qv
