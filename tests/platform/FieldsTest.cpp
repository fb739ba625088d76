// Field value conversions through every field class, with the errors of
// conversions that cannot be made.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemDataSet.h"

using namespace qv;
using qv::test::TMemDataSet;

namespace {

// Adds a single row and leaves the dataset in edit state, so a test can set fields at once. The
// tests do not post, so they see the record buffer and not the stored row.
std::unique_ptr<TMemDataSet> AllKinds()
{
    auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::Column>{
        {"S", ftString, 8}, {"I", ftInteger}, {"SI", ftSmallint}, {"W", ftWord}, {"B", ftBoolean},
        {"F", ftFloat}, {"C", ftCurrency}, {"BCD", ftBCD}, {"D", ftDate}, {"T", ftTime}, {"DT", ftDateTime}});
    // No values are passed, so AddRow marks every column NULL. Edit() then keeps that record as
    // the old one, which the OldValue() check further down relies on.
    ds->AddRow({});
    ds->Open();
    ds->Edit();
    return ds;
}

} // namespace

// The fields stand alone, without a dataset, so only their class decides the answer. Dates and
// booleans must not count as numbers although they can be read as such.
TEST(FieldKinds, NumericFieldsAreTheNumberKinds)
{
    std::vector<std::pair<std::unique_ptr<TField>, bool>> fields;
    // A braced initializer list copies its elements and unique_ptr cannot be copied, so each field
    // is moved in through this helper.
    const auto add = [&](std::unique_ptr<TField> field, bool numeric) {
        fields.emplace_back(std::move(field), numeric);
    };
    add(std::make_unique<TIntegerField>(), true);
    add(std::make_unique<TSmallintField>(), true);
    add(std::make_unique<TWordField>(), true);
    add(std::make_unique<TAutoIncField>(), true);
    add(std::make_unique<TFloatField>(), true);
    add(std::make_unique<TCurrencyField>(), true);
    add(std::make_unique<TBCDField>(), true);
    add(std::make_unique<TStringField>(), false);
    add(std::make_unique<TBooleanField>(), false);
    add(std::make_unique<TDateField>(), false);
    add(std::make_unique<TTimeField>(), false);
    add(std::make_unique<TDateTimeField>(), false);
    add(std::make_unique<TBytesField>(), false);
    add(std::make_unique<TMemoField>(), false);
    for (const auto& [field, numeric] : fields)
        EXPECT_EQ(IsNumericField(*field), numeric) << FieldTypeName(field->DataType());
}

