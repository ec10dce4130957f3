#include "common/byte_record.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

#pragma pack(push, 1)
struct SampleRecord {
    char Nome[8];
    std::int16_t Idade;
    char Peso[4];
};
#pragma pack(pop)
ZORV_RECORD_SIZE(SampleRecord, 14);
ZORV_FIELD(SampleRecord, Nome, 0, 8);
ZORV_FIELD(SampleRecord, Idade, 8, 2);
ZORV_FIELD(SampleRecord, Peso, 10, 4);

TEST(ByteRecord, SetFieldNeverWritesPastTheField) {
    SampleRecord r;
    std::memset(&r, 0x7E, sizeof r);
    EXPECT_FALSE(SetFieldBytes(r.Nome, "ABCDEFGHIJKL"));
    EXPECT_EQ(std::string(r.Nome, 8), std::string("ABCDEFG\0", 8));
    EXPECT_EQ(r.Idade, 0x7E7E);  // the neighbour is untouched
    EXPECT_TRUE(SetFieldBytes(r.Nome, "AB"));
    EXPECT_EQ(std::string(r.Nome, 8), std::string("AB\0\0\0\0\0\0", 8));
}

TEST(ByteRecord, FieldWithoutTerminatorReadsToItsEnd) {
    SampleRecord r;
    std::memcpy(r.Peso, "1234", 4);
    r.Idade = 0;
    EXPECT_EQ(FieldBytes(r.Peso), "1234");
}

TEST(ByteRecord, TextFieldsAreCp1252) {
    SampleRecord r{};
    EXPECT_TRUE(SetFieldText(r.Nome, QStringLiteral("Conceição")) == false);  // 9 characters, 7 fit
    EXPECT_EQ(std::string(r.Nome, 7), "Concei\xE7");
    EXPECT_EQ(FieldText(r.Nome), QStringLiteral("Conceiç"));
}

TEST(ByteRecord, LenientNumbers) {
    struct Case {
        const char* text;
        long value;
    };
    const Case cases[] = {
        {"", 0},    {"   ", 0}, {"42", 42}, {"  42", 42}, {"42kg", 42},
        {"-7", -7}, {"+7", 7},  {"abc", 0}, {"0017", 17}, {"99999999999999999999999", LONG_MAX},
        {"- 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LenientToLong(c.text), c.value);
    }
    EXPECT_DOUBLE_EQ(LenientToDouble(" 72,5"), 72.5);
    EXPECT_DOUBLE_EQ(LenientToDouble("1.75m"), 1.75);
    EXPECT_DOUBLE_EQ(LenientToDouble(""), 0.0);
    EXPECT_DOUBLE_EQ(LenientToDouble("-0.25"), -0.25);
}

TEST(ByteRecord, LittleEndianHelpers) {
    std::uint8_t b[4];
    WriteLE16(b, 0x80AA);
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(ReadLE16(b), 0x80AA);
    EXPECT_EQ(ReadLE16s(b), static_cast<std::int16_t>(-32598));
    WriteLE32(b, 0x01020304);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(ReadLE32(b), 0x01020304u);
}

}  // namespace
}  // namespace zorv
