#pragma once
// Several views redefined in one alteration: renaming a column that views built
// on the view use, or changing a type along a chain of views, needs several
// definitions changed together, and each one alone would lose a field the next
// one still uses.
//
// On the engine's one transaction (servers with transactional definitions):
// - each text is proved by the server and its view must exist, once;
// - lost fields are checked against the final state: a field one view loses is
//   fine when every dependant that used it is itself redefined in the set (and
//   its new text does not use it: the server says so when it compiles it);
// - circular definitions are looked for across the whole set;
// - a redefined dependant that still holds a field its view gives up first gets
//   dropped, with the views built on it, and created again afterwards with its
//   new text (the rename: each of two views would have to come before the
//   other; the server checks a column's users within a transaction before it
//   learns of their new definitions, except of those being dropped), and their
//   descriptions, privileges and triggers are given back;
// - then every redefined view, and every view built on them that the set does
//   not redefine, is defined in an order where each comes after the views it
//   reads (ties by name, so the order of the texts in a file does not matter);
// - the engine's guard and its one commit.

#include "app/core/ViewAlterEngine.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv {

class TViewSetAlteration {
public:
    explicit TViewSetAlteration(TViewAlterEngine& engine);

    struct TViewText {
        std::string view;  // as the server stores the name
        std::string text;  // the CREATE VIEW text
    };
    struct TSetOutcome : TViewAlterEngine::TAlterOutcome {
        // The views in the order they were defined: the set's and those built on them.
        std::vector<std::string> Order;
    };

    // One statement of an isql script, and the line it starts on.
    struct TStatement {
        std::string text;
        int line = 1;
    };
    // The statements of an isql script: each ends with ";" or with the terminator
    // a SET TERM statement chose; a terminator inside a literal, a quoted name or
    // a comment does not end one. SET TERM statements themselves, and statements
    // that hold nothing but comments, are left out.
    static std::vector<TStatement> SplitScript(const std::string& script);
    // The views of the statements as a set; it fails with an error line for each
    // statement that is not a CREATE VIEW statement (naming its line).
    static TOutcomeOf<std::vector<TViewText>> ViewTexts(const std::vector<TStatement>& statements, int dialect);

    TSetOutcome Apply(const std::vector<TViewText>& set);

private:
    void Check(const std::vector<TViewText>& set, std::vector<std::string>& lines);
    // The statements that give a view back its description, privileges and triggers.
    std::vector<std::string> Recreation(const std::string& view);
    // Error lines for what keeps the server from dropping a view along with `dropping`.
    std::vector<std::string> DropBlockers(const std::string& view, const std::set<std::string>& dropping);
    // Walks from what a new text reads, with the set's new texts in place of
    // the views they redefine; raises on reaching the view.
    void WalkSet(const std::string& view, const std::vector<std::string>& reads,
                 const std::map<std::string, std::vector<std::string>>& newReads,
                 const std::map<std::string, std::vector<std::string>>& committed, std::set<std::string>& visited);
    // What every relation and procedure reads, as committed.
    std::map<std::string, std::vector<std::string>> CommittedReads();

    TViewAlterEngine& engine_;
};

} // namespace qv
