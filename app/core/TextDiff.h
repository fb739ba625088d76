#pragma once
// The differences between a view's stored CREATE VIEW text and a new one, as a
// unified diff: what a DBA reads before the alteration runs, and what the
// change history shows between an entry's old and new text.
//
// Line ends are normalised first (CR LF and a lone CR count as LF), and a final
// line break ends the last line rather than starting an empty one: the stored
// text has none, a file saved by an editor has one, and neither is a change.
// The shortest edit script comes from the diff template library (dtl, an
// O(NP) refinement of Myers' algorithm); the hunks are laid out here as GNU
// diff -u lays them out (3 lines of context, hunks closer than twice that
// joined, deletions before insertions in a changed stretch).

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TDiffLine {
    char kind = ' ';  // ' ' context, '-' only in the old text, '+' only in the new
    std::string text;
};

struct TDiffHunk {
    // 1-based first line and number of lines of each side; an empty side starts
    // at the line before the hunk (0 at the top), as "@@ -0,0 +1,2 @@".
    int oldStart = 0, oldLines = 0;
    int newStart = 0, newLines = 0;
    std::vector<TDiffLine> lines;

    // "@@ -3,4 +3,5 @@" (a count of 1 is left out: "@@ -3 +3 @@").
    std::string Header() const;
};

class TTextDiff {
public:
    TTextDiff(std::string_view oldText, std::string_view newText, int context = 3);

    bool Equal() const { return hunks_.empty(); }
    const std::vector<TDiffHunk>& Hunks() const { return hunks_; }
    // The unified diff: "--- <oldLabel>", "+++ <newLabel>", then each hunk; every
    // line ends with a line feed. Empty when the texts are equal.
    std::string Unified(std::string_view oldLabel = "stored", std::string_view newLabel = "new") const;

    // The text's lines after normalising its line ends.
    static std::vector<std::string> Lines(std::string_view text);

private:
    std::vector<TDiffHunk> hunks_;
};

} // namespace qv
