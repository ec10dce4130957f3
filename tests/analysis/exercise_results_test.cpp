// The exercise-test results form's rules without a window: proposals from
// the end of the exercise and from the data points with their snapshots
// (written as real TMP\EXM.nnn files), the entries shown, what OK stores
// or refuses, and when proposals are made again.

#include "analysis/exercise_results.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/snapshot_record.h"
#include "unpacked.h"

namespace zorv {
namespace {

// Every UI text number used below (208, 211, 291 and so on) resolves through the Portuguese table,
// the same one handed to the form, so expected strings match what the form writes.
const UiTextTable& T() { return PortugueseTexts(); }

// A point: phase label, minute, second, rate, systolic, linked snapshot.
struct Point {
    const char* phase;
    const char* min;
    const char* sec;
    const char* fc;
    const char* ps;
    // The text fields go in as raw bytes except the phase, which is written as text; ecg -1 (the
    // default) means the point links no snapshot, while n links the EXM.nnn file written by
    // WriteSnapshot(n).
    int ecg = -1;
};

// A snapshot: kind, ST of lead 0 and of lead 12 in tenths of mm.
struct Snap {
    SnapshotKind kind = SnapshotKind::Quick13;
    // ST values are signed tenths of a millimetre, so -5 reads back as -0.5 mm and 999 as 99.9 mm.
    std::int16_t st0 = 0, st12 = 0;
};

// Each test gets its own temporary folder for snapshot files, an error recorder, and
// zero-initialised header and results records that the form reads and writes.
class ExerciseResultsTest : public ::testing::Test {
  protected:
    // The defaults are a treadmill (text 208), the Bruce protocol and sex text 178; tests that
    // need a cycle, another protocol or a woman (text 116, which sets layout.female) override
    // these fields.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetFieldText(header.Ergometro, T().Text(208));
        SetFieldBytes(header.Protocolo, "Bruce");
        SetFieldText(header.Sexo, T().Text(178));
    }
    // Point i goes into index i of every parallel Graf array, and NumGraf becomes the list size,
    // so the form sees exactly these points in this order.
    void Points(const std::vector<Point>& points) {
        results.NumGraf = static_cast<std::int16_t>(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point& p = points[i];
            SetFieldText(results.GrafFase[i], QString::fromUtf8(p.phase));
            SetFieldBytes(results.GrafMin[i], p.min);
            SetFieldBytes(results.GrafSeg[i], p.sec);
            SetFieldBytes(results.GrafFC[i], p.fc);
            SetFieldBytes(results.GrafPS[i], p.ps);
            results.GrafECG[i] = static_cast<std::int16_t>(p.ecg);
        }
    }
    // Lead 0 is named "CM5 " and lead 12 " V5 " so the lead-name fields can be checked; the struct
    // is written as raw bytes under a three-digit name, e.g. n = 7 gives EXM.007, the name the
    // unreadable-snapshot error reports.
    void WriteSnapshot(int n, const Snap& s) {
        auto file = std::make_unique<SnapshotFile>();
        // Five bytes copy the four characters and their terminating zero.
        std::memcpy(file->header.Display.NomesDeriv[0], "CM5 ", 5);
        std::memcpy(file->header.Display.NomesDeriv[12], " V5 ", 5);
        file->header.Tipo = static_cast<std::int16_t>(s.kind);
        file->header.Valor1[0] = s.st0;
        file->header.Valor1[12] = s.st12;
        QFile f(dir.filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(file.get()), sizeof(SnapshotFile)),
                  qint64(sizeof(SnapshotFile)));
    }
    // The reader looks for snapshot files in the temporary folder and sends read failures to the
    // recorder; the mode defaults to a new exam.
    ExerciseResultsOpening Opening(int mode = kResultsNew) {
        ExerciseResultsOpening o;
        o.mode = mode;
        o.readSnapshot = WorkingSetSnapshotReader(dir.path(), errors, T());
        return o;
    }
    // The layout is an output that the pre-evaluation and estrogen tests inspect afterwards.
    ExerciseResultsEntries Open(const ExerciseResultsOpening& o) {
        return OpenExerciseResults(header, results, o, T(), &layout);
    }
    // Reads the field back from the results record by its record name, so checks see what the form
    // stored, not the entries it returned.
    QString F(const char* name) const { return ExerciseResultsFieldText(results, name); }

