// The recording analysis without its window, checked against the files'
// byte layout: raw 16-bit little-endian samples, time = byte offset / 600,
// the mark table's 36-byte entries and the stand-alone record's 616-byte
// header followed by 13 blocks of 2250 samples. Expected values are
// decoded from the bytes here, not through the code under test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "acquisition/recording_analysis.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/report_data.h"

namespace zorv {
namespace {

using SampleFn = std::function<std::int16_t(int file, std::int64_t i)>;

// Writes GRAVA.D01..D13 of `samples` samples each (only `files` of them).
void WriteRecording(const QString& dir, std::int64_t samples, const SampleFn& fn, std::vector<int> files = {}) {
    if (files.empty())
        for (int f = 0; f < 13; ++f) files.push_back(f);
    for (int f : files) {
        QFile out(QDir(dir).filePath(QStringLiteral("GRAVA.D%1").arg(f + 1, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        QByteArray bytes(static_cast<qsizetype>(samples * 2), '\0');
        for (std::int64_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint16_t>(fn(f, i));
            bytes[qsizetype(2 * i)] = char(v & 0xFF);
            bytes[qsizetype(2 * i + 1)] = char(v >> 8);
        }
        out.write(bytes);
    }
}

// One 36-byte mark entry laid out by hand.
QByteArray MarkBytes(const char* label, const char* min, const char* sec, const char* fc, std::int32_t position) {
    QByteArray e(36, '\0');
    std::memcpy(e.data(), label, std::strlen(label));
    std::memcpy(e.data() + 14, min, std::strlen(min));
    std::memcpy(e.data() + 17, sec, std::strlen(sec));
    std::memcpy(e.data() + 20, fc, std::strlen(fc));
    std::memcpy(e.data() + 24, "120", 3);
    std::memcpy(e.data() + 28, "80", 2);
    for (int b = 0; b < 4; ++b) e[32 + b] = char((static_cast<std::uint32_t>(position) >> (8 * b)) & 0xFF);
    return e;
}

void WriteMarks(const QString& dir, const std::vector<QByteArray>& entries) {
    QByteArray table;
    for (const QByteArray& e : entries) table += e;
    table.resize(1800, '\0');
    QFile f(QDir(dir).filePath(QStringLiteral("MARCA.001")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(table);
}

struct Fixture {
    QTemporaryDir dir;
    ExamHeader header{};
    ExamResults results{};
    RecordingErrorDisplay errors;
    std::unique_ptr<RecordingAnalysis> analysis;

    RecordingAnalysis& Open(int kind = kExerciseTest, int modop = 0) {
        header.Tipo = static_cast<std::uint8_t>(kind);
        header.Modop = static_cast<std::uint8_t>(modop);
        RecordingAnalysisContext ctx{WorkingSetRecording(dir.path()), dir.path(), header, results, PortugueseTexts(),
                                     errors};
        analysis = std::make_unique<RecordingAnalysis>(ctx);
        analysis->Activate();
        return *analysis;
    }
};

std::int16_t Zero(int, std::int64_t) { return 0; }

TEST(RecordingAnalysis, GeometryAndSelection_EdgeCasesOfTheWindow) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 18000, Zero);  // 60 s
    RecordingAnalysis& a = fx.Open();
    EXPECT_EQ(a.TotalSamples(), 18000);
    EXPECT_EQ(a.Scale(), 4);
    EXPECT_EQ(a.Lead(), 12);
    // Scale 4: no scroll bar; 2 of the 40 rows are drawn, 750 columns each.
    EXPECT_FALSE(a.Scroll().visible);
    const std::vector<PageColumn> cols = a.PageColumns();
    ASSERT_EQ(cols.size(), 1500u);
    EXPECT_EQ(cols.front().y1, 690 / 80);       // row 0: 0 + 690/80
    EXPECT_EQ(cols.back().y1, 690 / 40 + 690 / 80);  // row 1

    struct ClickCase {
        int scale, row, x, y;
        std::int64_t selection;
        const char* time;
    };
    const ClickCase clicks[] = {
        {1, 0, 375, 0, 0, "00:00"},          // the click is the middle of the window
        {1, 0, 0, 0, 0, "00:00"},            // never before the page's first byte
        {1, 0, 749, 689, 31500, "00:52"},    // near the end: 2250 samples remain
        {1, 0, 900, 70, 4500 + 749 * 6 - 2250, "00:11"},  // x past the page is column 749; row 1
        {2, 0, 100, 40, 2 * 1 * 4500 + 100 * 12 - 2250, "00:13"},
    };
    for (const ClickCase& c : clicks) {
        a.SetScale(c.scale);
        a.SetRow(c.row);
        a.ClickAt(c.x, c.y);
        EXPECT_EQ(a.Selection(), c.selection) << c.scale << " " << c.x << "," << c.y;
        EXPECT_EQ(a.SelectionTime(), QString::fromLatin1(c.time));
        EXPECT_EQ(a.SelectedMark(), -1);
    }
}

TEST(RecordingAnalysis, ScaleChangeKeepsTheTopTime_AndScrollRange) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 400000, Zero, {12});
    RecordingAnalysis& a = fx.Open();
    a.SetScale(1);
    a.SetRow(40);
    a.SetScale(4);
    EXPECT_EQ(a.Row(), 10);
    a.SetScale(1);
    EXPECT_EQ(a.Row(), 40);
    a.SetScale(2);
    EXPECT_EQ(a.Row(), 20);
    struct ScrollCase {
        int scale;
        bool visible;
        int maximum, page;
    };
    for (const ScrollCase& c : {ScrollCase{1, true, (400000 - 22500) / 2250 + 1, 10},
                                ScrollCase{2, true, (400000 - 90000) / 4500 + 1, 20},
                                ScrollCase{4, true, (400000 - 360000) / 9000 + 1, 40}}) {
        a.SetScale(c.scale);
        EXPECT_EQ(a.Scroll().visible, c.visible);
        EXPECT_EQ(a.Scroll().maximum, c.maximum);
        EXPECT_EQ(a.Scroll().pageStep, c.page);
    }
}

TEST(RecordingAnalysis, TimeScaleLabels) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 100, Zero, {12});
    RecordingAnalysis& a = fx.Open();
    struct LabelCase {
        int scale, row;
        int count;
        const char* first;
        int firstY;
        const char* caption;
    };
    const LabelCase cases[] = {
        {1, 0, 5, "   0", 34, "seg"},   // even rows: r x 7.5 s
        {1, 1, 5, "  15", 69 + 34, "seg"},
        {2, 0, 5, "   0", 17, "min"},   // rows divisible by 4: (15r + 30) / 60
        {4, 0, 19, "   1", 2 * 17 + 8, "min"},  // even rows but the page's first: (30r + 30) / 60
        {4, 2, 19, "   2", 2 * 17 + 8, "min"},
    };
    for (const LabelCase& c : cases) {
        a.SetScale(c.scale);
        a.SetRow(c.row);
        const std::vector<TimeLabel> labels = a.TimeLabels();
        ASSERT_EQ(static_cast<int>(labels.size()), c.count) << c.scale << "/" << c.row;
        EXPECT_EQ(labels.front().text, QString::fromLatin1(c.first));
        EXPECT_EQ(labels.front().y, c.firstY);
        EXPECT_EQ(a.TimeCaption(), QString::fromLatin1(c.caption));
    }
}

// A single spike: the column holding it and, when it is the last sample of
// its column, the next one (which starts from it) reach the clamp of 400.
TEST(RecordingAnalysis, PageColumnsFollowTheSamples) {
    struct SpikeCase {
        int scale, gain;
        std::int64_t spike;  // sample index
        int value;
        std::vector<int> tallColumns;
        int height;  // pixels above the row's middle
    };
    const SpikeCase cases[] = {
        {1, 2, 300, 9000, {100}, 400},           // first sample of column 100
        {1, 2, 302, 9000, {100, 101}, 400},      // last sample: the next column starts from it
        {1, 1, 302, 1800, {100, 101}, 200},      // 1800 / 9
        {1, 4, 302, -3600, {100, 101}, -100},    // -3600 / 36, below the line
        {4, 2, 2250 * 4 + 12 * 7, 9000, {7}, 100},  // row 1 of the page, 400 / 4
    };
    for (const SpikeCase& c : cases) {
        Fixture fx;
        WriteRecording(fx.dir.path(), 30000, [&](int, std::int64_t i) { return std::int16_t(i == c.spike ? c.value : 0); },
                       {12});
        RecordingAnalysis& a = fx.Open();
        a.SetScale(c.scale);
        a.SetGain(c.gain);
        const int rowSamples = c.scale * 2250;
        const int k = static_cast<int>(c.spike / rowSamples);
        const int middle = 690 * k / (10 * c.scale) + 690 / (20 * c.scale);
        const std::vector<PageColumn> cols = a.PageColumns();
        for (std::size_t n = 0; n < cols.size(); ++n) {
            const PageColumn& col = cols[n];
            const int row = static_cast<int>(n / 750);
            if (row != k) continue;
            const bool tall = std::find(c.tallColumns.begin(), c.tallColumns.end(), col.x) != c.tallColumns.end();
            if (tall) {
                EXPECT_EQ(c.height > 0 ? col.y1 : col.y2, middle - c.height) << "column " << col.x;
                EXPECT_EQ(c.height > 0 ? col.y2 : col.y1, middle);
            } else {
                EXPECT_EQ(col.y1, middle) << "column " << col.x;
                EXPECT_EQ(col.y2, middle);
            }
        }
    }
}

TEST(RecordingAnalysis, MarksListedChosenAndScrolledTo) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 600000, Zero, {0, 12});  // 33 min 20 s
    WriteMarks(fx.dir.path(), {MarkBytes("REPOUSO", "00", "02", " 80", 0),  // taken in the first 3.75 s
                               MarkBytes("1.7MPH-10.0%", "05", "10", "95", 1001),  // odd: aligned to a sample
                               MarkBytes("2.5MPH-12.0%", "27", "46", "120", 1000000),
                               QByteArray(36, '\0'),  // an empty entry between used ones
                               MarkBytes("RECUPERA\xc7\xc3O", "30", "01", "100", 1080000)});
    RecordingAnalysis& a = fx.Open();
    const std::vector<RecordingMark>& marks = a.Marks();
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].label, QStringLiteral("REPOUSO"));
    EXPECT_EQ(marks[0].position, 0);
    EXPECT_EQ(marks[1].position, 1000);
    EXPECT_EQ(marks[2].time, QStringLiteral("27:46"));
    EXPECT_EQ(marks[3].index, 4);
    EXPECT_EQ(marks[3].label, QStringLiteral("RECUPERAÇÃO"));

    a.ChooseMark(2);
    EXPECT_EQ(a.Selection(), 1000000);
    EXPECT_EQ(a.SelectionTime(), QStringLiteral("27:46"));
    EXPECT_EQ(a.Row(), 16);  // the first row whose page holds the mark
    // The marker starts exactly at the mark: sample 500000, row 55 - 16 = 39.
    ASSERT_FALSE(a.Marker().empty());
    EXPECT_EQ(a.Marker().front(), (MarkerPiece{(500000 - 55 * 9000) / 12, 39 * 17, 189, 17}));
    a.ChooseMark(0);  // back before the page
    EXPECT_EQ(a.Selection(), 0);
    EXPECT_EQ(a.Row(), 0);
    EXPECT_EQ(a.SelectedMark(), 0);
}

