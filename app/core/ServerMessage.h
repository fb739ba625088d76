#pragma once
// Where in a statement the server found a fault, and where that is in the
// editor's text.
//
// The server names the place as "-Token unknown - line 3, column 5" or
// "At line 3, column 5": lines counted by line feeds, columns in bytes of the
// statement as sent, both from 1. The statement sent is not always the editor's
// text: the alteration puts its own header in front of the user's select, so a
// position is mapped through the offsets where the shared part begins in each.

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv {

struct TTextPosition {
    int line = 0;    // from 1
    int column = 0;  // from 1
    bool operator==(const TTextPosition&) const = default;
};

// The first position a server message reports; none when it reports none.
std::optional<TTextPosition> ServerErrorPosition(std::string_view message);

// Maps a position in `sent` to `editor`, where sent[sentOffset...] and
// editor[editorOffset...] are the same text. A position in front of the shared
// part (the header the tool wrote) goes to its start; one past the end to the
// end. The editor's column counts characters: UTF-8 sequences when `utf8`, else bytes.
TTextPosition MapToEditor(TTextPosition position, std::string_view sent, std::size_t sentOffset,
                          std::string_view editor, std::size_t editorOffset, bool utf8 = false);

// Both steps: the editor position of a server message, if it names one.
std::optional<TTextPosition> EditorErrorPosition(std::string_view message, std::string_view sent,
                                                 std::size_t sentOffset, std::string_view editor,
                                                 std::size_t editorOffset, bool utf8 = false);

} // namespace qv
