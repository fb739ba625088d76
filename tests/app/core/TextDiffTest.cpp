// The text's diff: a table of cases with the hunks a DBA reads, each also laid
// side by side with GNU diff -u's own hunks for the same two texts; and random
// texts, whose hunks must turn the old text into the new one with as few
// changed lines as diff --minimal finds.

#include "app/core/TextDiff.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// What GNU diff -u prints for the two texts after the same normalisation of
// line ends, without its two header lines.
std::string GnuHunks(const std::string& oldText, const std::string& newText)
{
    auto write = [](const std::string& text) {
        const std::string path = TempPath(".txt");
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : TTextDiff::Lines(text))
            out << line << "\n";
        return path;
    };
    const std::string a = write(oldText), b = write(newText);
    std::string output;
    // The exit status is not checked because diff returns 1 when the files merely differ.
    RunProgram({"diff", "--minimal", "-U3", a, b}, "", &output);
    // Lines inside a hunk carry a prefix character, so a text line that itself starts with @@
    // cannot match here. Equal texts print nothing and give an empty string.
    const size_t body = output.find("\n@@");
    return body == std::string::npos ? std::string() : output.substr(body + 1);
}

std::string Hunks(const TTextDiff& diff)
{
    const std::string text = diff.Unified();
    const size_t body = text.find("\n@@");
    return body == std::string::npos ? std::string() : text.substr(body + 1);
}

// The old text's lines with the hunks applied.
std::vector<std::string> Applied(const std::vector<std::string>& old, const TTextDiff& diff)
{
    std::vector<std::string> result;
    size_t next = 0;  // the next old line not yet copied
    for (const TDiffHunk& hunk : diff.Hunks()) {
        // A hunk without old lines names the line it follows, which is already the index to stop
        // at; otherwise oldStart counts from 1. So "-0,0" gives 0, and "-3,4" gives 2, which
        // copies the first two lines unchanged.
        const size_t start = static_cast<size_t>(hunk.oldLines ? hunk.oldStart - 1 : hunk.oldStart);
        while (next < start)
            result.push_back(old[next++]);
        for (const TDiffLine& line : hunk.lines) {
            if (line.kind != '+') {
                // at() throws if a hunk runs past the end of the old text, which fails the test
                // instead of reading out of range.
                EXPECT_EQ(old.at(next), line.text) << "a hunk's old line is not the text's";
                ++next;
            }
            if (line.kind != '-')
                result.push_back(line.text);
        }
    }
    // With no hunks this copies the whole old text, so a diff that wrongly reports equality still
    // fails the comparison with the new text.
    while (next < old.size())
        result.push_back(old[next++]);
    return result;
}

// Six lines with no final line break; the line numbers in the expected hunks count on both.
const std::string View = "CREATE VIEW V(\n  ID,\n  A,\n  B\n)\n AS select ID, A, B from T";

