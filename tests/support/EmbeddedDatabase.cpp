/*
 * The shorter constructors hand on to the last one, which has TestDatabase create the file on the
 * process's one shared embedded engine.
 */
#include "tests/support/EmbeddedDatabase.h"

namespace qv::test {

EmbeddedDatabase::EmbeddedDatabase(const std::string& script) : EmbeddedDatabase(script, Options{}) {}

EmbeddedDatabase::EmbeddedDatabase(const std::string& script, const Options& options)
    : EmbeddedDatabase(script, options, {})
{
}

EmbeddedDatabase::EmbeddedDatabase(const std::string& script, const Options& options, const std::string& names)
    : TestDatabase(SharedServer(TFirebird::Embedded3), script, options, names)
{
}

} // namespace qv::test