    QTemporaryDir dir;
    RecordingErrorDisplay errors;
    ExamHeader header{};
    ExamResults results{};
    ExerciseResultsLayout layout;
};

// Points with these two phase labels are before and after the exercise; every other label counts
// as an exercise point in the expectations below.
const char* kPre = "PRÉ ESFORÇO";
const char* kRec = "RECUPERAÇÃO";

// ---- proposals from the data points -------------------------------------------------

TEST_F(ExerciseResultsTest, TheLastExercisePointProposesRatePressureTimeAndSt) {
    // Snapshot 0 belongs to the pre-exercise point and snapshot 1 to a middle exercise point, so
    // neither may supply the peak ST.
    WriteSnapshot(0, {SnapshotKind::Long13, 0, -5});
    WriteSnapshot(1, {SnapshotKind::Quick13, 0, -12});
    Points({{kPre, "00", "40", " 80", "120", 0},
            {"1.7MPH-10.0%", "03", "00", "150", "140"},
            {"2.5MPH-12.0%", "06", "00", "170", "160", 1},
            {"3.4MPH-14.0%", "08", "45", "160", "175"},
            {kRec, "01", "00", "120", "150"}});
    Open(Opening());
    // The last exercise point (08:45, rate 160, systolic 175) is proposed even though the 06:00
    // point reached 170.
    EXPECT_EQ(F("FreqMax"), QStringLiteral("160"));
    EXPECT_EQ(F("PSmaxEsf"), QStringLiteral("175"));
    EXPECT_EQ(F("Durmin"), QStringLiteral("08"));
    EXPECT_EQ(F("Durseg"), QStringLiteral("45"));
    EXPECT_EQ(F("PSPre"), QStringLiteral("120"));
    // The pre point's snapshot 0 gives -5 tenths in lead 12, shown as -0.5 mm padded to five
    // characters, with lead name " V5 " because the mode is 13-lead.
    EXPECT_EQ(F("STPre"), QStringLiteral(" -0.5"));
    EXPECT_EQ(F("STPreDeriv"), QStringLiteral(" V5 "));
    // The last exercise point has no snapshot: "0.0" without a lead.
    EXPECT_EQ(F("STEsf"), QStringLiteral("0.0"));
    EXPECT_EQ(F("STEsfDeriv"), QString());
    EXPECT_TRUE(errors.Entries().empty());
}

TEST_F(ExerciseResultsTest, RecoveryKeepsTheStrictlyLargestStWithItsMinute) {
    // Recovery ST values are -1.5, 2.0 and -2.0 mm at minutes 01, 02 and 04.
    WriteSnapshot(0, {SnapshotKind::Quick13, 0, -15});
    WriteSnapshot(1, {SnapshotKind::Quick13, 0, 20});
    WriteSnapshot(2, {SnapshotKind::Quick13, 0, -20});
    Points({{"1.7MPH-10.0%", "02", "00", "120", "140"},
            {kRec, "01", "00", "110", "150", 0},
            {kRec, "02", "00", "100", "140", 1},
            {kRec, "04", "00", "90", "130", 2}});
    Open(Opening());
    // 2.0 wins over -2.0 at minute 04, so the comparison uses signed values, not magnitude.
    EXPECT_EQ(F("STApos"), QStringLiteral("  2.0"));
    EXPECT_EQ(F("STTempo"), QStringLiteral("02"));
    EXPECT_EQ(F("STAposDeriv"), QStringLiteral(" V5 "));
}

