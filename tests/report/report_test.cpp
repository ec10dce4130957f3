// The page renderer, the register pages and the print job, checked through
// PDF with poppler's pdftotext, pdfinfo and pdftoppm as independent readers.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <functional>

#include "config/system_config.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
#include "report/recording_pages.h"
#include "report/segment_printer.h"
#include "report/sheet_state.h"
#include "report_fixture.h"

namespace zorv::report {
namespace {

using test::EcgSnapshot;
using test::FixtureHeader;
using test::FlatSnapshot;
using test::PdfPages;
using test::PdfText;
using test::RunProgram;
using test::SnapshotSpec;
using test::WriteWorkingSet;

const QTime kNow(14, 35);

// Renders snapshots one after the other through a RegisterPrinter into a PDF.
QString RenderPdf(const QString& path, const ReportSettings& settings, const ExamHeader& header,
                  const std::vector<const SnapshotData*>& snaps, bool corrected = false) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(settings.letter ? QPageSize::Letter : QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(600);
    ReportDocument doc(writer, true);
    PageRenderer renderer(settings, header, PortugueseTexts());
    SheetState sheets;
    RegisterPrinter printer(doc, renderer, sheets, kNow);
    for (const SnapshotData* s : snaps) printer.PrintSnapshot(*s, corrected);
    doc.End();
    return path;
}

QImage Rasterize(const QString& pdf, int page, int dpi) {
    const QString stem = pdf + QStringLiteral(".r%1").arg(page);
    RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                            QString::number(page), QStringLiteral("-l"), QString::number(page),
                                            QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, stem});
    return QImage(stem + QStringLiteral(".png"));
}

class ReportPdf : public ::testing::Test {
  protected:
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir_;
};

int CountPixels(const QImage& img, const QRect& area, const std::function<bool(QColor)>& test) {
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += test(img.pixelColor(x, y)) ? 1 : 0;
    return n;
}
bool Red(QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
bool Reddish(QColor c) { return c.red() > 200 && c.red() - c.green() > 40 && c.red() - c.blue() > 40; }
bool Lime(QColor c) { return c.green() > 180 && c.red() < 90 && c.blue() < 90; }
bool Coloured(QColor c) { return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60; }
bool Dark(QColor c) { return c.lightness() < 235; }
// A rectangle of page units (0.01 mm) in pixels at dpi.
QRect Px(double x, double y, double w, double h, int dpi) {
    const double k = dpi / 2540.0;
    return QRect(int(x * k), int(y * k), int(w * k), int(h * k));
}

TEST_F(ReportPdf, TraceColoursInColourAndBlackAndWhite) {
    auto s = EcgSnapshot(2, kPhaseExercise);
    ReportSettings colour;
    const QImage c = Rasterize(RenderPdf(Path("c.pdf"), colour, FixtureHeader(kExerciseTest), {s.get()}), 1, 150);
    ASSERT_FALSE(c.isNull());
    // D2 (second column of the first row) is red, D1 lime; the rhythm strip of the 13th lead lime.
    const QRect d1 = Px(1400, 3900, 6000, 4000, 150), d2 = Px(7900, 3900, 6000, 4000, 150);
    EXPECT_GT(CountPixels(c, d2, Red), 50);
    EXPECT_EQ(CountPixels(c, d2, Lime), 0);
    EXPECT_GT(CountPixels(c, d1, Lime), 50);
    EXPECT_EQ(CountPixels(c, d1, Red), 0);

    ReportSettings bw;
    bw.blackWhite = true;
    const QImage b = Rasterize(RenderPdf(Path("b.pdf"), bw, FixtureHeader(kExerciseTest), {s.get()}), 1, 150);
    ASSERT_FALSE(b.isNull());
    // Only the mark picture beside the version text may carry colour; the strips never do.
    EXPECT_EQ(CountPixels(b, Px(1400, 3000, 19000, 24000, 150), Coloured), 0);
    EXPECT_GT(CountPixels(b, d2, Dark), 50);
}

TEST_F(ReportPdf, GridOnlyOnThePrinterPath) {
    auto s = FlatSnapshot(2, kPhaseExercise);
    const ExamHeader h = FixtureHeader(kExerciseTest);
    ReportSettings settings;
    // An empty part of the D1 box: below its label, above its flat trace.
    const double x = 3500, y = 4500, w = 3500, hgt = 1000;
    const QImage pdf = Rasterize(RenderPdf(Path("g.pdf"), settings, h, {s.get()}), 1, 300);
    ASSERT_FALSE(pdf.isNull());
    EXPECT_GT(CountPixels(pdf, Px(x, y, w, hgt, 300), Dark), 200);

    QImage preview(900, 1200, QImage::Format_RGB32);
    {
        ReportDocument doc(preview, false);
        PageRenderer renderer(settings, h, PortugueseTexts());
        SheetState sheets;
        RegisterPrinter printer(doc, renderer, sheets, kNow);
        printer.PrintSnapshot(*s, false);
    }
    if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT")) preview.save(qEnvironmentVariable("ZORV88_REPORT_OUT") + QStringLiteral("/preview.png"));
    const double k = std::min(900.0 / 21000.0, 1200.0 / 29700.0);  // the page fitted into the preview
    EXPECT_EQ(CountPixels(preview, QRect(int(x * k), int(y * k), int(w * k), int(hgt * k)), Dark), 0);
    // The trace is there: the box's middle row holds dark pixels.
    EXPECT_GT(CountPixels(preview, QRect(int(1500 * k), int(5850 * k), int(5800 * k), int(100 * k) + 1), Dark), 20);
}

}  // namespace

