// The page renderer, the register pages and the print job, checked through
// PDF with poppler's pdftotext, pdfinfo and pdftoppm as independent readers.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cmath>
#include <functional>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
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
    const QImage c = Rasterize(RenderPdf(Path("c.pdf"), colour, FixtureHeader(kExerciseTest), {s.get()}), 1, 75);
    ASSERT_FALSE(c.isNull());
    // D2 (second column of the first row) is red, D1 lime; the rhythm strip of the 13th lead lime.
    const QRect d1 = Px(1400, 3900, 6000, 4000, 75), d2 = Px(7900, 3900, 6000, 4000, 75);
    EXPECT_GT(CountPixels(c, d2, Red), 50);
    EXPECT_EQ(CountPixels(c, d2, Lime), 0);
    EXPECT_GT(CountPixels(c, d1, Lime), 50);
    EXPECT_EQ(CountPixels(c, d1, Red), 0);

    ReportSettings bw;
    bw.blackWhite = true;
    const QImage b = Rasterize(RenderPdf(Path("b.pdf"), bw, FixtureHeader(kExerciseTest), {s.get()}), 1, 75);
    ASSERT_FALSE(b.isNull());
    // Only the mark picture beside the version text may carry colour; the strips never do.
    EXPECT_EQ(CountPixels(b, Px(1400, 3000, 19000, 24000, 75), Coloured), 0);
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
