#pragma once
// A list of text lines that tells its owner before and after every change.
//
// OnChanging may raise to refuse a change; the lines are then left as they were.
// Connection and transaction parameters use it so that an open connection or a
// running transaction can refuse edits and a changed list marks its block stale.

#include "client/ParamBlock.h"

#include <functional>
#include <string>

namespace qv {

class TNotifyStringList {
public:
    std::function<void()> OnChanging;
    std::function<void()> OnChange;

    const TStringList& Lines() const { return lines_; }
    operator const TStringList&() const { return lines_; }
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const { return lines_.at(static_cast<size_t>(index)); }
    bool Empty() const { return lines_.empty(); }

    void Assign(const TStringList& lines);
    void Add(const std::string& line);
    void Set(int index, const std::string& line);
    void Delete(int index);
    void Clear();
    // Edits a copy and applies it as one change.
    void Update(const std::function<void(TStringList&)>& edit);

    // Parameter access on the lines (see ParamBlock.h).
    std::string Value(int code) const { return GetDPBParamValue(lines_, code); }
    void SetValue(int code, const std::string& value);

private:
    TStringList lines_;
};

} // namespace qv