// ---- the sheet state --------------------------------------------------------

TEST(SheetState, PlacesPartialRegistersOnSheets) {
    struct Step {
        Placement placement;
        int phase;
        bool newSheet;
        int slot;
    };
    const Placement Q = Placement::Quarter, H = Placement::Half, F = Placement::Full, S = Placement::Strip;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"five quick registers of one phase: four and one",
         {{Q, 2, true, 0}, {Q, 2, false, 1}, {Q, 2, false, 2}, {Q, 2, false, 3}, {Q, 2, true, 0}}},
        {"a phase change starts a new sheet", {{Q, 1, true, 0}, {Q, 1, false, 1}, {Q, 2, true, 0}, {Q, 2, false, 1}}},
        {"quick then half closes the quick sheet", {{Q, 2, true, 0}, {H, 2, true, 0}, {H, 2, false, 1}, {H, 2, true, 0}}},
        {"half then quick closes the half sheet", {{H, 3, true, 0}, {Q, 3, true, 0}}},
        {"two halves of one phase share a sheet, of two phases do not",
         {{H, 2, true, 0}, {H, 2, false, 1}, {H, 2, true, 0}, {H, 3, true, 0}}},
        {"a full page closes a pending quick sheet", {{Q, 0, true, 0}, {F, 0, true, 0}, {Q, 0, true, 0}}},
        {"strips fill five slots", {{S, 2, true, 0}, {S, 2, false, 1}, {S, 2, false, 2}, {S, 2, false, 3}, {S, 2, false, 4}, {S, 2, true, 0}}},
        {"a half register after a strip goes in the first half and completes the sheet",
         {{S, 2, true, 0}, {H, 2, false, 0}, {S, 2, true, 0}}},
        {"strips after a half register take the two slots left", {{H, 2, true, 0}, {S, 2, false, 3}, {S, 2, false, 4}, {S, 2, true, 0}}},
    };
    for (const Case& c : cases) {
        SheetState state;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            const SheetDecision d = state.Place(st.placement, st.phase);
            EXPECT_EQ(d.newSheet, st.newSheet) << c.name << ", step " << i;
            EXPECT_EQ(d.slot, st.slot) << c.name << ", step " << i;
        }
    }
}

// ---- strip drawing rules ------------------------------------------------------

TEST(StripDrawing, HalfSampleInterpolatorFollowsASlowSine) {
    // A band-limited signal is known between its samples: the interpolated
    // value at i + 1/2 must match the sine there, not the straight line.
    std::int16_t s[kSnapshotSamples];
    const double w = 2 * M_PI * 5 / 300.0;  // 5 Hz at 300 samples/s
    for (int i = 0; i < kSnapshotSamples; ++i) s[i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(w * i)));
    double worst = 0;
    for (int i = 5; i <= 1493; ++i) worst = std::max(worst, std::abs(HalfSampleValue(s, i, kSnapshotSamples) - 10000 * std::sin(w * (i + 0.5))));
    EXPECT_LT(worst, 30.0);  // 0.3 % of the amplitude
    // Near the ends the sample itself is used.
    for (const int i : {0, 4, 1494, 1499}) EXPECT_EQ(HalfSampleValue(s, i, kSnapshotSamples), s[i]) << i;
}

TEST(StripDrawing, SensitivityScalesAndColours) {
    EXPECT_DOUBLE_EQ(SensitivityScale(QStringLiteral("N/2")), 0.7064819);
    EXPECT_DOUBLE_EQ(SensitivityScale(QStringLiteral(" N ")), 1.4129638);
    EXPECT_DOUBLE_EQ(SensitivityScale(QStringLiteral("2N ")), 2.8259276);
    // 1 mV = 1000 / 1.4129638 units is 10 mm (1000 units) at " N ".
    EXPECT_NEAR(1000 / 1.4129638 * SensitivityScale(QStringLiteral(" N ")), 1000, 1e-6);
    EXPECT_EQ(LeadColour(1, false), QColor(255, 0, 0));
    EXPECT_EQ(LeadColour(12, false), QColor(0, 255, 0));
    EXPECT_EQ(LeadColour(1, true), QColor(Qt::black));
}

