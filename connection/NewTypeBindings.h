#pragma once
// How the types Firebird 4 added (INT128, DECFLOAT, TIME and TIMESTAMP WITH TIME
// ZONE) reach this layer's statements.
//
// Firebird 4 and later type many ordinary expressions with them (INTEGER times
// NUMERIC(15,2), SUM of NUMERIC(18,2), CURRENT_TIMESTAMP), and a Firebird 3
// client cannot describe them: the prepare fails with "Data type unknown". This
// layer's descriptor areas read the types of Firebird 3 only, whatever the client,
// so on such a server the database binds the three kinds for the whole session
// right after the attach, the legacy way (NUMERIC(18,x), DOUBLE PRECISION, TIME
// and TIMESTAMP): every statement prepares, as it did on Firebird 3. The legacy
// forms lose what they cannot hold: an INT128 beyond BIGINT fails at fetch,
// DECFLOAT is rounded to a double and a zoned time is shifted into the session's
// zone. A statement whose values a person reads asks for its own binding: its
// prepare runs with the three kinds bound to text (exact: "1.000...001",
// "08:00:00.0000 +03:00"), and the session's binding is given back right after it.
// A statement keeps the form it was prepared with (measured on 4.0.5), so the
// binding of one statement does not change another.
//
// A set_bind line among the connection's parameters is the user's own: its rules
// are applied after the layer's (the later rule for a type wins), again after
// each statement bound to text.

#include <string>
#include <vector>

namespace qv {

struct TFirebirdVersion;

enum class TNewTypeBinding { Legacy, Text };

class TNewTypeBindings {
public:
    // Whether a connection to this server has the new types to bind.
    static bool ServerHasThem(const TFirebirdVersion& server);
    // The SET BIND statements that bind the three kinds to `binding`.
    static std::vector<std::string> Statements(TNewTypeBinding binding);
    // The rules of a set_bind value ("int128 to legacy; decfloat to char") as statements.
    static std::vector<std::string> RuleStatements(const std::string& setBind);
};

} // namespace qv