TEST(RecordingAnalysis, MarkerContinuesOnTheNextRow) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 30000, Zero, {12});
    RecordingAnalysis& a = fx.Open();
    a.SetScale(1);
    a.ClickAt(749, 0);  // the window runs 3.75 s past the row's end
    const std::int64_t start = a.Selection() / 2;
    ASSERT_EQ(start, 749 * 3 - 1125);
    const std::vector<MarkerPiece> m = a.Marker();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (MarkerPiece{static_cast<int>(start / 3), 0, 750 - static_cast<int>(start / 3), 69}));
    EXPECT_EQ(m[1].x, 0);
    EXPECT_EQ(m[1].y, 69);
    EXPECT_EQ(m[0].width + m[1].width, 750);
    // The marker is yellow by exclusive-or on the black page.
    const QImage page = a.PageImage();
    EXPECT_EQ(page.pixel(m[0].x, 0) & 0xFFFFFF, 0xFFFF00u);
    EXPECT_EQ(page.pixel(0, 69 + 10) & 0xFFFFFF, 0xFFFF00u);
    EXPECT_EQ(page.pixel(0, 69 + 34) & 0xFFFFFF, 0xFF00FFu);  // over the cyan line
    EXPECT_EQ(page.pixel(200, 34) & 0xFFFFFF, 0x00FFFFu);  // the zero line in cyan
}