TEST(Titles, SpeedInKmhAndTheLetterHalfSheetLine) {
    SystemConfig config{};
    config.UnVel = 1;
    const ReportSettings kmh = SettingsFromConfig(config, PathMap(QStringLiteral("/nonexistent"), QStringLiteral(".")));
    auto s = FlatSnapshot(2, kPhaseExercise);
    const PageRenderer r(kmh, FixtureHeader(kExerciseTest), PortugueseTexts());
    EXPECT_EQ(r.TitleText(s->header, false), QStringLiteral("DURANTE ESFORÇO - 4.0km/h-12.0%  - 112BPM - 140/080"));

    ReportSettings letter;
    letter.letter = true;
    const PageRenderer l(letter, FixtureHeader(kExerciseTest), PortugueseTexts());
    auto half = FlatSnapshot(6, kPhaseRecovery);
    EXPECT_TRUE(l.LetterHalfForm(half->header));
    EXPECT_FALSE(l.LetterHalfForm(s->header));
    EXPECT_EQ(l.LetterHalfLine(half->header), QStringLiteral("EXAME N.0000000042") + QString(21, QLatin1Char(' ')) + QStringLiteral("APÓS ESFORÇO"));
    half->header.Fase = kPhasePreExercise;
    EXPECT_EQ(l.LetterHalfLine(half->header), QStringLiteral("EXAME N.0000000042") + QString(21, QLatin1Char(' ')) + QStringLiteral("PRÉ ESFORÇO"));
    half->header.Fase = kPhaseOtherExam;
    EXPECT_EQ(l.LetterHalfLine(half->header), QStringLiteral("EXAME N.0000000042  HOLTER DE ESFORÇO") + QString(23, QLatin1Char(' ')));
}

// ---- pages through PDF ----------------------------------------------------------


