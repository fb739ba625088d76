/*
 * Reads the line and column out of a server message and turns them into a line and column of the
 * editor's text. The reported place becomes a byte offset in the sent statement, is shifted by the
 * two start offsets, and is then counted out again as lines and characters in the editor.
 */
#include "app/core/ServerMessage.h"

#include <algorithm>
#include <regex>
#include <string>

namespace qv {

std::optional<TTextPosition> ServerErrorPosition(std::string_view message)
{
    // "- line 3, column 5", "At line 3, column 5"; run-time reports say "line: 3, col: 5".
    static const std::regex place(R"(\bline:?\s+(\d{1,9}),\s*col(?:umn)?:?\s+(\d{1,9}))", std::regex::icase);
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(message.begin(), message.end(), m, place))
        return std::nullopt;
    // Each number has at most nine digits, so std::stoi cannot overflow an int.
    TTextPosition p{std::stoi(m[1].str()), std::stoi(m[2].str())};
    if (p.line < 1 || p.column < 1)
        return std::nullopt;
    return p;
}

TTextPosition MapToEditor(TTextPosition position, std::string_view sent, std::size_t sentOffset,
                          std::string_view editor, std::size_t editorOffset, bool utf8)
{
    sentOffset = std::min(sentOffset, sent.size());
    editorOffset = std::min(editorOffset, editor.size());
    // Byte offset of the position in the sent text.
    std::size_t at = 0;
    for (int line = 1; line < position.line && at < sent.size(); ++line) {
        const std::size_t lf = sent.find('\n', at);
        at = lf == std::string_view::npos ? sent.size() : lf + 1;
    }
    at = std::min(at + static_cast<std::size_t>(std::max(position.column, 1) - 1), sent.size());

    // With sentOffset 20 and editorOffset 0, a fault at byte 25 goes to editor byte 5, and one at
    // byte 12, in the header, goes to byte 0.
    std::size_t target = editorOffset + (at > sentOffset ? at - sentOffset : 0);
    target = std::min(target, editor.size());

    TTextPosition result{1, 1};
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < target; ++i)
        if (editor[i] == '\n') {
            ++result.line;
            lineStart = i + 1;
        }
    // Bytes of the form 10xxxxxx continue a UTF-8 character and so add no column.
    for (std::size_t i = lineStart; i < target; ++i)
        if (!utf8 || (static_cast<unsigned char>(editor[i]) & 0xC0) != 0x80)
            ++result.column;
    return result;
}

std::optional<TTextPosition> EditorErrorPosition(std::string_view message, std::string_view sent,
                                                 std::size_t sentOffset, std::string_view editor,
                                                 std::size_t editorOffset, bool utf8)
{
    const auto p = ServerErrorPosition(message);
    if (!p)
        return std::nullopt;
    return MapToEditor(*p, sent, sentOffset, editor, editorOffset, utf8);
}

} // namespace qv
