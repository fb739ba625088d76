/*
 * Reads a view text once into its parts and their offsets, from which Statement later builds the
 * text with another header.
 */
#include "app/core/alter/ViewDefinition.h"

#include "app/core/ViewText.h"

namespace qv {

std::optional<TViewDefinition> TViewDefinition::Parse(std::string text, int dialect)
{
    const auto header = ParseViewHeader(text, dialect);
    if (!header)
        return std::nullopt;
    TViewDefinition d;
    d.name_ = header->name;
    d.headerStart_ = header->start;
    d.nameStart_ = header->nameStart;
    d.nameEnd_ = header->nameEnd;
    // The blank that ends the name belongs to the header.
    d.bodyStart_ = d.nameEnd_;
    // Just one blank is taken, since the new header brings its own; further blanks stay in the
    // body.
    if (d.bodyStart_ < text.size()) {
        const char next = text[d.bodyStart_];
        if (next == ' ' || next == '\r' || next == '\n' || next == '\t')
            ++d.bodyStart_;
    }
    d.complete_ = header->complete;
    d.hasColumnList_ = header->hasColumnList;
    if (d.complete_)
        d.columns_ = header->columns;
    d.select_ = header->select;
    d.selectStart_ = header->selectStart;
    // Without a complete header there is no select to rely on, so names come from the whole text.
    const std::string_view read = d.complete_ ? std::string_view(d.select_) : std::string_view(text);
    d.namesRead_ = qv::NamesRead(read, dialect);
    d.written_ = qv::NamesWritten(read, dialect);
    // Moved last, because `read` may still point into it.
    d.text_ = std::move(text);
    return d;
}

std::string TViewDefinition::Statement(std::string_view header) const
{
    return text_.substr(0, headerStart_) + std::string(header) + text_.substr(bodyStart_);
}

} // namespace qv
