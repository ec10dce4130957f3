/*
 * Wires the trend table and the register viewer into the exam loop. The table is rebuilt from the
 * working set's EXM.nnn snapshots in prepareTrends, after each exam window, and each time the
 * viewer asks for the trend graphs. The viewer and the graphs window both run through the
 * context's run hook. The closures hold pointers to the context and the table, not copies.
 */
#include "app/ui/trend_steps.h"

#include <QDir>

#include "analysis/ui/register_view_window.h"
#include "app/exam_records.h"
#include "app/workstation.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "protocols/treadmill_protocols.h"
#include "report/page_renderer.h"

namespace zorv {
namespace {

// The number is zero-padded to three digits: 7 gives EXM.007, while 1234 gives EXM.1234, since the
// width does not cut longer numbers.
QString WorkingSnapshotPath(const Workstation& ws, int n) {
    return ResolveCaseInsensitive(
        QDir(ws.paths.WorkingSet()).filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0'))));
}

int RunDialog(QDialog& d, const std::function<int(QDialog&)>& run) { return run ? run(d) : d.exec(); }

}  // namespace

void BuildWorkstationTrends(Workstation& ws, TrendTable& trends) {
    BuildTrendTableFromFiles(trends, ws.results, ws.header, [&ws](int n) { return WorkingSnapshotPath(ws, n); },
                             ws.services.errors, ws.texts);
}

// Returns an empty function for any arguments; every caller tests it before use, so no measurement
// hook is installed.
std::function<MeasurementClose(int, int&)> AnalysisMeasurementWindow(Workstation&, QWidget*) { return {}; }

bool RunTrendGraphs(Workstation& ws, const TrendTable& trends, QWidget* parent,
                    const std::function<int(QDialog&)>& run) {
    TrendWindowContext tc{ws.header, ws.results, trends, ws.config.Deriv13, ws.texts, ws.services.errors, {}};
    tc.hooks.openMeasurements = AnalysisMeasurementWindow(ws, parent);
    // The measured-values page is printed by the summary pages.
    TfrmHistograma window(tc, parent);
    return RunDialog(window, run) == QDialog::Accepted;
}

void AddTrendSteps(ExamLoopSteps& steps, const ResultsStepsContext& c, TrendTable& trends) {
    const ResultsStepsContext* ctx = &c;
    TrendTable* table = &trends;
    // The context lives as long as the loop that runs these steps.
    steps.prepareTrends = [ctx, table] { BuildWorkstationTrends(ctx->ws, *table); };
    // After the exam window the table follows the snapshots it stored.
    steps.afterExamWindow = [ctx, table, before = steps.afterExamWindow] {
        if (before) before();
        BuildWorkstationTrends(ctx->ws, *table);
    };
    steps.windows[ReviewStep::RegView] = [ctx, table] {
        Workstation& ws = ctx->ws;
        RegViewContext rc{ws.header,
                          ws.results,
                          report::SettingsFromConfig(ws.config, ws.paths),
                          [&ws](int n) { return WorkingSnapshotPath(ws, n); },
                          ws.texts,
                          ws.services.errors,
                          // An exam opened for review is read-only; any exam
                          // opened from the archive offers "Imprimir".
                          ws.archive.fromArchive || ctx->setup.mode == kSetupReview,
                          ws.archive.fromArchive || ctx->setup.mode != kSetupNew,
                          {}};
        rc.settings.stageToKmh = [](const QString& label) { return StageLabelToKmh(label); };
        auto measure = AnalysisMeasurementWindow(ws, ctx->parent);
        if (measure) {
            rc.hooks.openMeasurements = [measure](int n) {
                // Each call starts from lead 12; whatever the window writes back into `lead` is
                // discarded when the call returns.
                int lead = 12;
                return measure(n, lead);
            };
        }
        // The table is rebuilt before every showing, so the graphs follow records changed in the
        // viewer.
        rc.hooks.showTrends = [ctx, table] {
            BuildWorkstationTrends(ctx->ws, *table);
            return RunTrendGraphs(ctx->ws, *table, ctx->parent, ctx->run);
        };
        // Whenever the viewer commits a change, the exam records are written out.
        rc.hooks.committed = [&ws] { SaveExamRecords(ws); };
        TfrmRegView viewer(rc, ctx->parent);
        return RunDialog(viewer, ctx->run) == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
    };
}

}  // namespace zorv
