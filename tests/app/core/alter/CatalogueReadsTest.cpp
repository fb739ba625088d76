// What the catalogue reads turn codes into: column types as SQL, and the words
// for the kinds of object a dependency row names.
#include "app/core/alter/CatalogueReads.h"

#include <gtest/gtest.h>

using namespace qv;

// Checks plain conversions that need no database: a table of type descriptions goes through
// TypeSql and a few object codes through ObjectTypeWord, each compared with exact text. Both take
// a code they do not know without failing, but answer differently: an empty string for a type, the
// word "object" for an object.
TEST(CatalogueReads, TypesAsSql)
{
    // Initialisers are positional: type code, subtype, length, scale, precision, character set.
    // Scale is negative, and an exact numeric with precision 0 gets its storage's default:
    // {rftInteger, 1, 0, -2, 0} gives NUMERIC(9,2), while precision 5 is kept.
    struct Case {
        TSqlType type;
        const char* sql;
    } cases[] = {
        {{rftSmallint, 0, 0, 0, 0, ""}, "SMALLINT"},
        {{rftInteger, 1, 0, -2, 0, ""}, "NUMERIC(9,2)"},
        {{rftInteger, 2, 0, -2, 5, ""}, "DECIMAL(5,2)"},
        {{rftInt64, 1, 0, -4, 18, ""}, "NUMERIC(18,4)"},
        {{rftInt64, 0, 0, 0, 0, ""}, "BIGINT"},
        {{rftDouble, 0, 0, 0, 0, ""}, "DOUBLE PRECISION"},
        {{rftDFloat, 0, 0, 0, 0, ""}, "DOUBLE PRECISION"},
        {{rftTimestamp, 0, 0, 0, 0, ""}, "TIMESTAMP"},
        {{rftBoolean, 0, 0, 0, 0, ""}, "BOOLEAN"},
        {{rftVarchar, 0, 30, 0, 0, "UTF8"}, "VARCHAR(30) CHARACTER SET UTF8"},
        {{rftChar, 0, 1, 0, 0, ""}, "CHAR(1)"},
        {{rftBlob, 1, 0, 0, 0, "WIN1251"}, "BLOB SUB_TYPE 1 CHARACTER SET WIN1251"},
        {{rftBlob, 0, 0, 0, 0, "WIN1251"}, "BLOB SUB_TYPE 0"},
        // Firebird 4's types.
        {{rftInt128, 0, 0, 0, 0, ""}, "INT128"},
        {{rftInt128, 1, 0, -2, 38, ""}, "NUMERIC(38,2)"},
        {{rftInt128, 2, 0, -3, 0, ""}, "DECIMAL(38,3)"},
        {{rftDecFloat16, 0, 0, 0, 0, ""}, "DECFLOAT(16)"},
        {{rftDecFloat34, 0, 0, 0, 0, ""}, "DECFLOAT(34)"},
        {{rftTimeTz, 0, 0, 0, 0, ""}, "TIME WITH TIME ZONE"},
        {{rftTimestampTz, 0, 0, 0, 0, ""}, "TIMESTAMP WITH TIME ZONE"},
        {{30, 0, 0, 0, 0, ""}, ""},  // a code it does not know (an extended zoned time, never stored)
    };
    // The type code is printed on a mismatch because the cases carry no name.
    for (const auto& c : cases)
        EXPECT_EQ(TypeSql(c.type), c.sql) << c.type.type;
}

TEST(CatalogueReads, ObjectTypeWords)
{
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::Relation)), "table");
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::ComputedField)), "computed field");
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::Exception)), "exception");
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::Generator)), "generator");
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::Function)), "function");
    EXPECT_EQ(ObjectTypeWord(Code(TObjectType::PackageBody)), "package body");
    EXPECT_EQ(ObjectTypeWord(99), "object");
    // The inner quote is doubled, so it does not end the literal early.
    EXPECT_EQ(TCatalogueReads::Literal("it's"), "'it''s'");
}