TEST_F(ReportPdf, QuickRegisterTextLines) {
    ReportSettings settings;
    settings.user = QStringLiteral("Clínica Coração");
    auto s = EcgSnapshot(2, kPhaseExercise);
    const QString pdf = RenderPdf(Path("q.pdf"), settings, FixtureHeader(kExerciseTest), {s.get()}, true);
    ASSERT_EQ(PdfPages(pdf), 1);
    const QString text = PdfText(pdf);
    if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT")) QFile::copy(pdf, qEnvironmentVariable("ZORV88_REPORT_OUT") + QStringLiteral("/quick.pdf"));
    EXPECT_TRUE(text.contains(QStringLiteral("Clínica Coração"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("13/03/26"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("EXAME N.0000000042 PACIENTE: MARIA JOSÉ DA SILVA")) ||
                text.contains(QStringLiteral("EXAME N.0000000042  PACIENTE: MARIA JOSÉ DA SILVA")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DURANTE ESFORÇO -  2.5MPH-12.0% - 112BPM - 140/080*")) ||
                text.contains(QStringLiteral("DURANTE ESFORÇO - 2.5MPH-12.0% - 112BPM - 140/080*")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("*Valores Corrigidos"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ZORV88 VS 6"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("REDE"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("BASE"))) << text.toStdString();  // heart rate 112 > 71
    EXPECT_FALSE(text.contains(QStringLiteral("MUSC"))) << text.toStdString();
    for (const char* label : {"D1", "D2", "aVR", "V6", "MV5m"}) EXPECT_TRUE(text.contains(QLatin1String(label))) << label;
}

}  // namespace zorv::report

namespace zorv::report {
namespace {

// ---- the print job ----------------------------------------------------------------

struct JobCase {
    const char* name;
    std::vector<SnapshotSpec> specs;
    bool longOnePage;
    PrintSections sections;
    std::vector<const char*> pageTitles;  // a text each page must hold, in order
};

PrintSections Without(bool PrintSections::*field) {
    PrintSections s;
    s.*field = false;
    return s;
}

TEST_F(ReportPdf, PrintJobPlacesRegistersOnSheets) {
    const PrintSections all;
    const JobCase cases[] = {
        {"five quick 3-lead registers of one phase: a sheet of four and one of one",
         {{5, 2}, {5, 2}, {5, 2}, {5, 2}, {5, 2}}, false, all, {"DURANTE ESFORÇO", "DURANTE ESFORÇO"}},
        {"two pre-exercise quick registers then an exercise one: the exercise one tops the second sheet",
         {{5, 1}, {5, 1}, {5, 2}}, false, all, {"PRÉ ESFORÇO", "DURANTE ESFORÇO"}},
        {"a quick register followed by a half-sheet register closes the quick sheet",
         {{5, 2}, {6, 2}, {6, 2}}, false, all, {"DURANTE ESFORÇO", "DURANTE ESFORÇO"}},
        {"excluded snapshots and exercise snapshots no data point refers to are left out",
         {{2, 0, true}, {2, 2, false, false}, {2, 3, true}, {2, 2}}, false, all, {"DURANTE ESFORÇO - "}},
        {"a long 13-lead register on two pages", {{3, 0}}, false, all, {"ECG DE REPOUSO", "ECG DE REPOUSO"}},
        {"a long 13-lead register on one page", {{3, 0}}, true, all, {"ECG DE REPOUSO"}},
        {"an edited data point marks its register", {{2, 3, false, true, true}}, false, all, {"APÓS ESFORÇO - 03:07 - 112BPM - 140/080*"}},
        {"a section left out is not printed", {{2, 1}, {2, 2}, {2, 3}}, false, Without(&PrintSections::during),
         {"PRÉ ESFORÇO", "APÓS ESFORÇO"}},
    };
    int index = 0;
    for (const JobCase& c : cases) {
        const QString ws = Path("ws") + QString::number(index++);
        WriteWorkingSet(ws, c.specs);
        PrintJobInput in;
        in.files = *FindExamFiles(ws);
        ASSERT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
        in.sections = c.sections;
        ReportSettings settings;
        settings.longOnePage = c.longOnePage;
        const QString pdf = ws + QStringLiteral(".pdf");
        {
            QPdfWriter writer(pdf);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            ReportDocument doc(writer, true);
            PageRenderer renderer(settings, in.header, PortugueseTexts());
            RecordingErrorDisplay errors;
            RunPrintJob(doc, renderer, in, errors, PortugueseTexts(), nullptr, kNow);
            EXPECT_TRUE(errors.Errors().isEmpty()) << c.name;
        }
        ASSERT_EQ(PdfPages(pdf), int(c.pageTitles.size())) << c.name;
        for (std::size_t p = 0; p < c.pageTitles.size(); ++p) {
            const QString text = PdfText(pdf, int(p) + 1).simplified();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.pageTitles[p]))) << c.name << ", page " << p + 1 << ": " << text.toStdString();
            EXPECT_TRUE(text.endsWith(QStringLiteral("%1").arg(p + 1, 2, 10, QLatin1Char('0')))) << c.name << ": " << text.toStdString();
        }
    }
}

// What cannot be trusted is left out of the print, never drawn from a stale
// buffer, and said once for the whole job with its reason.
TEST_F(ReportPdf, MissingOrDamagedSnapshotsAreLeftOutAndSaidOnce) {
    struct Case {
        const char* what;
        std::function<void(ExamResults&)> damage;
        QStringList reasons;
        int pages;
    } cases[] = {
        {"a missing file", [&](ExamResults&) { QFile::remove(Path("ws/EXM.001")); },
         {SnapshotUnreadableText(PortugueseTexts(), "EXM.001")}, 1},
        {"a file of the right size holding garbage",
         [&](ExamResults&) {
             QFile f(Path("ws/EXM.001"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             QByteArray junk(47084, '\0');
             for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) >> 3);
             f.write(junk);
         },
         {SnapshotDamagedText(PortugueseTexts(), "EXM.001")}, 1},
        {"a snapshot count below zero", [](ExamResults& r) { r.NumRegistros = -15990; },
         {SnapshotCountOutOfRangeText(PortugueseTexts(), -15990, 0)}, 0},
        {"two missing files and a count beyond 50",
         [&](ExamResults& r) {
             QFile::remove(Path("ws/EXM.000"));
             QFile::remove(Path("ws/EXM.001"));
             r.NumRegistros = 60;
         },
         {SnapshotCountOutOfRangeText(PortugueseTexts(), 60, 50)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWorkingSet(Path("ws"), {{2, 0}, {2, 0}});
        PrintJobInput in;
        in.files = *FindExamFiles(Path("ws"));
        ASSERT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
        c.damage(in.results);
        QPdfWriter writer(Path("m.pdf"));
        ReportDocument doc(writer, true);
        PageRenderer renderer(ReportSettings{}, in.header, PortugueseTexts());
        RecordingErrorDisplay errors;
        RunPrintJob(doc, renderer, in, errors, PortugueseTexts(), nullptr, kNow);
        ASSERT_EQ(errors.Errors().size(), 1) << errors.Errors().join("|").toStdString();
        EXPECT_TRUE(errors.Errors()[0].startsWith(LeftOutText(PortugueseTexts(), c.reasons)))
            << errors.Errors()[0].toStdString();
        if (c.pages > 0) {
            EXPECT_EQ(PdfPages(Path("m.pdf")), c.pages);
        }
    }
}

TEST_F(ReportPdf, EachCopyIsADocumentStartingAtPageOne) {
    WriteWorkingSet(Path("ws"), {{2, 0}, {2, 1}});
    PrintJobInput in;
    in.files = *FindExamFiles(Path("ws"));
    ASSERT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
    PageRenderer renderer(ReportSettings{}, in.header, PortugueseTexts());
    RecordingErrorDisplay errors;
    std::vector<std::unique_ptr<QPdfWriter>> writers;
    ASSERT_TRUE(PrintCopies(
        3,
        [&](int copy) {
            writers.push_back(std::make_unique<QPdfWriter>(Path("copy") + QString::number(copy) + QStringLiteral(".pdf")));
            writers.back()->setPageMargins(QMarginsF(0, 0, 0, 0));
            return std::make_unique<ReportDocument>(*writers.back(), true);
        },
        renderer, in, errors, PortugueseTexts(), nullptr, kNow));
    writers.clear();
    for (int copy = 0; copy < 3; ++copy) {
        const QString pdf = Path("copy") + QString::number(copy) + QStringLiteral(".pdf");
        ASSERT_EQ(PdfPages(pdf), 2) << copy;
        EXPECT_TRUE(PdfText(pdf, 1).simplified().endsWith(QStringLiteral("01"))) << copy;
        EXPECT_TRUE(PdfText(pdf, 2).simplified().endsWith(QStringLiteral("02"))) << copy;
    }
}

TEST_F(ReportPdf, FooterShowsTheTimeWhenPagesAreOrderedByTime) {
    auto s = FlatSnapshot(2, kPhaseRest);
    ReportSettings settings;
    settings.timeInFooter = true;
    const QString text = PdfText(RenderPdf(Path("t.pdf"), settings, FixtureHeader(kRestingEcg), {s.get()})).simplified();
    EXPECT_TRUE(text.endsWith(QStringLiteral("14:35"))) << text.toStdString();
}

TEST_F(ReportPdf, ThreeLeadInformationLineAndPaperSpeed) {
    auto s = FlatSnapshot(5, kPhaseExercise);
    const QString text = PdfText(RenderPdf(Path("i.pdf"), ReportSettings{}, FixtureHeader(kExerciseTest), {s.get()})).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("112 BPM P=140/080 03:07 2.5MPH-12.0% 25 mm/s REDE BASE"))) << text.toStdString();
    // The quarter-sheet title has no stage, heart rate or pressure.
    EXPECT_TRUE(text.contains(QStringLiteral("DURANTE ESFORÇO MV5m N D2 N V2 N 112 BPM"))) << text.toStdString();

    // D2 holds a 1 mV square wave switching every 150 samples (0.5 s): a
    // standard box shows 2.4 s at 25 mm/s (four edges) and 1.2 s at 50 mm/s (two).
    const auto edges = [&](const char* name, bool speed50) {
        auto q = FlatSnapshot(2, kPhaseRest);
        std::memcpy(q->header.Display.VelocidadePapel, speed50 ? "50" : "25", 2);
        const QImage img = Rasterize(RenderPdf(Path(name), ReportSettings{}, FixtureHeader(kRestingEcg), {q.get()}), 1, 150);
        const QRect box = Px(7900 + 30, 3900 + 500, 6000 - 60, 3000, 150);
        int count = 0;
        bool inEdge = false;
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool edge = CountPixels(img, QRect(x, box.top(), 1, box.height()), Reddish) > 30;
            if (edge && !inEdge) ++count;
            inEdge = edge;
        }
        return count;
    };
    EXPECT_EQ(edges("s25.pdf", false), 4);
    EXPECT_EQ(edges("s50.pdf", true), 2);
}

TEST_F(ReportPdf, RealEcgRegistersOfEveryKind) {
    // Snapshots from the virtual amplifier's source playing a real 12-lead
    // recording: quick 13-lead at rest, long 13-lead in exercise (two-page and
    // one-page forms), two quick 3-lead in pre-exercise, two long 3-lead in recovery.
    WriteWorkingSet(Path("TMP"), {{2, 0}, {3, 2}, {5, 1}, {5, 1}, {6, 3}, {6, 3}}, kExerciseTest, true);
    for (const bool onePage : {false, true}) {
        PrintJobInput in;
        in.files = *FindExamFiles(Path("TMP"));
        ASSERT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
        ReportSettings settings;
        settings.longOnePage = onePage;
        const QString pdf = Path(onePage ? "real1.pdf" : "real2.pdf");
        {
            QPdfWriter writer(pdf);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setResolution(600);
            ReportDocument doc(writer, true);
            PageRenderer renderer(settings, in.header, PortugueseTexts());
            RecordingErrorDisplay errors;
            EXPECT_EQ(RunPrintJob(doc, renderer, in, errors, PortugueseTexts(), nullptr, kNow), 6);
        }
        if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT"))
            QFile::copy(pdf, qEnvironmentVariable("ZORV88_REPORT_OUT") + QLatin1Char('/') + QFileInfo(pdf).fileName());
        const QStringList titles = onePage ? QStringList{"ECG DE REPOUSO", "DURANTE ESFORÇO", "PRÉ ESFORÇO", "APÓS ESFORÇO"}
                                           : QStringList{"ECG DE REPOUSO", "DURANTE ESFORÇO", "DURANTE ESFORÇO", "PRÉ ESFORÇO", "APÓS ESFORÇO"};
        ASSERT_EQ(PdfPages(pdf), titles.size()) << onePage;
        for (int p = 0; p < titles.size(); ++p)
            EXPECT_TRUE(PdfText(pdf, p + 1).contains(titles[p])) << onePage << " page " << p + 1;
        // The long register's ST values: "D=" lines on the two-page form, "%5.1f" cells on the one-page form.
        const QString longPages = PdfText(pdf, 2) + PdfText(pdf, onePage ? 2 : 3);
        EXPECT_EQ(longPages.count(QStringLiteral("D=")), onePage ? 0 : 13);
        EXPECT_TRUE(longPages.contains(QStringLiteral(" mm")) || onePage);
    }
}

// ---- continuous recording and recorded segments -----------------------------------

TEST(RecordingLeadList, EntriesAndFilesFollowTheRecordingMode) {
    ExamHeader h = FixtureHeader(kExerciseTest);
    h.Modop = 1;  // 3 leads
    EXPECT_EQ(RecordingLeadList(h, 5), (QStringList{"CM5", "D2M", "V2M"}));
    EXPECT_EQ(RecordingLeadList(h, 2), (QStringList{"MC5", "D2M", "V2M"}));
    EXPECT_EQ(RecordingLeadList(h, 0), (QStringList{"MV5", "D2M", "V2M"}));
    EXPECT_EQ(RecordingFileForEntry(h, 0), 1);
    EXPECT_EQ(RecordingFileForEntry(h, 1), 2);
    EXPECT_EQ(RecordingFileForEntry(h, 2), 8);
    h.Modop = 0;
    const QStringList all = RecordingLeadList(h, 3);
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all.front(), QStringLiteral("CS5"));
    EXPECT_EQ(all.back(), QStringLiteral("V6"));
    EXPECT_EQ(RecordingFileForEntry(h, 0), 13);
    EXPECT_EQ(RecordingFileForEntry(h, 1), 1);
    EXPECT_EQ(RecordingFileForEntry(h, 12), 12);
    h = FixtureHeader(kRestingEcg);
    h.Modop = 1;  // 3-lead mode applies to exercise tests only
    EXPECT_EQ(RecordingLeadList(h, 0).size(), 13);
}

TEST_F(ReportPdf, RecordingPageAndSegments) {
    WriteWorkingSet(Path("TMP"), {{2, 0}});
    // 60 s of the 13th lead: two rows of 30 s.
    {
        QFile f(Path("TMP/GRAVA.D13"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::vector<std::int16_t> rec(18000);
        for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<std::int16_t>(700 * std::sin(i * 2 * M_PI / 300));
        f.write(reinterpret_cast<const char*>(rec.data()), qint64(rec.size() * 2));
    }
    auto seg = std::make_unique<SegmentData>();
    const char* names[13] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ", " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 ", "MV5m"};
    for (int k = 0; k < 13; ++k) {
        std::memcpy(seg->header.NomesDeriv[k], names[k], 4);
        seg->header.Ganho[k] = 2;
        for (int i = 0; i < kSegmentSamples; ++i) seg->samples[k][i] = static_cast<std::int16_t>((i / 150) % 2 ? 500 : 0);
    }
    seg->header.Minuto = 4;
    seg->header.Segundo = 7;
    ASSERT_TRUE(WriteSegment(Path("TMP/04_07.RGA"), *seg));
    seg->header.Minuto = 9;
    seg->header.Segundo = 30;
    ASSERT_TRUE(WriteSegment(Path("TMP/09_30.RGA"), *seg));

    const auto run = [&](const char* name, RecordingErrorDisplay& errors) {
        PrintJobInput in;
        in.files = *FindExamFiles(Path("TMP"));
        EXPECT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
        const QString pdf = Path(name);
        QPdfWriter writer(pdf);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        ReportDocument doc(writer, true);
        PageRenderer renderer(ReportSettings{}, in.header, PortugueseTexts());
        StandardSectionPages pages(in.files, in.header, 0, 0, errors, PortugueseTexts());
        RunPrintJob(doc, renderer, in, errors, PortugueseTexts(), &pages, kNow);
        return pdf;
    };
    RecordingErrorDisplay errors;
    const QString pdf = run("rec.pdf", errors);
    if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT")) QFile::copy(pdf, qEnvironmentVariable("ZORV88_REPORT_OUT") + QStringLiteral("/rec.pdf"));
    EXPECT_TRUE(errors.Errors().isEmpty());
    ASSERT_EQ(PdfPages(pdf), 4);  // register, recording, two segments
    const QString rec = PdfText(pdf, 2).simplified();
    EXPECT_TRUE(rec.contains(QStringLiteral("Derivação:MV5m Sensibilidade:N/4 Velocidade:6.25 mm/s"))) << rec.toStdString();
    EXPECT_TRUE(PdfText(pdf, 3).contains(QStringLiteral("04:07 25 mm/s"))) << PdfText(pdf, 3).toStdString();
    EXPECT_TRUE(PdfText(pdf, 4).contains(QStringLiteral("09:30 25 mm/s")));
    // Two rows of the 44 hold the trace; the recording ends there.
    const QImage img = Rasterize(pdf, 2, 100);
    const double pitch = 23500.0 / 44, top = 800 + 2000 + 500;
    const auto rowInk = [&](int row) { return CountPixels(img, Px(1500, top + pitch * row + 60, 18600, pitch - 120, 100), Dark); };
    EXPECT_GT(rowInk(0), 200);
    EXPECT_GT(rowInk(1), 200);
    EXPECT_EQ(rowInk(2), 0);
    EXPECT_EQ(rowInk(30), 0);

    // A recording cut inside a sample prints its whole samples and says the
    // odd byte was left out, once.
    {
        QFile f(Path("TMP/GRAVA.D13"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x", 1);
    }
    RecordingErrorDisplay odd;
    EXPECT_EQ(PdfPages(run("odd.pdf", odd)), 4);
    EXPECT_EQ(odd.Errors(), QStringList{LeftOutText(PortugueseTexts(), {RecordingOddLengthText(PortugueseTexts(), "GRAVA.D13")})});

    // Without the recording file: UiText 36, and the segments still print.
    QFile::remove(Path("TMP/GRAVA.D13"));
    RecordingErrorDisplay missing;
    const QString pdf2 = run("norec.pdf", missing);
    ASSERT_EQ(missing.Errors().size(), 1);
    EXPECT_EQ(missing.Errors()[0], PortugueseTexts().Text(36));
    EXPECT_EQ(PdfPages(pdf2), 3);
}

TEST_F(ReportPdf, RecordingPrintoutsShareTheSheetState) {
    auto seg = std::make_unique<SegmentData>();
    for (int k = 0; k < 13; ++k) {
        std::memcpy(seg->header.NomesDeriv[k], "MV5m", 4);
        seg->header.Ganho[k] = 2;
        for (int i = 0; i < kSegmentSamples; ++i) seg->samples[k][i] = static_cast<std::int16_t>((i / 150) % 2 ? 500 : 0);
    }
    seg->header.Minuto = 12;
    seg->header.Segundo = 5;
    PageRenderer renderer(ReportSettings{}, FixtureHeader(kExerciseTest), PortugueseTexts());
    QStringList docs;
    const auto open = [&] {
        docs << Path("doc") + QString::number(docs.size()) + QStringLiteral(".pdf");
        auto writer = std::make_unique<QPdfWriter>(docs.back());
        writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        return std::make_unique<ReportDocument>(std::move(writer), true);
    };
    {
        SegmentPrinter printer(renderer, open);
        // Five strips fill a sheet; only the fifth completes it.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(printer.PrintStrip(seg->samples[1], 1, QStringLiteral(" D2 "), 2, 12, i), i == 4) << i;
        EXPECT_FALSE(printer.Pending());
        // A half-sheet segment, then a second one: one sheet.
        EXPECT_FALSE(printer.PrintSegmentHalf(*seg, false));
        EXPECT_TRUE(printer.PrintSegmentHalf(*seg, false));
        // A strip, then a 13-lead segment: the strip's sheet is ended first.
        EXPECT_FALSE(printer.PrintStrip(seg->samples[1], 1, QStringLiteral(" D2 "), 4, 1, 2));
        printer.PrintSegment13(*seg);
        // A strip left pending is printed when the printer goes away.
        EXPECT_FALSE(printer.PrintStrip(seg->samples[1], 1, QStringLiteral(" D2 "), 1, 3, 4));
    }
    ASSERT_EQ(docs.size(), 5);
    for (const QString& d : docs) EXPECT_EQ(PdfPages(d), 1) << d.toStdString();
    const QString strips = PdfText(docs[0]).simplified();
    EXPECT_EQ(strips.count(QStringLiteral("25 mm/s")), 5);
    EXPECT_TRUE(strips.contains(QStringLiteral("D2 N 12:04 25 mm/s"))) << strips.toStdString();
    EXPECT_EQ(PdfText(docs[1]).count(QStringLiteral("12:05 25 mm/s")), 2);
    EXPECT_TRUE(PdfText(docs[2]).simplified().contains(QStringLiteral("D2 N/2 01:02 25 mm/s")));
    EXPECT_TRUE(PdfText(docs[3]).simplified().contains(QStringLiteral("12:05 25 mm/s")));
    EXPECT_TRUE(PdfText(docs[4]).simplified().contains(QStringLiteral("D2 2N 03:04 25 mm/s")));
}

// ---- zorv88-tool print ----------------------------------------------------------

QString Tool() { return QStringLiteral(ZORV_BINARY_DIR "/tools/zorv88-tool/zorv88-tool"); }

TEST_F(ReportPdf, ToolPrintsAWorkingSetOrSaysThereIsNoExam) {
    QProcess p;
    p.start(Tool(), {QStringLiteral("print"), dir_.path(), QStringLiteral("--pdf"), Path("none.pdf")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("holds no exam")));
    EXPECT_FALSE(QFile::exists(Path("none.pdf")));

    WriteWorkingSet(Path("TMP"), {{2, 0}, {5, 1}, {5, 1}, {3, 2}});
    int code = -1;
    RunProgram(Tool(), {QStringLiteral("print"), Path("TMP"), QStringLiteral("--pdf"), Path("all.pdf")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PdfPages(Path("all.pdf")), 1 + 1 + 2);
    RunProgram(Tool(), {QStringLiteral("print"), Path("TMP"), QStringLiteral("--sections"), QStringLiteral("pre"),
                        QStringLiteral("--pdf"), Path("pre.pdf")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PdfPages(Path("pre.pdf")), 1);
    RunProgram(Tool(), {QStringLiteral("print"), Path("TMP"), QStringLiteral("--snapshot"), QStringLiteral("0"),
                        QStringLiteral("--pdf"), Path("one.pdf")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PdfPages(Path("one.pdf")), 1);
    EXPECT_TRUE(PdfText(Path("one.pdf")).contains(QStringLiteral("ECG DE REPOUSO")));
    RunProgram(Tool(), {QStringLiteral("print"), Path("TMP"), QStringLiteral("--snapshot"), QStringLiteral("9"),
                        QStringLiteral("--pdf"), Path("nine.pdf")}, &code);
    EXPECT_EQ(code, 1);
}

// A snapshot or segment file of the wrong size is refused whole: the buffers
// keep what they held (the page is then drawn from them, after UiText 291).
TEST(ReportFiles, WrongSizedSnapshotsAndSegmentsAreNotHalfRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto snapshot = std::make_unique<SnapshotData>();
    snapshot->samples[0][0] = 1234;
    const QString good = dir.filePath(QStringLiteral("EXM.001"));
    ASSERT_TRUE(WriteSnapshot(good, *snapshot));
    EXPECT_EQ(QFileInfo(good).size(), static_cast<qint64>(sizeof(SnapshotData)));
    for (const qint64 size : {qint64{0}, qint64{100}, static_cast<qint64>(sizeof(SnapshotData)) - 1}) {
        QFile f(dir.filePath(QStringLiteral("EXM.002")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, '\x7f'));
        f.close();
        auto buffers = std::make_unique<SnapshotData>();
        buffers->samples[0][0] = 55;
        EXPECT_FALSE(LoadSnapshot(f.fileName(), *buffers)) << size;
        EXPECT_EQ(buffers->samples[0][0], 55) << "untouched after a " << size << "-byte file";
    }
    auto back = std::make_unique<SnapshotData>();
    ASSERT_TRUE(LoadSnapshot(good, *back));
    EXPECT_EQ(back->samples[0][0], 1234);
    auto segment = std::make_unique<SegmentData>();
    QFile shortSegment(dir.filePath(QStringLiteral("1.RGA")));
    ASSERT_TRUE(shortSegment.open(QIODevice::WriteOnly));
    shortSegment.write(QByteArray(616, '\0'));
    shortSegment.close();
    EXPECT_FALSE(LoadSegment(shortSegment.fileName(), *segment));
}

}  // namespace
}  // namespace zorv::report