TEST(RecordingAnalysis, LeadAndGainMenus) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 3000, Zero, {0, 1, 7, 12});
    RecordingAnalysis& a = fx.Open(kExerciseTest, 1);
    // 3-lead mode: D01, D02 and D08 only; D01 is shown.
    const auto captions = a.LeadCaptions();
    EXPECT_EQ(captions[0], QStringLiteral("MV5"));
    EXPECT_EQ(captions[1], QStringLiteral("D2M"));
    EXPECT_EQ(captions[7], QStringLiteral("V2M"));
    EXPECT_TRUE(captions[2].isEmpty());
    EXPECT_EQ(a.Lead(), 0);
    EXPECT_FALSE(a.ChooseLead(3));  // not open
    EXPECT_TRUE(a.ChooseLead(7));
    a.SetGain(4);
    EXPECT_EQ(a.Gain(7), 4);
    EXPECT_EQ(a.Gain(0), 2);
    EXPECT_EQ(PrintedAmplitudeText(4, a.Gain(7)), QStringLiteral("N/8"));
    Fixture thirteen;
    WriteRecording(thirteen.dir.path(), 3000, Zero, {0, 12});
    RecordingAnalysis& b = thirteen.Open(kRestingEcg);
    EXPECT_EQ(b.Lead(), 12);
    EXPECT_EQ(b.LeadCaptions()[0], QStringLiteral("D1"));
    EXPECT_EQ(b.LeadCaptions()[12], QStringLiteral("MV5m"));
    EXPECT_FALSE(b.ChooseLead(5));
    EXPECT_TRUE(b.CanSave13());
}