TEST_F(ExerciseResultsTest, EdgeCasesOfTheProposals) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        Snap snap;
        int modop;
        const char* field;
        const char* expected;
    };
    // Each case sets up one record and one snapshot (EXM.000), sets the lead mode, and checks one
    // field; the lead cases trace -21 in lead 0 as " -2.1" and 7 in lead 12 as "  0.7".
    const std::vector<Case> cases = {
        {"no points: 000", {}, {}, 0, "FreqMax", "000"},
        {"no points: 000 pre", {}, {}, 0, "PSPre", "000"},
        {"no points: 000 peak", {}, {}, 0, "PSmaxEsf", "000"},
        {"rates 150 170 160 -> the last",
         {{"a", "01", "00", "150", "1"}, {"b", "02", "00", "170", "2"}, {"c", "03", "00", "160", "3"}},
         {},
         0,
         "FreqMax",
         "160"},
        {"3-lead mode, 3-lead snapshot: lead 0", {{"a", "01", "00", "150", "1", 0}}, {SnapshotKind::Quick3, -21, 7}, 1,
         "STEsf", " -2.1"},
        {"3-lead mode, 3-lead snapshot: its name", {{"a", "01", "00", "150", "1", 0}}, {SnapshotKind::Long3, -21, 7},
         1, "STEsfDeriv", "CM5 "},
        {"3-lead mode, 13-lead snapshot: lead 12", {{"a", "01", "00", "150", "1", 0}}, {SnapshotKind::Long13, -21, 7},
         1, "STEsf", "  0.7"},
        {"13-lead mode, 3-lead snapshot: lead 12", {{"a", "01", "00", "150", "1", 0}}, {SnapshotKind::Quick3, -21, 7},
         0, "STEsf", "  0.7"},
        {"an ST beyond -99.9 mm loses its decimal, not the field", {{"a", "01", "00", "150", "1", 0}},
         {SnapshotKind::Quick13, 0, -1234}, 0, "STEsf", " -123"},
        {"an ST of 99.9 mm keeps it", {{"a", "01", "00", "150", "1", 0}}, {SnapshotKind::Quick13, 0, 999}, 0,
         "STEsf", " 99.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the record keeps one case's proposals out of the next; WriteSnapshot overwrites
        // EXM.000 each time, while the header keeps the fixture defaults.
        results = ExamResults{};
        WriteSnapshot(0, c.snap);
        Points(c.points);
        ExerciseResultsOpening o = Opening();
        // modop 1 selects three-lead mode; a 13-lead snapshot still yields lead 12 in that mode,
        // as the cases show.
        o.threeLeadMode = c.modop == 1;
        Open(o);
        EXPECT_EQ(F(c.field), QString::fromLatin1(c.expected));
    }
}

TEST_F(ExerciseResultsTest, AnUnreadableSnapshotIsSaidOnceAndLeavesTheStAsItWas) {
    WriteSnapshot(0, {SnapshotKind::Quick13, 0, -10});
    // Two points link snapshot 7, which was never written, so the error must appear once even
    // though two points refer to the missing file.
    Points({{"a", "01", "00", "120", "130", 0}, {"b", "02", "00", "130", "140", 7}, {"c", "03", "00", "140", "150", 7}});
    Open(Opening());
    EXPECT_EQ(F("FreqMax"), QStringLiteral("140"));
    // The first point's snapshot 0 gave -10 tenths, which stays as the peak ST after the later
    // reads fail.
    EXPECT_EQ(F("STEsf"), QStringLiteral(" -1.0")) << "the last readable one";
    EXPECT_EQ(errors.Errors(), QStringList{T().Text(291) + QStringLiteral("TMP\\EXM.007")});
}

// ---- proposals from the end of the exercise ----------------------------------------

