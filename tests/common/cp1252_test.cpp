#include "common/cp1252.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Cp1252, DecodesBytesThatDifferFromLatin1) {
    struct Case {
        std::uint8_t byte;
        char16_t expected;
    };
    const Case cases[] = {
        {0x41, u'A'},      {0x80, u'\u20AC'}, {0x8A, u'\u0160'}, {0x93, u'\u201C'},
        {0x96, u'\u2013'}, {0x9F, u'\u0178'}, {0x81, u'\u0081'}, {0x9D, u'\u009D'},
        {0xA0, u'\u00A0'}, {0xE3, u'\u00E3'}, {0xE7, u'\u00E7'}, {0xFF, u'\u00FF'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(Cp1252ToUnicode(c.byte), c.expected);
    }
}

TEST(Cp1252, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    const QString text = Cp1252Decode(all.constData(), all.size());
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(Cp1252Encode(text), all);
}

TEST(Cp1252, EncodesPortugueseAndTypography) {
    EXPECT_EQ(Cp1252Encode(QStringLiteral("João – “Ação” €")), QByteArray("Jo\xE3o \x96 \x93\x41\xE7\xE3o\x94 \x80"));
}

TEST(Cp1252, CharacterWithoutByteBecomesQuestionMark) {
    EXPECT_EQ(Cp1252Encode(QStringLiteral("a\u0416b\U0001F600c")), QByteArray("a?b?c"));
}

}  // namespace
}  // namespace zorv
