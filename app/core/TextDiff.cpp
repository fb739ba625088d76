/*
 * Compares two texts line by line and lays the differences out as unified-diff hunks. The
 * constructor splits both texts into lines, has the edit script computed, and walks that script
 * once to cut it into hunks with their context. The hunks are all that is kept, so rendering the
 * diff or a header needs neither text again. Texts whose lines match after the line ends are
 * normalised give no hunks and an empty diff.
 */
#include "app/core/TextDiff.h"

#include <dtl/dtl.hpp>

#include <algorithm>

namespace qv {

namespace {

struct TOp {
    char kind;  // ' ', '-', '+'
    size_t oldLine, newLine;  // the 0-based line of each side the op stands at
};

// The shortest edit script, each changed stretch with its deletions first.
std::vector<TOp> EditScript(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<char> kinds;
    if (a.empty() || b.empty()) {
        // The library's walk assumes both sides hold something.
        kinds.assign(a.size(), '-');
        kinds.insert(kinds.end(), b.size(), '+');
    } else {
        dtl::Diff<std::string> diff(a, b);
        diff.compose();
        for (const auto& element : diff.getSes().getSequence())
            kinds.push_back(element.second.type == dtl::SES_COMMON   ? ' '
                            : element.second.type == dtl::SES_DELETE ? '-'
                                                                       : '+');
    }
    // Within a stretch free of common lines the deletions move ahead of the insertions, so "+-+"
    // becomes "-++". Only the kinds are moved; line numbers are worked out afterwards, because
    // numbers taken before the reordering would point at the wrong lines.
    for (auto run = kinds.begin(); run != kinds.end();) {
        auto end = std::find(run, kinds.end(), ' ');
        std::stable_partition(run, end, [](char k) { return k == '-'; });
        run = end == kinds.end() ? end : end + 1;
    }
    std::vector<TOp> ops;
    ops.reserve(kinds.size());
    size_t oldLine = 0, newLine = 0;
    for (char k : kinds) {
        ops.push_back({k, oldLine, newLine});
        // A deletion advances the old side, an insertion the new side and a common line both.
        if (k != '+')
            ++oldLine;
        if (k != '-')
            ++newLine;
    }
    return ops;
}

std::string Range(int start, int count)
{
    return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

} // namespace

std::string TDiffHunk::Header() const
{
    return "@@ -" + Range(oldStart, oldLines) + " +" + Range(newStart, newLines) + " @@";
}

std::vector<std::string> TTextDiff::Lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // A break always closes a line, even an empty one: "a\r\n\r\nb" gives "a", "" and "b",
        // while "a\n" gives just "a".
        lines.push_back(std::move(line));
        line.clear();
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

TTextDiff::TTextDiff(std::string_view oldText, std::string_view newText, int context)
{
    const std::vector<std::string> a = Lines(oldText);
    const std::vector<std::string> b = Lines(newText);
    if (a == b)
        return;
    const std::vector<TOp> ops = EditScript(a, b);
    const size_t n = ops.size();
    const size_t around = static_cast<size_t>(std::max(context, 0));
    for (size_t i = 0; i < n;) {
        if (ops[i].kind == ' ') {
            ++i;
            continue;
        }
        // A hunk: the context before the first change, every change closer to
        // the previous one than twice the context, the context after the last.
        const size_t start = i >= around ? i - around : 0;
        size_t last = i;
        size_t end = n;
        for (;;) {
            while (last < n && ops[last].kind != ' ')
                ++last;
            size_t next = last;
            while (next < n && ops[next].kind == ' ')
                ++next;
            if (next == n) {
                end = std::min(n, last + around);
                break;
            }
            // With a context of 3, six common lines between two changes still join them and seven
            // split them. The split leaves room for both contexts, so neighbouring hunks never
            // share a line.
            if (next - last > 2 * around) {
                end = last + around;
                break;
            }
            last = next;
        }
        TDiffHunk hunk;
        for (size_t k = start; k < end; ++k) {
            const TOp& op = ops[k];
            hunk.lines.push_back({op.kind, op.kind == '+' ? b[op.newLine] : a[op.oldLine]});
            if (op.kind != '+')
                ++hunk.oldLines;
            if (op.kind != '-')
                ++hunk.newLines;
        }
        // The op's positions are 0-based, so a side with lines gets 1 added. An empty side keeps
        // the bare count of lines before it: two lines added to an empty text give "@@ -0,0 +1,2
        // @@".
        hunk.oldStart = static_cast<int>(ops[start].oldLine) + (hunk.oldLines ? 1 : 0);
        hunk.newStart = static_cast<int>(ops[start].newLine) + (hunk.newLines ? 1 : 0);
        hunks_.push_back(std::move(hunk));
        i = end;
    }
}

std::string TTextDiff::Unified(std::string_view oldLabel, std::string_view newLabel) const
{
    if (hunks_.empty())
        return {};
    std::string text = "--- " + std::string(oldLabel) + "\n+++ " + std::string(newLabel) + "\n";
    for (const TDiffHunk& hunk : hunks_) {
        text += hunk.Header() + "\n";
        for (const TDiffLine& line : hunk.lines) {
            text += line.kind;
            text += line.text;
            text += '\n';
        }
    }
    return text;
}

} // namespace qv