TEST_F(ExerciseResultsTest, TheEndOfTheExerciseProposesLoadSpeedGradeOrDuration) {
    struct Case {
        const char* ergometer;  // "E" treadmill, "B" cycle
        const char* protocol;
        const char* label;
        int min, sec;
        const char* field;
        const char* expected;
    };
    // Cycle labels give the load with any leading space trimmed (" 25 WATTS" gives "25");
    // treadmill labels split into speed and grade; under Bruce the live clock 9:05 becomes a
    // zero-padded "09" and "05".
    const std::vector<Case> cases = {
        {"B", "Astrand", "150 WATTS", 0, 0, "CargaMax", "150"},
        {"B", "PROB_x", " 25 WATTS", 0, 0, "CargaMax", "25"},
        {"E", "Ellestad", "1.7MPH-10.0%", 0, 0, "VelMax", "1.7"},
        {"E", "Ellestad", "1.7MPH-10.0%", 0, 0, "IncMax", "10.0"},
        {"E", "PROG_x", "10.0MPH-16.0%", 0, 0, "VelMax", "10.0"},
        {"E", "PROG_x", "10.0MPH-16.0%", 0, 0, "IncMax", "16.0"},
        {"E", "Bruce", "3.4MPH-14.0%", 9, 5, "Durmin", "09"},
        {"E", "Bruce", "3.4MPH-14.0%", 9, 5, "Durseg", "05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.field);
        // Each case starts from an empty record, and the ergometer letter picks text 209 (cycle)
        // or 208 (treadmill).
        results = ExamResults{};
        SetFieldText(header.Ergometro, T().Text(c.ergometer[0] == 'B' ? 209 : 208));
        SetFieldBytes(header.Protocolo, c.protocol);
        ExerciseResultsOpening o = Opening();
        o.live = LiveExerciseValues{QString::fromLatin1(c.label), c.min, c.sec};
        Open(o);
        EXPECT_EQ(F(c.field), QString::fromLatin1(c.expected));
    }
}

TEST_F(ExerciseResultsTest, ALastExercisePointOverridesTheClockForBruce) {
    Points({{"1.7MPH-10.0%", "02", "50", "120", "140"}});
    ExerciseResultsOpening o = Opening();
    o.live = LiveExerciseValues{QStringLiteral("1.7MPH-10.0%"), 3, 12};
    const ExerciseResultsEntries e = Open(o);
    // The last exercise point's 02:50 replaces the live clock's 3:12 for the Bruce duration.
    EXPECT_EQ(e.Durmin, QStringLiteral("02"));
    EXPECT_EQ(e.Durseg, QStringLiteral("50"));
}

// Completing an archived exam (mode 1): the stored load, speed, grade and
// duration stay; a review (mode 2) proposes nothing at all.
TEST_F(ExerciseResultsTest, OnlyANewExamTakesTheLiveValuesAndAReviewProposesNothing) {
    SetFieldBytes(header.Protocolo, "Ellestad");
    SetFieldBytes(results.VelMax, "4.2");
    SetFieldBytes(results.IncMax, "15.0");
    SetFieldBytes(results.FreqMax, "171");
    Points({{"4.2MPH-15.0%", "09", "00", "168", "180"}});
    ExerciseResultsOpening o = Opening(kResultsIncomplete);
    o.live = LiveExerciseValues{QStringLiteral("1.7MPH-10.0%"), 1, 0};
    // In the incomplete mode the stored 4.2 and 15.0 stay, despite the live 1.7MPH-10.0% label.
    Open(o);
    EXPECT_EQ(F("VelMax"), QStringLiteral("4.2"));
    EXPECT_EQ(F("IncMax"), QStringLiteral("15.0"));
    EXPECT_EQ(F("FreqMax"), QStringLiteral("168")) << "the data points still propose";

    // FreqMax is reset to 171 so the review below can show that it overwrites nothing.
    SetFieldBytes(results.FreqMax, "171");
    Open(Opening(kResultsReview));
    EXPECT_EQ(F("FreqMax"), QStringLiteral("171"));
}

// An operator's correction survives the way back from the calculations;
// changed data points are proposed again.
TEST_F(ExerciseResultsTest, ProposalsAreMadeOncePerRunUnlessTheDataPointsChange) {
    Points({{"a", "01", "00", "150", "160"}});
    // The memo records which proposals were already made in this run; the same memo goes into
    // every Open below.
    ResultsProposalMemo memo;
    ExerciseResultsOpening o = Opening();
    o.memo = &memo;
    ExerciseResultsEntries e = Open(o);
    EXPECT_EQ(e.FreqMax, QStringLiteral("150"));
    // This stands for the operator correcting the proposed rate before OK.
    e.FreqMax = QStringLiteral("155");
    ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
    // The same data points with the same memo make no new proposal, so 155 survives the reopening.
    EXPECT_EQ(Open(o).FreqMax, QStringLiteral("155"));
    // Changing the point's rate makes the points differ from those seen last, so 152 is proposed
    // once and then kept.
    SetFieldBytes(results.GrafFC[0], "152");
    EXPECT_EQ(Open(o).FreqMax, QStringLiteral("152"));
    EXPECT_EQ(Open(o).FreqMax, QStringLiteral("152"));
}

// The live values of the exercise's end are proposals too: a corrected
// Bruce duration and a corrected speed survive the way back.
TEST_F(ExerciseResultsTest, LiveValuesAreProposedOncePerRun) {
    Points({{"a", "07", "09", "147", "180"}});
    ResultsProposalMemo memo;
    for (const char* protocol : {"Bruce", "Ellestad"}) {
        SCOPED_TRACE(protocol);
        SetFieldBytes(header.Protocolo, protocol);
        // Resetting the memo makes the second protocol's run propose again, as if it were a fresh
        // run.
        memo.Reset();
        ExerciseResultsOpening o = Opening();
        o.memo = &memo;
        o.live = LiveExerciseValues{QStringLiteral("3.4MPH-14.0%"), 7, 12};
        ExerciseResultsEntries e = Open(o);
        if (std::string_view(protocol) == "Bruce") {
            // Under Bruce the last exercise point's 07:09 is proposed rather than the live 7:12;
            // the Ellestad run instead proposes the speed from the live label.
            EXPECT_EQ(e.Durmin + e.Durseg, QStringLiteral("0709")) << "the last exercise point";
            e.Durseg = QStringLiteral("30");
        } else {
            EXPECT_EQ(e.VelMax, QStringLiteral("3.4"));
            e.VelMax = QStringLiteral("3.0");
        }
        ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
        const ExerciseResultsEntries back = Open(o);
        if (std::string_view(protocol) == "Bruce")
            EXPECT_EQ(back.Durmin + back.Durseg, QStringLiteral("0730"));
        else
            EXPECT_EQ(back.VelMax, QStringLiteral("3.0"));
    }
}

// ---- entries shown and stored -----------------------------------------------------------

TEST_F(ExerciseResultsTest, KmhShowsTheConvertedSpeedAndStoresMph) {
    SetFieldBytes(header.Protocolo, "Ellestad");
    SetFieldBytes(results.VelMax, "6.0");
    SetFieldBytes(results.IncMax, "22.0");
    ExerciseResultsOpening o = Opening(kResultsReview);
    o.speedKmh = true;
    ExerciseResultsEntries e = Open(o);
    // Stored 6.0 MPH is shown as 9.7 km/h; the stored figures imply a factor of about 1.609, since
    // 10.5 km/h stores as 6.5243732 MPH.
    EXPECT_EQ(e.VelMax, QStringLiteral("9.7"));
    EXPECT_FLOAT_EQ(results.VelMaxNum, 6.0f);
    EXPECT_EQ(e.IncMax, QStringLiteral("22.0"));

    // Left as shown: the stored MPH stays (9.7 km/h would give 6.03 MPH).
    ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
    EXPECT_FLOAT_EQ(results.VelMaxNum, 6.0f);
    EXPECT_EQ(F("VelMax"), QStringLiteral("6.0"));

    e.VelMax = QStringLiteral("10.5");
    ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
    EXPECT_NEAR(results.VelMaxNum, 6.5243732, 1e-5);
    EXPECT_EQ(F("VelMax"), QStringLiteral("6.5"));
    // 17.0 km/h gives about 10.56 MPH, which rounds to "10.6" within the four-character format.
    e.VelMax = QStringLiteral("17.0");  // 10.56 MPH: "%4.1f"
    ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
    EXPECT_EQ(F("VelMax"), QStringLiteral("10.6"));
}

TEST_F(ExerciseResultsTest, AZeroSpeedIsRefusedAndNothingIsStored) {
    SetFieldBytes(header.Protocolo, "Ellestad");
    SetFieldBytes(results.FreqMax, "150");
    results.GrupoDC = 3;
    ExerciseResultsEntries e = Open(Opening(kResultsReview));
    // All four texts count as a zero speed; each is refused with text 538 pointing at VelMax.
    for (const char* speed : {"", "0", "0.0", "00."}) {
        SCOPED_TRACE(speed);
        e.VelMax = QString::fromLatin1(speed);
        e.FreqMax = QStringLiteral("171");
        e.Preavaliacao = T().Text(212);
        const ResultsRefusal r = StoreExerciseResults(e, layout, results, T());
        EXPECT_EQ(r.text, 538);
        EXPECT_EQ(r.field, QStringLiteral("VelMax"));
        // FreqMax and GrupoDC were changed in the entries but keep their old values, so the
        // refusal happens before anything is stored.
        EXPECT_EQ(F("FreqMax"), QStringLiteral("150"));
        EXPECT_EQ(results.GrupoDC, 3);
    }
}

TEST_F(ExerciseResultsTest, ThePreEvaluationSetsTheGroupsBySex) {
    struct Case {
        int sex;           // UiText 178 or 116
        const char* protocol;
        int preText;       // 211 Sadio, 212 Cardiopata
        int vo2, dc;
    };
    // Expected groups: a cardiopath (212) of either sex gets VO2 1 and DC 2; a healthy woman (211)
    // gets 4 and 3; a healthy man gets DC 1 and keeps VO2 3; under Astrand both stay at their
    // starting values of 3 and 9.
    const std::vector<Case> cases = {
        {178, "Bruce", 212, 1, 2},   {116, "Bruce", 212, 1, 2},  {116, "Bruce", 211, 4, 3},
        {178, "Bruce", 211, 3, 1},   // a man's VO2 group stays as his activity set it
        {178, "Astrand", 212, 3, 9}, // fixed pre-evaluation: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol + std::to_string(c.sex) + std::to_string(c.preText));
        results = ExamResults{};
        // Non-default starting groups show which groups the store changes and which it leaves
        // alone.
        results.GrupoVO2 = 3;
        results.GrupoDC = 9;
        SetFieldText(header.Sexo, T().Text(c.sex));
        // Astrand is paired with the cycle text 209 and Bruce with the treadmill text 208.
        SetFieldText(header.Ergometro, T().Text(std::string(c.protocol) == "Astrand" ? 209 : 208));
        SetFieldBytes(header.Protocolo, c.protocol);
        ExerciseResultsEntries e = Open(Opening(kResultsReview));
        e.Preavaliacao = T().Text(c.preText);
        ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
        EXPECT_EQ(results.GrupoVO2, c.vo2);
        EXPECT_EQ(results.GrupoDC, c.dc);
    }
}

// The combo shows "Sadio" when the record holds no pre-evaluation (a
// treadmill exam's set-up writes none): OK keeps a healthy man's groups.
TEST_F(ExerciseResultsTest, NoStoredPreEvaluationIsShownAsHealthy) {
    results.GrupoVO2 = 2;
    // A new exam with an empty pre-evaluation field; the fixture's sex is 178.
    const ExerciseResultsEntries e = Open(Opening());
    EXPECT_EQ(e.Preavaliacao, T().Text(211));
    ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
    EXPECT_EQ(results.GrupoVO2, 2);
    // Healthy-man rules: VO2 stays at 2, DC becomes 1, and the healthy text is written into the
    // record.
    EXPECT_EQ(results.GrupoDC, 1);
    EXPECT_EQ(F("Preavaliacao"), T().Text(211));
}

TEST_F(ExerciseResultsTest, ScoresAreStoredAndEstrogenOnlyForWomen) {
    for (int sex : {178, 116}) {
        SCOPED_TRACE(sex);
        results = ExamResults{};
        // -1 marks estrogen as untouched, so it shows whether the store wrote the field for a man.
        results.Estrogeno = -1;
        SetFieldText(header.Sexo, T().Text(sex));
        ExerciseResultsEntries e = Open(Opening(kResultsReview));
        EXPECT_EQ(layout.female, sex == 116);
        e.Angina = 2;
        e.Fumo = 1;
        e.Estrogeno = 0;
        // A one-digit minute is stored as typed, without zero padding.
        e.Durmin = QStringLiteral("9");
        e.Durseg = QStringLiteral("30");
        ASSERT_EQ(StoreExerciseResults(e, layout, results, T()).text, 0);
        EXPECT_EQ(test::Unpacked(results.Angina), 2);
        EXPECT_EQ(test::Unpacked(results.Fumo), 1);
        // HistDor was never set in the entries, and its index 0 is still stored.
        EXPECT_EQ(test::Unpacked(results.HistDor), 0) << "an index as chosen, 0 included";
        EXPECT_EQ(test::Unpacked(results.Estrogeno), sex == 116 ? 0 : -1);
        EXPECT_EQ(F("Durmin"), QStringLiteral("9"));
    }
}

TEST_F(ExerciseResultsTest, EntriesAreSetByRecordName) {
    ExerciseResultsEntries e;
    EXPECT_TRUE(SetExerciseEntry(e, QStringLiteral("FreqMax"), QStringLiteral("171")));
    // Angina accepts -1 but refuses 3, Fumo refuses non-numeric text, and VO2max is not a settable
    // name.
    EXPECT_TRUE(SetExerciseEntry(e, QStringLiteral("Angina"), QStringLiteral("-1")));
    EXPECT_FALSE(SetExerciseEntry(e, QStringLiteral("Angina"), QStringLiteral("3")));
    EXPECT_FALSE(SetExerciseEntry(e, QStringLiteral("Fumo"), QStringLiteral("sim")));
    EXPECT_FALSE(SetExerciseEntry(e, QStringLiteral("VO2max"), QStringLiteral("1")));
    EXPECT_EQ(e.FreqMax, QStringLiteral("171"));
    // The record-name table used by SetExerciseEntry and the field reads has exactly 27 names.
    EXPECT_EQ(ExerciseResultsFieldNames().size(), 27u);
}

}  // namespace
}  // namespace zorv