// All cases share one record, so a later case for a field overwrites the value an earlier one
// left.
TEST(FieldConversions, ValuesWrittenAndReadBack)
{
    auto ds = AllKinds();
    using Set = std::function<void(TField&)>;
    // The lambda keeps only the pointer, which is enough because the cases pass string literals,
    // and those live for the whole program.
    auto text = [](const char* t) -> Set { return [t](TField& f) { f.SetAsString(t); }; };
    // variantType is what Value() reports and need not match the field's kind: a word reads as
    // Integer, since 65535 does not fit a signed 16-bit Smallint, and a BCD as Currency. Currency
    // amounts are integers in ten-thousandths, so 123456 reads as 12.3456, while 1.23455 has one
    // decimal too many and rounds to 1.2346.
    struct Case {
        const char* field;
        Set set;
        std::string asString;
        TVarType variantType;
    } cases[] = {
        {"S", text("  abc"), "  abc", TVarType::String},
        {"S", text("abcdefghij"), "abcdefgh", TVarType::String},  // cut to the size
        {"S", [](TField& f) { f.SetAsInteger(42); }, "42", TVarType::String},
        {"I", text("-123"), "-123", TVarType::Integer},
        {"I", [](TField& f) { f.SetAsFloat(2.5); }, "2", TVarType::Integer},  // halves to even
        {"I", [](TField& f) { f.SetAsVariant(TVariant("77")); }, "77", TVarType::Integer},
        {"SI", text("-5"), "-5", TVarType::Smallint},
        {"W", text("65535"), "65535", TVarType::Integer},
        {"B", text("t"), "True", TVarType::Boolean},
        {"B", text("FALSE"), "False", TVarType::Boolean},
        {"B", [](TField& f) { f.SetAsInteger(2); }, "True", TVarType::Boolean},
        {"F", text("1.5"), "1.5", TVarType::Double},
        {"F", [](TField& f) { f.SetAsCurrency(123456); }, "12.3456", TVarType::Double},
        {"C", text("2.5"), "2.5", TVarType::Double},
        {"BCD", text("12.3456"), "12.3456", TVarType::Currency},
        {"BCD", text("1.23455"), "1.2346", TVarType::Currency},
        {"BCD", [](TField& f) { f.SetAsFloat(0.1); }, "0.1", TVarType::Currency},
        {"D", text("03/05/2024"), "03/05/2024", TVarType::Date},
        {"D", [](TField& f) { f.SetAsDateTime(EncodeDate(2024, 3, 5) + 0.75); }, "03/05/2024", TVarType::Date},
        {"T", text("13:45:10"), "13:45:10", TVarType::Date},
        {"DT", text("03/05/2024 13:45"), "03/05/2024 13:45:00", TVarType::Date},
        // before 1899 the time of day counts away from the day
        {"DT", [](TField& f) { f.SetAsDateTime(EncodeDate(1850, 1, 2) - 0.25); }, "01/02/1850 06:00:00", TVarType::Date},
        {"I", [](TField& f) { f.SetAsVariant(TVariant::Null()); }, "", TVarType::Null},
        {"BCD", text(""), "", TVarType::Null},
    };
    for (const Case& c : cases) {
        TField& field = ds->FieldByName(c.field);
        c.set(field);
        EXPECT_EQ(field.AsString(), c.asString) << c.field;
        EXPECT_EQ(field.Value().Type(), c.variantType) << c.field << " " << c.asString;
        // Only the last two cases expect NULL: a Null variant and an empty text both clear the
        // field.
        EXPECT_EQ(field.IsNull(), c.variantType == TVarType::Null) << c.field;
    }
}

TEST(FieldConversions, ReadingAsOtherKinds)
{
    auto ds = AllKinds();
    ds->FieldByName("S").SetAsString("42");
    EXPECT_EQ(ds->FieldByName("S").AsInteger(), 42);
    EXPECT_EQ(ds->FieldByName("S").AsFloat(), 42.0);
    ds->FieldByName("F").SetAsFloat(1.25);
    EXPECT_EQ(ds->FieldByName("F").AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("F").AsCurrency(), 12500);
    ds->FieldByName("BCD").SetAsString("-7.5");
    EXPECT_EQ(ds->FieldByName("BCD").AsFloat(), -7.5);
    EXPECT_EQ(ds->FieldByName("BCD").AsCurrency(), -75000);
    ds->FieldByName("B").SetAsBoolean(true);
    EXPECT_EQ(ds->FieldByName("B").AsInteger(), 1);
    ds->FieldByName("D").SetAsString("12/31/1999");
    // A date without a time is a whole number of days, which a double holds exactly, so EXPECT_EQ
    // can compare it.
    EXPECT_EQ(ds->FieldByName("D").AsDateTime(), EncodeDate(1999, 12, 31));
    EXPECT_EQ(ds->FieldByName("D").AsFloat(), EncodeDate(1999, 12, 31));
    // The extra 250 checks that times keep their milliseconds: 06:30:00.250 is 23400250 ms after
    // midnight.
    ds->FieldByName("T").SetAsDateTime(EncodeTime(6, 30, 0, 250));
    EXPECT_EQ(ds->FieldByName("T").AsDateTime(), EncodeTime(6, 30, 0, 250));
    // NULL reads as nothing of every kind.
    ds->FieldByName("I").Clear();
    EXPECT_EQ(ds->FieldByName("I").AsInteger(), 0);
    EXPECT_EQ(ds->FieldByName("I").AsString(), "");
    EXPECT_EQ(ds->FieldByName("I").OldValue(), TVariant::Null()) << "the row was empty before the edit";
}

