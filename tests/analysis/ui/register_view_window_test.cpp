// TfrmHistograma and TfrmRegView on the offscreen platform: the trend
// menu's items and the measurement hook's three results; the register
// viewer's table, list, drawings, deletions with the commit question, the
// digit-only table edits, review mode and other exam kinds. With
// ZORV88_SHOTS set the windows are saved there; with ZORV88_SHOTS_EXAM
// (an exam folder or working set) as well, they show that exam.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <memory>

#include "analysis/register_drawings.h"
#include "analysis/ui/register_view_window.h"
#include "analysis/ui/trend_window.h"
#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
#include "unpacked.h"

namespace zorv {
namespace {

using test::Unpacked;

// Every window in this file gets the Portuguese table, so the expected captions and error texts
// are checked against entries of the same table, e.g. T().Text(303).
const UiTextTable& T() { return PortugueseTexts(); }

// Does nothing unless ZORV88_SHOTS is set, so tests that call it pass without the variable. The
// grab is saved as `<ZORV88_SHOTS>/<name>.png`.
void Shot(QWidget& w, const QString& name) {
    if (!qEnvironmentVariableIsSet("ZORV88_SHOTS")) return;
    w.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// An exercise test of `points` points, each linked to its own snapshot
// file written in `dir`; the snapshots carry a beat every 0.8 s.
struct Exam {
    // The snapshot files written by the constructor live here and are deleted along with the Exam.
    QTemporaryDir dir;
    ExamHeader header{};
    std::unique_ptr<ExamResults> results = std::make_unique<ExamResults>();
    // Three-digit zero-padded suffix, e.g. Path(7) gives EXM.007 inside dir. Context and the
    // screenshot test pass this lambda to the windows as the snapshot path of point n.
    QString Path(int n) const { return dir.filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0'))); }

    explicit Exam(int points, int kind = kExerciseTest) {
        header.Tipo = static_cast<std::uint8_t>(kind);
        // The whole results record is zeroed before filling. Then all 33 GrafECG slots get -1, the
        // value other tests use for a point with no snapshot (see e.results->GrafECG[2] = -1
        // below), before each built point is linked with d.SetEcg(k).
        std::memset(results.get(), 0, sizeof *results);
        for (int k = 0; k < 33; ++k) results->GrafECG[k] = -1;
        for (int k = 0; k < points; ++k) {
            DataPoint d(*results, k);
            // Point 0 is phase 1 (text 294), the last two points are phase 3 (text 293), and all
            // others are phase 2 with the stage label. With 8 points: 0 → 1, 1-5 → 2, 6-7 → 3.
            const int phase = k == 0 ? 1 : k < points - 2 ? 2 : 3;
            SetFieldText(d.Fase(), phase == 1 ? T().Text(294) : phase == 3 ? T().Text(293)
                                                                            : QStringLiteral("2.5MPH-12.0%"));
            // Each point is 3 minutes after the last, and its rate and systolic pressure rise with
            // k. For k = 4: Min "12", FC "112", PS "140"; PD is always "80".
            SetFieldBytes(d.Min(), QStringLiteral("%1").arg(3 * k, 2, 10, QLatin1Char('0')).toStdString());
            SetFieldBytes(d.Seg(), "00");
            SetFieldBytes(d.FC(), std::to_string(80 + 8 * k));
            SetFieldBytes(d.PS(), std::to_string(120 + 5 * k));
            SetFieldBytes(d.PD(), "80");
            d.SetEcg(k);
            // The register label is "<stage> - MM:00". Recovery points use text 293 in place of
            // the stage, e.g. for k = 6 of 8 the label is text 293 followed by " - 18:00".
            SetFieldText(results->RotuloRegistro[k], QStringLiteral("%1 - %2:00").arg(
                                                         phase == 3 ? T().Text(293) : QStringLiteral("2.5MPH-12.0% "))
                                                         .arg(3 * k, 2, 10, QLatin1Char('0')));
            // One snapshot per point. Its header repeats the point's rate and minute and carries
            // the numeric phase, so phase and label agree between the table and the snapshot.
            auto s = std::make_unique<report::SnapshotData>();
            s->header.Marcador = 775;
            s->header.Fase = static_cast<std::int16_t>(phase);
            s->header.Tipo = 2;
            SetFieldBytes(s->header.FC, std::to_string(80 + 8 * k));
            SetFieldBytes(s->header.Min, QStringLiteral("%1").arg(3 * k, 2, 10, QLatin1Char('0')).toStdString());
            SetFieldBytes(s->header.Seg, "00");
            SetFieldBytes(s->header.Display.VelocidadePapel, "25");
            s->header.Display.PontoIso = 24;
            s->header.Display.PontoJ = 24;
            s->header.Display.PontoY = 24;
            for (int l = 0; l < 13; ++l) {
                SetFieldBytes(s->header.Display.NomesDeriv[l], l == 12 ? "MV5m" : "V" + std::to_string(l));
                SetFieldBytes(s->header.Display.Sensibilidade[l], " N ");
                // Valor1 falls 3 per point and rises 1 per lead. For k = 2, lead 5 it is -1.
                // Valor2 is the point number and Valor3 is 10 plus the lead.
                s->header.Valor1[l] = static_cast<std::int16_t>(-3 * k + l);
                s->header.Valor2[l] = static_cast<std::int16_t>(k);
                s->header.Valor3[l] = static_cast<std::int16_t>(10 + l);
                // 1500 samples at 300 a second make 5 s. t is the time within a 0.8-s cycle. Each
                // cycle has a 700-high narrow peak at 0.3 s and a wider 150-high bump at 0.55 s.
                for (int i = 0; i < 1500; ++i) {
                    const double t = std::fmod(i / 300.0, 0.8);
                    s->samples[l][i] = static_cast<std::int16_t>(700 * std::exp(-std::pow((t - 0.3) / 0.012, 2)) +
                                                                 150 * std::exp(-std::pow((t - 0.55) / 0.05, 2)));
                }
                // The complex is 240 samples taken from sample 30 on, i.e. 0.1 s to 0.9 s at 300 a
                // second.
                for (int i = 0; i < 240; ++i) s->header.Complexos[l][i] = s->samples[l][i + 30];
            }
            // EXPECT rather than ASSERT, because the constructor cannot return early. A failed
            // write is reported and the remaining points are still built.
            EXPECT_TRUE(report::WriteSnapshot(Path(k), *s));
        }
        // Point and register counts are both `points`. The deletion test checks NumGraf before and
        // after the commit.
        results->NumGraf = static_cast<std::int16_t>(points);
        results->NumRegistros = static_cast<std::int16_t>(points);
    }
};

// The path lambda captures the Exam by reference, so the Exam must outlive the window. Hooks start
// empty and each test fills the ones it needs.
RegViewContext Context(Exam& e, RecordingErrorDisplay& errors) {
    report::ReportSettings settings;
    return RegViewContext{e.header, *e.results, settings, [&e](int n) { return e.Path(n); }, T(), errors, false,
                          false, {}};
}

TEST(TrendWindow, MenuItemsFollowTheModeAndThePoints) {
    // With 34 points and Modop 1, only the first of five lead-triple items is enabled and 32
    // measurement items are visible.
    Exam e(34);
    TrendTable table;
    RecordingErrorDisplay errors;
    e.header.Modop = 1;
    TfrmHistograma w(TrendWindowContext{e.header, *e.results, table, 2, T(), errors, {}});
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ZORV88 - Gráficos de Valores Medidos"));
    ASSERT_EQ(w.derivItems.size(), 5);
    EXPECT_EQ(w.derivItems[0]->text(), QStringLiteral("MC5-D2M-V2M"));
    for (int k = 1; k < 5; ++k) EXPECT_FALSE(w.derivItems[k]->isEnabled());
    int visible = 0;
    for (QAction* a : w.medidasItems) visible += a->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 32);
    EXPECT_EQ(w.Image().size(), QSize(1011, 665));
}

TEST(TrendWindow, MeasurementItemsOpenTheHookOrSayWhy) {
    Exam e(6);
    // Unlinking point 2 makes measurement item 3 find no snapshot. Items are 1-based and the hook
    // receives the 0-based point, as ChooseMeasurements(5) opening point 4 shows.
    e.results->GrafECG[2] = -1;
    TrendTable table;
    RecordingErrorDisplay errors;
    MeasurementClose next = MeasurementClose::Histograms;
    int opened = -1, leadGiven = -1;
    TrendWindowContext ctx{e.header, *e.results, table, 0, T(), errors, {}};
    // The hook gets the current lead by reference and may change it. The window then redraws on
    // the triple holding the returned lead: triple 3 starts at lead 6, and lead 10 falls in triple
    // 4.
    ctx.hooks.openMeasurements = [&](int n, int& lead) {
        opened = n;
        leadGiven = lead;
        lead = 10;  // the operator moved to V5
        return next;
    };
    TfrmHistograma w(ctx);
    w.ChooseTriple(3);
    EXPECT_EQ(w.CurrentLead(), 6);
    w.ChooseMeasurements(3);  // point 2 has no snapshot
    EXPECT_EQ(opened, -1);
    ASSERT_EQ(errors.Entries().size(), 1u);
    EXPECT_EQ(errors.Entries()[0].text, T().Text(303));
    w.ChooseMeasurements(5);
    EXPECT_EQ(opened, 4);
    EXPECT_EQ(leadGiven, 6);
    EXPECT_EQ(w.CurrentTriple(), 4) << "redrawn on the triple of V5";
    // Closing the measurements with Histograms keeps the trend window open (result 0). Ok closes
    // it as Accepted.
    EXPECT_EQ(w.result(), 0);
    next = MeasurementClose::Ok;
    w.ChooseMeasurements(1);
    EXPECT_EQ(w.result(), QDialog::Accepted);

    // Without a measurement window the operator is told it is not there yet.
    RecordingErrorDisplay none;
    // The context has no hooks, so the message differs from the "no snapshot" text 303.
    TfrmHistograma bare(TrendWindowContext{e.header, *e.results, table, 0, T(), none, {}});
    bare.ChooseMeasurements(1);
    ASSERT_EQ(none.Entries().size(), 1u);
    EXPECT_NE(none.Entries()[0].text, T().Text(303));
}

TEST(RegViewWindow, DeletionThenAdvanceAsksAndWritesOnYes) {
    Exam e(8);
    RecordingErrorDisplay errors;
    RegViewContext ctx = Context(e, errors);
    // askCommit counts its calls and returns `answer`, so the same window can be tried with Cancel
    // and then Yes.
    int asked = 0;
    CommitAnswer answer = CommitAnswer::Cancel;
    ctx.hooks.askCommit = [&](const QString& caption, const QString& text) {
        EXPECT_EQ(caption, QStringLiteral("Excluir Registro"));
        EXPECT_EQ(text, QStringLiteral("Confirma a exclusão/edição dos registros?"));
        ++asked;
        return answer;
    };
    int committed = 0;
    ctx.hooks.committed = [&] { ++committed; };
    TfrmRegView w(ctx);
    EXPECT_EQ(w.size(), QSize(1344, 722));
    // The first selected row: the last point among 0-30 with a snapshot
    // that is not in recovery (points 6 and 7 are recovery).
    EXPECT_EQ(w.SelectedTableRow(), 6);
    EXPECT_EQ(w.SelectedListRow(), 6);
    EXPECT_TRUE(w.ShowingGraphs());
    EXPECT_FALSE(w.sbtUndo->isEnabled());
    w.SelectTableRow(3);
    // The deletion is held in the window's edit only: Count drops to 7 while results still has 8
    // points until the commit is answered Yes.
    w.DeleteSelectedPoint();
    EXPECT_EQ(w.Edit().Count(), 7);
    EXPECT_TRUE(w.sbtUndo->isEnabled());
    EXPECT_TRUE(w.sbtCancelarTudo->isEnabled());
    EXPECT_EQ(w.stgTabela->item(6, 0)->text(), QStringLiteral("7"));
    EXPECT_TRUE(w.stgTabela->item(7, 0)->text().isEmpty());
    w.btAvanca->click();  // Cancel: stays
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.result(), 0);
    EXPECT_EQ(Unpacked(e.results->NumGraf), 8);
    answer = CommitAnswer::Yes;
    w.btAvanca->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(committed, 1);
    // Yes writes the edit into results. The count drops to 7 and the later points move down one
    // place, which GrafECG[2] now holding 3 shows.
    EXPECT_EQ(Unpacked(e.results->NumGraf), 7);
    EXPECT_EQ(Unpacked(e.results->GrafECG[2]), 3);
}

TEST(RegViewWindow, ListSelectionDrawsThePageAndZoomsOnClick) {
    Exam e(4);
    RecordingErrorDisplay errors;
    TfrmRegView w(Context(e, errors));
    // List rows are one ahead of snapshots: row 2 shows snapshot 1. Choosing a list row also
    // selects the matching table row and switches from graphs to the page.
    w.SelectListRow(2);
    EXPECT_FALSE(w.ShowingGraphs());
    EXPECT_EQ(w.SelectedSnapshot(), 1);
    EXPECT_EQ(w.SelectedTableRow(), 2);
    EXPECT_EQ(w.DrawImage().size(), QSize(1010, 1200));
    const QImage page = w.DrawImage();
    // The enlarged view draws a different image from the page. Toggling again returns to the page.
    w.ToggleZoom();
    EXPECT_TRUE(w.Zoomed());
    EXPECT_NE(w.DrawImage(), page);
    w.ToggleZoom();
    EXPECT_FALSE(w.Zoomed());
    // Rows beyond the snapshots cannot be selected; the last row can.
    w.SelectListRow(7);
    EXPECT_EQ(w.SelectedListRow(), 2);
    w.SelectListRow(40);
    EXPECT_EQ(w.SelectedListRow(), 40);
    // An excluded snapshot leaves the list; cancelling all brings it back.
    w.SelectListRow(2);
    w.ExcludeSelectedSnapshot();
    EXPECT_EQ(w.stgRegistros->item(1, 0)->text(), QStringLiteral("3"));
    w.CancelAll();
    EXPECT_EQ(w.stgRegistros->item(1, 0)->text(), QStringLiteral("2"));
    EXPECT_TRUE(errors.Entries().empty());
}

TEST(RegViewWindow, TableEditsTakeDigitsOnlyAndReviewModeChangesNothing) {
    Exam e(5);
    RecordingErrorDisplay errors;
    {
        TfrmRegView w(Context(e, errors));
        // Text with a letter is refused, and column 2 refuses even digits. Column 3 of row 2 is
        // point 1's rate, so "150" lands in the edit as Point(1).fc and leaves it pending.
        EXPECT_FALSE(w.EditCell(2, 3, QStringLiteral("1a0")));
        EXPECT_FALSE(w.EditCell(2, 2, QStringLiteral("10")));
        EXPECT_TRUE(w.EditCell(2, 3, QStringLiteral("150")));
        EXPECT_EQ(w.Edit().Point(1).fc, "150");
        EXPECT_TRUE(w.Edit().Pending());
    }
    // The first window lives in its own block, so its edit is discarded before a review-mode
    // window opens over the same, unchanged exam.
    RegViewContext ctx = Context(e, errors);
    ctx.reviewMode = true;
    TfrmRegView w(ctx);
    EXPECT_FALSE(w.EditCell(2, 3, QStringLiteral("150")));
    w.SelectTableRow(2);
    // In review mode deletion, exclusion and cell edits are all ignored: Count stays at 5, nothing
    // is pending, and the print item is hidden.
    w.DeleteSelectedPoint();
    w.SelectListRow(1);
    w.ExcludeSelectedSnapshot();
    EXPECT_EQ(w.Edit().Count(), 5);
    EXPECT_FALSE(w.Edit().Pending());
    EXPECT_FALSE(w.miImprime->isVisible());
}

TEST(RegViewWindow, OtherExamKindsOpenWithTheTableDisabled) {
    Exam e(3, kOtherExam);
    RecordingErrorDisplay errors;
    // For kOtherExam the point table is disabled and only the list is usable. The window opens on
    // list row 1 showing a page. The first 32 GrafECG entries are then all -1.
    TfrmRegView w(Context(e, errors));
    EXPECT_FALSE(w.stgTabela->isEnabled());
    EXPECT_TRUE(w.stgRegistros->isEnabled());
    for (int k = 0; k < 32; ++k) EXPECT_EQ(Unpacked(e.results->GrafECG[k]), -1);
    EXPECT_EQ(w.SelectedListRow(), 1);
    EXPECT_FALSE(w.ShowingGraphs());
}

TEST(RegViewWindow, GraphBarsFollowTheValues) {
    struct Case {
        int point, value;
        QRect rate, systolic, diastolic;
    } cases[] = {
        {0, 100, QRect(QPoint(15, 89), QPoint(24, 149)), QRect(QPoint(14, 99), QPoint(25, 149)),
         QRect(QPoint(18, 99), QPoint(21, 149))},
        {3, 200, QRect(QPoint(75, 29), QPoint(84, 149)), QRect(QPoint(74, 49), QPoint(85, 149)),
         QRect(QPoint(78, 49), QPoint(81, 149))},
    };
    for (const Case& c : cases) {
        // Points are 20 px apart (point 0 at x 15-24, point 3 at x 75-84) and every bar ends at y
        // 149. The rate bar rises 0.6 px per unit: 100 → 60 px (top 89), 200 → 120 px (top 29).
        // Systolic and diastolic bars rise 0.5 px per unit (100 → top 99), with the diastolic
        // narrower (x 18-21 against 14-25).
        EXPECT_EQ(RateBar(c.point, c.value), c.rate);
        EXPECT_EQ(SystolicBar(c.point, c.value), c.systolic);
        EXPECT_EQ(DiastolicBar(c.point, c.value), c.diastolic);
    }
    // Three samples to a pixel: the smallest and largest of samples 1-3, 4-6 ...
    std::int16_t s[1500] = {};
    // Sample 0 is in no column. Column 0 takes the min and max of s[1..3], so -7 and 5, and column
    // 1 starts at s[4] = 9.
    s[1] = 5, s[2] = -7, s[3] = 2, s[4] = 9;
    const auto cols = DecimateStrip(s);
    EXPECT_EQ(cols[0].min, -7);
    EXPECT_EQ(cols[0].max, 5);
    EXPECT_EQ(cols[1].max, 9);
}

// Saves the windows: the trend graphs (first and V4-V6 triples), the
// register viewer with its graphs, a page and the enlarged view.
TEST(RegViewWindow, Screenshots) {
    if (!qEnvironmentVariableIsSet("ZORV88_SHOTS")) GTEST_SKIP() << "ZORV88_SHOTS not set";
    Exam e(9);
    ExamHeader& header = e.header;
    ExamResults& results = *e.results;
    std::function<QString(int)> path = [&e](int n) { return e.Path(n); };
    std::optional<report::ExamFiles> files;
    // With ZORV88_SHOTS_EXAM set, the built header and results are overwritten from that exam's
    // files, and snapshot paths come from it. A folder that is not found or does not load fails
    // the test.
    if (qEnvironmentVariableIsSet("ZORV88_SHOTS_EXAM")) {
        files = report::FindExamFiles(qEnvironmentVariable("ZORV88_SHOTS_EXAM"));
        ASSERT_TRUE(files);
        QString error;
        ASSERT_TRUE(report::LoadExamRecords(*files, header, results, &error)) << error.toStdString();
        // Captures `files` by reference. The optional is a local of this test and outlives both
        // windows.
        path = [&files](int n) { return files->SnapshotPath(n); };
    }
    RecordingErrorDisplay errors;
    TrendTable table;
    // The trend table is built from the snapshot files before the trend window opens on it.
    BuildTrendTableFromFiles(table, results, header, path, errors, T());
    TfrmHistograma trends(TrendWindowContext{header, results, table, 0, T(), errors, {}});
    trends.show();
    Shot(trends, QStringLiteral("trends-first"));
    trends.ChooseTriple(4);
    Shot(trends, QStringLiteral("trends-v4v6"));
    RegViewContext ctx{header, results, report::ReportSettings{}, path, T(), errors, false, false, {}};
    TfrmRegView w(ctx);
    w.show();
    Shot(w, QStringLiteral("regview-graphs"));
    w.SelectListRow(2);
    Shot(w, QStringLiteral("regview-page"));
    w.ToggleZoom();
    Shot(w, QStringLiteral("regview-zoom"));
    // Saves the enlarged drawing at its own size as well as the window grab.
    w.DrawImage().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/regview-zoom-image.png"));
}

}  // namespace
}  // namespace zorv
