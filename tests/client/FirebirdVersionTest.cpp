// Version texts of servers and clients read into numbers: the Firebird product
// number wins over the InterBase-compatible one that clients report.
#include "client/FirebirdVersion.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(FirebirdVersionTest, ReadsServerAndClientTexts)
{
    const struct {
        const char* text;
        bool firebird;
        int major, minor, release, build;
        const char* shortText;
    } cases[] = {
        {"LI-V4.0.5.3140 Firebird 4.0", true, 4, 0, 5, 3140, "4.0.5"},
        {"LI-V5.0.4.1701 Firebird 5.0", true, 5, 0, 4, 1701, "5.0.4"},
        {"LI-V6.3.11.33637 Firebird 3.0", true, 3, 0, 11, 33637, "3.0.11"},  // the client's own text
        {"LI-V2.5.9.27139 Firebird 2.5", true, 2, 5, 9, 27139, "2.5.9"},
        {"WI-V6.0.1.6", false, 6, 0, 1, 6, "WI-V6.0.1.6"},                    // InterBase
        {"", false, 0, 0, 0, 0, ""},
        {"Firebird", false, 0, 0, 0, 0, "Firebird"},
    };
    for (const auto& c : cases) {
        const TFirebirdVersion v = TFirebirdVersion::Parse(c.text);
        EXPECT_EQ(v.Firebird, c.firebird) << c.text;
        EXPECT_EQ(v.Major, c.major) << c.text;
        EXPECT_EQ(v.Minor, c.minor) << c.text;
        EXPECT_EQ(v.Release, c.release) << c.text;
        EXPECT_EQ(v.Build, c.build) << c.text;
        EXPECT_EQ(v.Short(), c.shortText) << c.text;
    }
    const TFirebirdVersion four = TFirebirdVersion::Parse("LI-V4.0.5.3140 Firebird 4.0");
    EXPECT_TRUE(four.FirebirdAtLeast(3));
    EXPECT_TRUE(four.FirebirdAtLeast(4, 0));
    EXPECT_FALSE(four.FirebirdAtLeast(4, 1));
    EXPECT_FALSE(TFirebirdVersion::Parse("WI-V6.0.1.6").FirebirdAtLeast(3));  // InterBase 6 is not Firebird 6
}
