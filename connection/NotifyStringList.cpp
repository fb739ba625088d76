/*
 * Funnels each edit through Update, which changes a copy, asks OnChanging, puts the copy in place
 * and then calls OnChange. An edit that throws, such as one with a bad index, leaves the lines
 * untouched and the owner unasked.
 */
#include "connection/NotifyStringList.h"

#include <stdexcept>

namespace qv {

void TNotifyStringList::Update(const std::function<void(TStringList&)>& edit)
{
    TStringList changed = lines_;
    edit(changed);
    if (OnChanging)
        OnChanging();
    // OnChange runs after this, so an exception from it leaves the new lines in place.
    lines_ = std::move(changed);
    if (OnChange)
        OnChange();
}

void TNotifyStringList::Assign(const TStringList& lines)
{
    Update([&](TStringList& l) { l = lines; });
}

void TNotifyStringList::Add(const std::string& line)
{
    Update([&](TStringList& l) { l.push_back(line); });
}

void TNotifyStringList::Set(int index, const std::string& line)
{
    Update([&](TStringList& l) { l.at(static_cast<size_t>(index)) = line; });
}

void TNotifyStringList::Delete(int index)
{
    Update([&](TStringList& l) {
        if (index < 0 || static_cast<size_t>(index) >= l.size())
            throw std::out_of_range("line index out of range");
        l.erase(l.begin() + index);
    });
}

void TNotifyStringList::Clear()
{
    Update([](TStringList& l) { l.clear(); });
}

void TNotifyStringList::SetValue(int code, const std::string& value)
{
    Update([&](TStringList& l) { SetDPBParamValue(l, code, value); });
}

} // namespace qv