TEST(FieldConversions, ConversionsThatCannotBeMade)
{
    auto ds = AllKinds();
    // Text that does not parse, such as 12.5 for an integer, expects EConvertError. Values that
    // parse but do not fit, such as 40000 in a Smallint, and accesses the field kind does not
    // offer, such as a date as boolean, expect EDatabaseError.
    struct Case {
        const char* field;
        std::function<void(TField&)> action;
        bool convertError;  // else a database error (range, access)
    } cases[] = {
        {"I", [](TField& f) { f.SetAsString("12.5"); }, true},
        {"I", [](TField& f) { f.SetAsString("99999999999"); }, false},
        {"SI", [](TField& f) { f.SetAsInteger(40000); }, false},
        {"W", [](TField& f) { f.SetAsString("-1"); }, false},
        {"F", [](TField& f) { f.SetAsString("abc"); }, true},
        {"BCD", [](TField& f) { f.SetAsString("1.2.3"); }, true},
        {"B", [](TField& f) { f.SetAsString("maybe"); }, true},
        {"D", [](TField& f) { f.SetAsString("31/02/2024"); }, true},
        {"T", [](TField& f) { f.SetAsString("25:00"); }, true},
        {"S", [](TField& f) { f.SetAsString("x"); (void)f.AsInteger(); }, true},
        {"D", [](TField& f) { (void)f.AsBoolean(); }, false},
        {"B", [](TField& f) { f.SetAsDateTime(1); }, false},
    };
    for (const Case& c : cases) {
        TField& field = ds->FieldByName(c.field);
        // Each case starts from NULL, so a value left by an earlier case cannot influence it.
        field.Clear();
        if (c.convertError)
            EXPECT_THROW(c.action(field), EConvertError) << c.field;
        else
            EXPECT_THROW(c.action(field), EDatabaseError) << c.field;
    }
    // A failed conversion stores nothing.
    ds->FieldByName("I").SetAsInteger(5);
    EXPECT_THROW(ds->FieldByName("I").SetAsString("x"), EConvertError);
    EXPECT_EQ(ds->FieldByName("I").AsInteger(), 5);

    // The table above already requires the exception for this same call; this block compares only
    // the wording, which names the value, the field and the 16-bit range.
    try {
        ds->FieldByName("SI").SetAsInteger(40000);
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767");
    }
}

TEST(FieldConversions, DisplayAndEditTexts)
{
    auto ds = AllKinds();
    TField& f = ds->FieldByName("F");
    f.SetAsFloat(1234.5);
    // DisplayFormat shapes DisplayText() and EditFormat shapes Text(), so the same 1234.5 gets a
    // thousands separator for showing and none for editing.
    f.DisplayFormat = "#,##0.00";
    f.EditFormat = "0.00";
    EXPECT_EQ(f.DisplayText(), "1,234.50");
    EXPECT_EQ(f.Text(), "1234.50");
    f.SetAsFloat(-0.5);
    EXPECT_EQ(f.DisplayText(), "-0.50");
    TField& c = ds->FieldByName("C");
    c.SetAsFloat(1234.5);
    EXPECT_EQ(c.DisplayText(), "1,234.50") << "currency fields show the currency decimals";
    TField& d = ds->FieldByName("DT");
    d.SetAsDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0));
    // Only DisplayText() follows this format; EditFormat is left unset here, so Text() keeps the
    // default form.
    d.DisplayFormat = "dd.mm.yyyy";
    EXPECT_EQ(d.DisplayText(), "05.03.2024");
    EXPECT_EQ(d.Text(), "03/05/2024 07:08:09");
    auto& b = static_cast<TBooleanField&>(ds->FieldByName("B"));
    // The text for true comes first, the one for false second. SetText("n") then matches the start
    // of "No" regardless of case.
    b.SetDisplayValues("Yes;No");
    b.SetText("n");
    EXPECT_EQ(b.DisplayText(), "No");
    EXPECT_FALSE(ds->FieldByName("I").IsValidChar('x'));
    EXPECT_TRUE(ds->FieldByName("I").IsValidChar('7'));
}
