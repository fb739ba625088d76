#pragma once
// Names as the server in use takes them. A name written into a statement must
// come back from the server as the same name: unquoted, Firebird reads only an
// upper-case letter followed by upper-case letters, digits, "_" and "$", and
// never a word its parser reserves. Which words are reserved depends on the
// server version (Firebird 4 reserves LOCAL and WINDOW, which 3 accepts), so
// a name that was safe unquoted on one server breaks a statement on the next.
//
// TServerNames is a small value: the reserved words of one server (a built-in
// list per version, or the list the server publishes in RDB$KEYWORDS), the SQL
// dialect and the connection's code page. Read it once per connection and hand
// it to everything that writes a name: redefinitions, column lists, grants,
// comments, shown texts and scripts. Copies share the word list.

#include "platform/TextCase.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TKDXDatabase;

class TServerNames {
public:
    // The built-in lists, each from that version's parser (3.0.11, 4.0.5, 5.0.4).
    enum class TKeywords { Firebird3, Firebird4, Firebird5 };

    // The largest list known (Firebird 5's, which holds every older one),
    // dialect 3, WIN1251: safe for any server, at worst quoting a name that
    // needed no quotes.
    TServerNames();
    explicit TServerNames(TKeywords keywords, int dialect = 3, Codepage cp = Codepage::Win1251);

    // The list for a server reporting this ENGINE_VERSION ("3.0.11", "4.0.5"):
    // 3 and 4 their own; 5 and later, older servers and an empty text (a server
    // without the context variable) the largest list.
    static TServerNames ForVersion(std::string_view engineVersion, int dialect = 3,
                                   Codepage cp = Codepage::Win1251);
    // A list as a server publishes it (the reserved words of RDB$KEYWORDS);
    // `origin` names it in Origin(). Words are compared as given, trailing blanks removed.
    static TServerNames FromReservedWords(std::vector<std::string> words, std::string origin, int dialect = 3,
                                          Codepage cp = Codepage::Win1251);
    // The names of the server behind an open connection: its engine version,
    // RDB$KEYWORDS where the server has that table, the connection's dialect and
    // character set. Reads run in the database's own internal transaction; a
    // read that fails falls back to the built-in lists, never raises.
    static TServerNames Read(TKDXDatabase& db);

    // Whether the server's parser reserves the word (exact, upper case: "local"
    // is not the word LOCAL, and needs quotes for its case anyway).
    bool IsReserved(std::string_view name) const;
    // Whether the name must be quoted to be read back as itself: empty names
    // and dialect 1 never; otherwise any name that is not an upper-case letter
    // followed by upper-case letters, digits, "_" and "$" (lower or mixed case,
    // blanks, a leading digit, "_" or "$", "#", "%", quotes, any byte above
    // 127), or that is a reserved word.
    bool NeedsQuotes(std::string_view name) const;
    // The name as an identifier in SQL text. Dialect 1: trimmed and upper-cased
    // by the code page (that dialect has no quoted names). Otherwise quoted when
    // NeedsQuotes, an embedded double quote doubled. Trailing blanks (the padding
    // of the system tables' name columns) are dropped first: the server ignores
    // them in names, quoted or not.
    std::string Format(std::string_view name) const;

    // Where the words come from: "Firebird 3.0", "Firebird 4.0", "Firebird 5.0"
    // or "RDB$KEYWORDS".
    const std::string& Origin() const { return origin_; }
    int Dialect() const { return dialect_; }
    Codepage CodePage() const { return cp_; }
    // The reserved words, sorted.
    const std::vector<std::string>& ReservedWords() const { return *words_; }

private:
    TServerNames(std::shared_ptr<const std::vector<std::string>> words, std::string origin, int dialect,
                 Codepage cp);
    std::shared_ptr<const std::vector<std::string>> words_;
    std::string origin_;
    int dialect_ = 3;
    Codepage cp_ = Codepage::Win1251;
};

} // namespace qv
