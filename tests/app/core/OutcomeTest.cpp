// The error list's lines: every line break starts a line, the last one too, as
// the engine has always shown an error text (the shared splitter drops a final
// empty line; the error list must not).
#include "app/core/Outcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qv;

TEST(Outcome, ErrorListLinesKeepEveryBreak)
{
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"[Error]:", {"[Error]:"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n", {"a", ""}},
        {"a\n\n", {"a", "", ""}},
        {"a\rb\r", {"a", "b", ""}},
        {"\r\n", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorListLines(c.text), c.lines) << "[" << c.text << "]";
}

TEST(Outcome, AttemptTurnsAnErrorIntoAFailure)
{
    const auto value = Attempt([] { return 7; });
    EXPECT_TRUE(value);
    EXPECT_EQ(value.Value, 7);
    const auto failed = Attempt([]() -> int { throw std::runtime_error("no rows"); });
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Message, "no rows");
    EXPECT_TRUE(Attempt([] {}));
}
