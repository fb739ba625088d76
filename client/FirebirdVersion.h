#pragma once
// The version of a server or of the client library, read from the text each
// reports ("LI-V4.0.5.3140 Firebird 4.0", "WI-V6.0.1.6").
//
// What a connection may do depends on it: which statements change the catalogue,
// which types the server hands out and how they must be bound for the client,
// how long a name may be, which words are reserved. The database reads its
// server's version once at attach (TKDXDatabase::Version); everything that
// differs between servers asks that one value.

#include <string>

namespace qv {

struct TFirebirdVersion {
    // The text as reported; empty when nothing was reported.
    std::string Text;
    // A Firebird (the text names it); otherwise InterBase or something older.
    bool Firebird = false;
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;

    // Firebird texts carry the InterBase-compatible number after "-V" for the
    // client and isc_info_version ("LI-V6.3.11.33637 Firebird 3.0"): the major
    // and minor numbers come from the "Firebird M.N" part, release and build from
    // the "-V" number. Without "Firebird" every part comes from the "-V" number.
    static TFirebirdVersion Parse(const std::string& text);

    // A Firebird of this version or later.
    bool FirebirdAtLeast(int major, int minor = 0) const
    {
        return Firebird && (Major > major || (Major == major && Minor >= minor));
    }
    // "4.0.5" (Firebird) or the text itself.
    std::string Short() const;
};

} // namespace qv