TEST(TextDiff, TableOfCases)
{
    struct Case {
        const char* what;
        std::string oldText, newText;
        std::string expected;  // the whole unified text
    } cases[] = {
        {"equal", View, View, ""},
        {"a changed line", View, "CREATE VIEW V(\n  ID,\n  A,\n  B\n)\n AS select ID, upper(A), B from T",
         "--- stored\n+++ new\n@@ -3,4 +3,4 @@\n   A,\n   B\n )\n- AS select ID, A, B from T\n"
         "+ AS select ID, upper(A), B from T\n"},
        {"an added column", View, "CREATE VIEW V(\n  ID,\n  A,\n  B,\n  C\n)\n AS select ID, A, B, C from T",
         "--- stored\n+++ new\n@@ -1,6 +1,7 @@\n CREATE VIEW V(\n   ID,\n   A,\n-  B\n+  B,\n+  C\n )\n"
         "- AS select ID, A, B from T\n+ AS select ID, A, B, C from T\n"},
        {"CR LF against LF", "CREATE VIEW V(\r\n  ID,\r\n  A,\r\n  B\r\n)\r\n AS select ID, A, B from T", View, ""},
        {"a lone CR", "CREATE VIEW V(\r  ID,\r  A,\r  B\r)\r AS select ID, A, B from T\r", View, ""},
        {"a final line break is no change", View, View + "\n", ""},
        {"an empty line at the end is one", View, View + "\n\n",
         "--- stored\n+++ new\n@@ -4,3 +4,4 @@\n   B\n )\n  AS select ID, A, B from T\n+\n"},
        {"from nothing", "", "a\nb\n", "--- stored\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"to nothing", "a\nb", "", "--- stored\n+++ new\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"one line each", "a", "b", "--- stored\n+++ new\n@@ -1 +1 @@\n-a\n+b\n"},
        {"the last line without a break, changed", "x\ny\nz", "x\ny\nw\n",
         "--- stored\n+++ new\n@@ -1,3 +1,3 @@\n x\n y\n-z\n+w\n"},
        {"changes seven lines apart make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12",
         "1\nTWO\n3\n4\n5\n6\n7\n8\n9\nTEN\n11\n12",
         "--- stored\n+++ new\n@@ -1,5 +1,5 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n@@ -7,6 +7,6 @@\n 7\n 8\n 9\n-10\n+TEN\n 11\n 12\n"},
        {"six lines apart make one", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", "1\nTWO\n3\n4\n5\n6\n7\n8\nNINE\n10",
         "--- stored\n+++ new\n@@ -1,10 +1,10 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+NINE\n 10\n"},
        {"an insertion in the middle", "a\nb\nc\nd\ne\nf\ng\nh", "a\nb\nc\nd\nNEW\ne\nf\ng\nh",
         "--- stored\n+++ new\n@@ -2,6 +2,7 @@\n b\n c\n d\n+NEW\n e\n f\n g\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TTextDiff diff(c.oldText, c.newText);
        EXPECT_EQ(diff.Unified(), c.expected);
        EXPECT_EQ(diff.Equal(), c.expected.empty());
        EXPECT_EQ(Hunks(diff), GnuHunks(c.oldText, c.newText));
        // Compared as split lines, because texts that differ only in their line ends count as
        // equal.
        EXPECT_EQ(Applied(TTextDiff::Lines(c.oldText), diff), TTextDiff::Lines(c.newText));
    }
}

TEST(TextDiff, RandomTextsPatchIntoEachOtherWithAMinimalScript)
{
    // A fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(33);
    const char* const words[] = {"select", "from T", "where", "A,", "B", ")", ""};
    auto text = [&](int lines) {
        std::string t;
        for (int i = 0; i < lines; ++i)
            t += std::string(words[random() % 7]) + "\n";
        return t;
    };
    for (int round = 0; round < 60; ++round) {
        const std::string a = text(static_cast<int>(random() % 40)), b = text(static_cast<int>(random() % 40));
        SCOPED_TRACE(a + "----\n" + b);
        const TTextDiff diff(a, b);
        // Stops at the first script that does not patch, since its length would mean nothing.
        ASSERT_EQ(Applied(TTextDiff::Lines(a), diff), TTextDiff::Lines(b));
        // As few changed lines as diff --minimal: both scripts are shortest.
        auto changed = [](const std::string& hunks) {
            // Counts lines by their first character: "@@ -1 +1 @@", "-a", "+b" gives 2. The file
            // headers must already be cut off, or "---" and "+++" would count too.
            size_t n = 0;
            for (size_t i = 0; i < hunks.size(); ++i)
                if ((i == 0 || hunks[i - 1] == '\n') && (hunks[i] == '+' || hunks[i] == '-'))
                    ++n;
            return n;
        };
        // Only the counts are compared, because repeated lines allow several shortest scripts:
        // removing either of two equal neighbours is equally short.
        EXPECT_EQ(changed(Hunks(diff)), changed(GnuHunks(a, b)));
    }
}

} // namespace
