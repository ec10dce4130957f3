// The resting-ECG results form's rules without a window: the entries from
// and back into the two records, the physician check, the six printed
// lines of the conclusions and a phrase read into them.

#include "analysis/resting_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_record.h"

namespace zorv {
namespace {

// Stores one full set of entries, checks a sample of record fields, then reads both records back
// and compares every named entry. The round trip must therefore undo the "\n" to "\r\n" change in
// the conclusions and the byte encoding, where each accented letter is stored as one byte rather
// than as UTF-8.
TEST(RestingResults, EntriesGoToTheirRecordsWithCrLfBetweenConclusionLines) {
    ExamHeader h{};
    ExamResults r{};
    RestingResultsEntries e;
    e.SegmentoP = QStringLiteral("100");
    e.SegmentoPR = QStringLiteral("160");
    e.SegmentoQRS = QStringLiteral("90");
    e.SegmentoQT = QStringLiteral("400");
    e.SAP = QStringLiteral("60");
    e.SAQRS = QStringLiteral("-30");
    e.Ritmo = QStringLiteral("Taquicardia Sinusal");
    e.PS = QStringLiteral("120");
    e.PD = QStringLiteral("80");
    e.Frequencia = QStringLiteral("72");
    e.ConCom = QStringLiteral("ECG normal.\nSem alterações.");
    e.Responsavel = QStringLiteral("Dra. Júlia Araújo");
    // The entries are split between the two records: the segment and axis values go to the results
    // record, and rhythm, conclusions and physician go to the header.
    StoreRestingResults(e, h, r);
    EXPECT_EQ(FieldBytes(r.SegmentoQRS), "90");
    EXPECT_EQ(FieldBytes(r.SAQRS), "-30");
    EXPECT_EQ(FieldBytes(h.Ritmo), "Taquicardia Sinusal");
    // The literal is split after \xf5 so that the following "e" is not read as part of the hex
    // escape.
    EXPECT_EQ(FieldBytes(h.ConCom), "ECG normal.\r\nSem altera\xe7\xf5" "es.");
    EXPECT_EQ(FieldBytes(h.Responsavel), "Dra. J\xfalia Ara\xfajo");
    const RestingResultsEntries back = RestingEntriesFromRecords(h, r);
    // Entries never set in e are compared too, so an empty entry must also come back empty.
    for (const char* name : RestingEntryNames())
        EXPECT_EQ(RestingEntry(back, QString::fromLatin1(name)), RestingEntry(e, QString::fromLatin1(name))) << name;
}

// Over-long entries are cut to what their field holds, not refused: 6 characters of QT keep 4, 30
// of rhythm keep 20, and 500 of conclusions keep 425.
TEST(RestingResults, TooLongEntriesAreCutToTheirFields) {
    ExamHeader h{};
    ExamResults r{};
    RestingResultsEntries e;
    e.SegmentoQT = QStringLiteral("123456");
    e.Ritmo = QString(30, QLatin1Char('R'));
    e.ConCom = QString(500, QLatin1Char('c'));
    StoreRestingResults(e, h, r);
    EXPECT_EQ(FieldBytes(r.SegmentoQT), "1234");
    EXPECT_EQ(FieldBytes(h.Ritmo).size(), 20u);
    EXPECT_EQ(FieldBytes(h.ConCom).size(), 425u);
    // SAP was never set, so a nonzero first byte could only come from the QT write running past
    // its field.
    EXPECT_EQ(r.SAP[0], 0) << "the next field untouched";
}

// The refusal code is 679 when the physician is empty or blank outside review, and 0 (advance
// allowed) for a name or in review.
TEST(RestingResults, AnEmptyPhysicianIsRefusedOutsideReview) {
    struct Case {
        const char* physician;
        bool review;
        int refusal;
    };
    // Three spaces are treated like an empty name.
    for (const Case& c : std::vector<Case>{{"", false, 679}, {"   ", false, 679}, {"Ana", false, 0}, {"", true, 0}}) {
        RestingResultsEntries e;
        e.Responsavel = QString::fromLatin1(c.physician);
        EXPECT_EQ(RestingAdvanceRefusal(e, c.review), c.refusal) << "'" << c.physician << "' " << c.review;
    }
}

// Five lines still allow Enter, because it would make the sixth. Six lines block Enter but are not
// too many; only a seventh line is too many.
TEST(RestingResults, SixLinesArePrintedAndEnterStopsThere) {
    const QString five = QStringLiteral("1\n2\n3\n4\n5");
    EXPECT_TRUE(ConclusionEnterAllowed(five));
    EXPECT_FALSE(ConclusionEnterAllowed(five + QStringLiteral("\n6")));
    EXPECT_FALSE(ConclusionTooManyLines(five + QStringLiteral("\n6")));
    EXPECT_TRUE(ConclusionTooManyLines(five + QStringLiteral("\n6\n7")));
    // An empty memo allows Enter.
    EXPECT_TRUE(ConclusionEnterAllowed(QString()));
}

// Mode 0 appends the phrase on a new line, or puts it alone when the text is empty. Mode 1
// replaces the text.
TEST(RestingResults, APhraseReplacesOrFollowsByModeAndIsCutAsStored) {
    struct Case {
        const char *text, *phrase;
        int mode;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"ECG normal.", "Sem alterações.", 0, "ECG normal.\nSem alterações."},
                                           {"ECG normal.", "Sem alterações.", 1, "Sem alterações."},
                                           {"", "Sem alterações.", 0, "Sem alterações."}}) {
        EXPECT_EQ(ConclusionWithPhrase(QString::fromUtf8(c.text), QString::fromUtf8(c.phrase), c.mode),
                  QString::fromUtf8(c.expected));
    }
    // Twice in mode 0: twice in the memo.
    const QString twice = ConclusionWithPhrase(ConclusionWithPhrase(QString(), QStringLiteral("A"), 0), QStringLiteral("A"), 0);
    // Phrases are not checked for duplicates.
    EXPECT_EQ(twice, QStringLiteral("A\nA"));
    // 424 characters and a line break: the break (2 stored bytes) does not fit whole.
    const QString full = ConclusionWithPhrase(QString(424, QLatin1Char('x')), QStringLiteral("y"), 0);
    // The limit is the 425 stored bytes seen in the truncation test. 424 x's plus "\r\n" would
    // need 426 bytes, so both the break and "y" are dropped and the text comes back unchanged.
    EXPECT_EQ(full, QString(424, QLatin1Char('x')));
}

}  // namespace
}  // namespace zorv