TEST(RecordingAnalysis, PrintedAmplitudeAndButtons) {
    const char* expected[3][3] = {{"2N ", " N ", "N/2"}, {" N ", "N/2", "N/4"}, {"N/2", "N/4", "N/8"}};
    const int scales[] = {1, 2, 4}, gains[] = {1, 2, 4};
    for (int s = 0; s < 3; ++s)
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(PrintedAmplitudeText(scales[s], gains[g]), QString::fromLatin1(expected[s][g]));
    struct ButtonCase {
        int kind, mode;
        AnalysisButtons b;
    };
    for (const ButtonCase& c : {ButtonCase{2, 0, {true, true, true, true}}, ButtonCase{2, 1, {false, false, true, false}},
                                ButtonCase{5, 0, {true, true, false, false}}, ButtonCase{2, 2, {}},
                                ButtonCase{0, 0, {}}, ButtonCase{5, 1, {}}}) {
        const AnalysisButtons b = ButtonsFor(c.kind, c.mode);
        EXPECT_EQ(b.textReport, c.b.textReport) << c.kind << "/" << c.mode;
        EXPECT_EQ(b.freeReport, c.b.freeReport);
        EXPECT_EQ(b.finish, c.b.finish);
        EXPECT_EQ(b.finishHint, c.b.finishHint);
    }
}

std::int16_t Ramp(int f, std::int64_t i) { return static_cast<std::int16_t>((f + 1) * 100 + (i % 1000) - 500); }

