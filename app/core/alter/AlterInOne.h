#pragma once
// The alteration on servers whose definition statements are transactional
// (Firebird 3 and later, which also protect their system tables): the whole
// alteration of a set of views (a single view being a set of one) is one
// snapshot transaction, committed once.
//
// - The guard reads the dependency rows, and how many privilege and trigger rows
//   there are.
// - The views must exist. Each text that reads nothing the alteration redefines
//   is proved by the server at once; then what each new text reads, at every
//   level, must not lead back to its view (the set's new texts in place of the
//   views they redefine).
// - Every redefined view and every view built on them is defined in an order
//   where each comes after the views it reads (ties by name). A text of the set
//   is proved at its turn if it was not before: by its column list where the
//   view has no expression columns that views built on it share, else by the
//   server. A field it gives up is fine when every dependant that used it is
//   redefined in the set; a redefined dependant that still holds such a field is
//   dropped, with the views built on it, and created again afterwards with its
//   new text, its description, privileges and triggers (the rename: within one
//   transaction the server checks a column's users before it learns of their new
//   definitions, except of those being dropped). Views built on the set that
//   share an implicit domain an expression column gives up get a stand-in
//   definition that reads nothing first.
// - The columns whose types the definitions change, in the views of the set and
//   those built on them, are read back and told in notes (TypeChanges).
// - The guard compares the privilege and trigger rows of everything the
//   alteration did not mean to redefine with those of the start, one commit, and
//   the dependency rows (which the server writes as it commits) right after it: a
//   row the server deleted then is restored by compiling its owner again.
// Any failure before the commit rolls the whole transaction back.

#include "app/core/alter/AlterStrategy.h"

namespace qv {

class TAlterInOne final : public TAlterStrategy {
public:
    TAlterSession::TStart SessionStart() const override { return TAlterSession::TStart::Snapshot; }
    bool Tries() const override { return true; }
    TAlterResult Apply(const TAlterPlan& plan, TAlterSession& session, TAlterListener& listener,
                       TFinish finish) override;
    // Proof, lost fields, circular definitions and the definitions themselves (for
    // the column types they change) in a transaction rolled back: nothing is ever
    // committed, and no guard runs.
    TAlterResult Check(const TAlterPlan& plan, TAlterSession& session) override;

    static const char* const NothingChanged;
};

} // namespace qv
