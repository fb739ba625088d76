#pragma once
// An alteration before it runs: the views it redefines and their new texts, each
// text read once (TViewDefinition) and checked for what needs no server. A
// single view is a set of one; a view without a text is compiled again from its
// own stored definition.
//
// The strategies (TAlterStrategy) apply a plan in a session and give a result:
// whether it succeeded, the error list's lines, the notes, and the order in
// which the views were defined.

#include "app/core/Outcome.h"
#include "app/core/alter/ViewDefinition.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TViewCatalogue;

// A view and its new CREATE VIEW text.
struct TViewText {
    std::string view;  // as the server stores the name
    std::string text;
    int line = 0;      // where the statement starts in its file; 0 when it has none
};

class TAlterPlan {
public:
    struct TItem {
        std::string view;
        std::optional<TViewDefinition> definition;  // none: compiled again from its stored text
        int line = 0;                               // of its statement in a file
    };

    // Every fault that needs no server, one error line each, in the order of the
    // set: a view named twice, characters the connection's set cannot hold (the
    // editor's substitute), bytes the text cannot hold, a header that does not
    // name its view. Where one of these is found, `exists` (when given) is asked
    // too, so that a view that does not exist is named with the rest.
    static TOutcomeOf<TAlterPlan> Make(const std::vector<TViewText>& set, const TViewCatalogue& catalogue,
                                       const std::function<bool(const std::string& view)>& exists = {});
    // " (the statement at line N)" for an item from a file, else nothing.
    static std::string AtLine(int line);
    static TAlterPlan Recompile(const std::string& view);

    const std::vector<TItem>& Items() const { return items_; }
    const TItem* Find(const std::string& view) const;
    // The views' names, sorted, and "view V" or "views A, B" for the messages.
    std::vector<std::string> Names() const;
    std::string Views() const;
    static std::string Views(std::vector<std::string> names);

private:
    std::vector<TItem> items_;
};

// How a run ends: committed, or (a dry run) rolled back where a real run commits.
enum class TFinish { Commit, Trial };

struct TAlterResult {
    bool succeeded = false;
    std::vector<std::string> lines;  // the error list, each line as shown
    // A failure that is one text (the server's message, a recovery's account)
    // rather than a list: that text, whose own line breaks the lines follow.
    std::string message;
    std::vector<std::string> notes;  // "[Note]: ..." lines, whatever the verdict
    std::vector<std::string> order;  // the views in the order they were defined
};

} // namespace qv