// The expected .RGA bytes built from the layout and the recording's bytes.
QByteArray ExpectedRga(const QString& dir, std::int64_t selection, const QByteArray& markEntry,
                       const std::vector<int>& gains) {
    static const char* names[13] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ", " V1 ",
                                    " V2 ", " V3 ", " V4 ", " V5 ", " V6 ", "MV5m"};
    QByteArray h(616, '\0');
    for (int p = 0; p < 13; ++p) std::memcpy(h.data() + 5 * p, names[p], 4);
    for (int f = 0; f < 13; ++f) {
        h[80 + 2 * f] = char(gains[f]);
    }
    const int seconds = static_cast<int>(selection / 600);
    h[112] = char(seconds / 60);
    h[114] = char(seconds % 60);
    if (!markEntry.isEmpty()) h.replace(116, 32, markEntry.left(32));
    QByteArray body;
    for (int f = 0; f < 13; ++f) {
        QFile in(QDir(dir).filePath(QStringLiteral("GRAVA.D%1").arg(f + 1, 2, 10, QLatin1Char('0'))));
        QByteArray block;
        if (in.open(QIODevice::ReadOnly)) {
            in.seek(selection);
            block = in.read(4500);
        }
        block.resize(4500, '\0');
        body += block;
    }
    return h + body;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RecordingAnalysis, StandAloneRecords) {
    // The bytes of a known record: chosen mark, a closed file (D05), gain of D13 "N/2".
    {
        Fixture fx;
        std::vector<int> files = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12};
        WriteRecording(fx.dir.path(), 60000, Ramp, files);
        const QByteArray mark = MarkBytes("2.5MPH-12.0%", "01", "40", "130", 60000 - 1);
        WriteMarks(fx.dir.path(), {mark});
        RecordingAnalysis& a = fx.Open();
        a.SetGain(4);
        a.ChooseMark(0);
        ASSERT_TRUE(a.SaveStandAlone());
        EXPECT_EQ(QFileInfo(a.StandAlonePath()).fileName(), QStringLiteral("01_39.RGA"));
        std::vector<int> gains(13, 2);
        gains[12] = 4;
        EXPECT_EQ(ReadAll(a.StandAlonePath()), ExpectedRga(fx.dir.path(), 59998, mark, gains));
        ASSERT_EQ(fx.errors.Entries().size(), 1u);
        EXPECT_EQ(fx.errors.Entries()[0].text, QStringLiteral("Registro avulso salvo."));
        EXPECT_EQ(fx.errors.Entries()[0].caption, QStringLiteral("AVISO"));
    }
    // A 1-s recording: the selection is clamped to 0 and the blocks padded with the zero line.
    {
        Fixture fx;
        WriteRecording(fx.dir.path(), 300, Ramp);
        RecordingAnalysis& a = fx.Open();
        a.SetScale(1);
        a.ClickAt(700, 300);
        EXPECT_EQ(a.Selection(), 0);
        ASSERT_TRUE(a.SaveStandAlone());
        EXPECT_EQ(QFileInfo(a.StandAlonePath()).fileName(), QStringLiteral("00_00.RGA"));
        EXPECT_EQ(ReadAll(a.StandAlonePath()), ExpectedRga(fx.dir.path(), 0, {}, std::vector<int>(13, 2)));
        EXPECT_EQ(a.StripSamples()[299], Ramp(12, 299));
        EXPECT_EQ(a.StripSamples()[300], 0);
    }
    // Two selections in the same second: the second asks before replacing.
    {
        Fixture fx;
        WriteRecording(fx.dir.path(), 30000, Ramp);
        RecordingAnalysis& a = fx.Open();
        a.SetScale(1);
        a.ClickAt(400, 0);  // byte 150, 00:00
        ASSERT_TRUE(a.SaveStandAlone());
        const QByteArray first = ReadAll(a.StandAlonePath());
        a.ClickAt(420, 0);  // byte 270, still 00:00
        fx.errors.answers = {Answer::No};
        EXPECT_FALSE(a.SaveStandAlone());
        EXPECT_EQ(ReadAll(a.StandAlonePath()), first);
        ASSERT_EQ(fx.errors.Entries().back().kind, RecordingErrorDisplay::Entry::Question);
        EXPECT_TRUE(fx.errors.Entries().back().text.contains(QStringLiteral("00_00.RGA")));
        fx.errors.answers = {Answer::Yes};
        EXPECT_TRUE(a.SaveStandAlone());
        EXPECT_EQ(ReadAll(a.StandAlonePath()), ExpectedRga(fx.dir.path(), 270, {}, std::vector<int>(13, 2)));
    }
    // A full disk during the save: nothing is reported saved and no torn file is left.
    {
        Fixture fx;
        WriteRecording(fx.dir.path(), 30000, Ramp);
        RecordingAnalysis& a = fx.Open();
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &before);
        struct rlimit small = old;
        small.rlim_cur = 20000;  // the write fails part way through the record
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved = a.SaveStandAlone();
        setrlimit(RLIMIT_FSIZE, &old);
        sigaction(SIGXFSZ, &before, nullptr);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(QFileInfo::exists(a.StandAlonePath()));
        EXPECT_TRUE(QDir(fx.dir.path()).entryList({QStringLiteral(".*partial*")}, QDir::Files | QDir::Hidden).isEmpty());
        ASSERT_EQ(fx.errors.Errors().size(), 1u);
        EXPECT_EQ(fx.errors.Errors()[0], QStringLiteral("Erro ao se abrir o arquivo TMP\\00_00.RGA"));
        for (const auto& e : fx.errors.Entries()) EXPECT_NE(e.text, QStringLiteral("Registro avulso salvo."));
    }
}

TEST(RecordingAnalysis, MissingFiles) {
    Fixture fx;
    WriteRecording(fx.dir.path(), 3000, Zero, {3});  // no D13
    RecordingAnalysis& a = fx.Open();
    EXPECT_EQ(a.TotalSamples(), 0);
    ASSERT_EQ(fx.errors.Errors().size(), 1u);
    EXPECT_EQ(fx.errors.Errors()[0], PortugueseTexts().Text(36));
    EXPECT_TRUE(a.PageColumns().empty());
    EXPECT_TRUE(a.Marks().empty());
    EXPECT_EQ(a.Selection(), 0);
    report::SegmentData s;
    a.FillSegment(s);
    EXPECT_EQ(s.samples[3][0], 0);
}

}  // namespace
}  // namespace zorv
