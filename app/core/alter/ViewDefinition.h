#pragma once
// A new view text, read once: the view it names, its column list, its select and
// the names the select reads, with the places in the text where each stands.
// The proof, the checks and the statements the engine writes all take it from
// here, so a text is never read again on its way to the server.
//
// The statements keep the text as the user wrote it: only the header ("CREATE
// VIEW <name>", or another of the forms the server takes) is rewritten (to "ALTER VIEW <name> ", or the temporary name of a
// proof), never a string literal or a blank of the body, so an error position the
// server reports lies BodyStart() bytes further on in the text than its header.

#include "app/core/ViewText.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TViewDefinition {
public:
    // Nothing when the text does not begin "CREATE VIEW name", "CREATE OR ALTER
    // VIEW name", "RECREATE VIEW name" or "ALTER VIEW name" (after blanks and comments).
    static std::optional<TViewDefinition> Parse(std::string text, int dialect);

    const std::string& Text() const { return text_; }
    // The view's name as the server stores it.
    const std::string& Name() const { return name_; }
    // Whether the header names this view (its name as the server stores it), in
    // any form the server reads as that name: unquoted in any letter case, or
    // quoted, needed or not. A text naming another view would define that one.
    bool Names(const std::string& view) const { return name_ == view; }

    // The column list and AS were read: Select() is the select the server proves.
    bool Complete() const { return complete_; }
    bool HasColumnList() const { return hasColumnList_; }
    // As the server stores the names: unquoted ones upper-cased, quoted ones as
    // written; none when the header is not complete.
    const std::vector<std::string>& Columns() const { return columns_; }
    const std::string& Select() const { return select_; }
    size_t SelectStart() const { return selectStart_; }
    // The relations and procedures the select reads (the whole text's when it is not complete).
    const std::vector<std::string>& NamesRead() const { return namesRead_; }
    // Every name the select writes, and whether it takes a star (the whole text's
    // when it is not complete): the columns it may read of a table.
    const TNamesWritten& Written() const { return written_; }

    // The text with its header replaced by `header` (say "ALTER VIEW V "): what
    // comes before the header and everything after the name's blank stay as written.
    std::string Statement(std::string_view header) const;
    // Where the part of the text that Statement keeps after the header begins.
    size_t BodyStart() const { return bodyStart_; }

private:
    TViewDefinition() = default;

    std::string text_;
    std::string name_;
    size_t headerStart_ = 0, nameStart_ = 0, nameEnd_ = 0, bodyStart_ = 0;
    bool complete_ = false;
    bool hasColumnList_ = false;
    std::vector<std::string> columns_;
    std::string select_;
    size_t selectStart_ = 0;
    std::vector<std::string> namesRead_;
    TNamesWritten written_;
};

} // namespace qv
