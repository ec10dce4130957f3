/*
 * Registers three review steps on an ExamLoopSteps map: the exercise results, the calculations and
 * the resting-ECG results. Each closure builds its window's context from the Workstation only when
 * the step runs, shows the window through RunWindow, and maps Accepted to Ok and anything else to
 * Cancel. The closures hold a pointer to the ResultsStepsContext rather than a copy. The
 * resting-results window's print action gets a document from openReport or the default printer and
 * passes it to PrintRestingReport, which renders the working set's exam files.
 */
#include "app/ui/results_steps.h"

#include <QLoggingCategory>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include "analysis/ui/calculations_window.h"
#include "analysis/ui/exercise_results_window.h"
#include "analysis/ui/resting_results_window.h"
#include "common/ui/dialog_texts.h"
#include "app/workstation.h"
#include "common/error_display.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
#include "report/recording_pages.h"

Q_LOGGING_CATEGORY(zorvResults, "zorv.analysis.results")

namespace zorv {

// Empty when the exercise never reached an end; otherwise the stage label's bytes are read as
// Latin-1, and the minutes and seconds are passed on unchanged.
std::optional<LiveExerciseValues> LiveValuesOf(const ExerciseEnd& end) {
    if (!end.reached) return std::nullopt;
    return LiveExerciseValues{QString::fromLatin1(end.stageLabel.c_str()), end.minutes, end.seconds};
}

// When FindExamFiles finds nothing, this returns false before anything is drawn, leaving `doc` for
// the caller to end.
bool PrintRestingReport(Workstation& ws, report::ReportDocument& doc) {
    const auto files = report::FindExamFiles(ws.paths.WorkingSet());
    if (!files) return false;
    report::PrintJobInput input;
    input.files = *files;
    input.header = ws.header;
    input.results = ws.results;
    // Starts from a default PrintSections and then clears each section named below; a section not
    // named keeps its default.
    input.sections = report::PrintSections{};
    input.sections.pre = input.sections.during = input.sections.after = false;
    input.sections.recording = input.sections.results = input.sections.histograms = input.sections.graphs = false;
    input.sections.report = false;
    const report::ReportSettings settings = report::SettingsFromConfig(ws.config, ws.paths);
    report::PageRenderer renderer(settings, ws.header, ws.texts);
    report::StandardSectionPages pages(input.files, ws.header, settings.deriv13, 0, ws.services.errors, ws.texts);
    report::RunPrintJob(doc, renderer, input, ws.services.errors, ws.texts, &pages);
    return true;
}

namespace {

// The context's `run` hook, when set, replaces exec(), so tests can drive each window without a
// modal loop.
int RunWindow(const ResultsStepsContext& ctx, QDialog& dialog) { return ctx.run ? ctx.run(dialog) : dialog.exec(); }

// Returns null when the system has no default printer. Papel 1 selects Letter and any other value
// selects A4, always full-page portrait at high resolution.
std::unique_ptr<report::ReportDocument> DefaultPrinter(const Workstation& ws) {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setFullPage(true);
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setPageSize(QPageSize(ws.config.Papel == 1 ? QPageSize::Letter : QPageSize::A4));
    return std::make_unique<report::ReportDocument>(std::move(printer), true);
}

}  // namespace

void AddResultsSteps(ExamLoopSteps& steps, const ResultsStepsContext& c) {
    const ResultsStepsContext* ctx = &c;
    // The context lives as long as the loop that runs these steps.
    steps.windows[ReviewStep::ResultT] = [ctx] {
        Workstation& ws = ctx->ws;
        ExerciseResultsOpening opening;
        opening.mode = ctx->setup.mode;
        opening.speedKmh = ws.config.UnVel != 0;
        opening.threeLeadMode = ws.config.Modop == 1;
        opening.live = LiveValuesOf(ctx->exerciseEnd);
        opening.memo = &ctx->proposals;
        opening.readSnapshot = WorkingSetSnapshotReader(ws.paths.WorkingSet(), ws.services.errors, ws.texts);
        TfrmResultT form(ResultTContext{ws.header, ws.results, ws.texts, ws.services.errors, ws.services.sound, opening},
                         ctx->parent);
        return RunWindow(*ctx, form) == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
    };
    // The review flag is true only in set-up mode kSetupReview; the window also gets the host path
    // of TMP\RES.001 and the exercise parameters.
    steps.windows[ReviewStep::Calculos] = [ctx] {
        Workstation& ws = ctx->ws;
        CalculosContext cc{ws.header,
                           ws.results,
                           ws.exerciseParameters,
                           ws.texts,
                           ws.services.errors,
                           ws.services.sound,
                           ws.paths.ToHost(QStringLiteral("TMP\\RES.001")),
                           ctx->setup.mode == kSetupReview,
                           {}};
        TfrmCalculos calculos(cc, ctx->parent);
        return RunWindow(*ctx, calculos) == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
    };
    // Besides the records, the window gets the responsible-person and rhythm list models, the
    // CONCLCOM.LST favourites and the host paths of TMP\ROS.001 and TMP\RES.001.
    steps.windows[ReviewStep::ResultR] = [ctx] {
        Workstation& ws = ctx->ws;
        ResultRContext rc{ws.header,
                          ws.results,
                          ws.texts,
                          ws.services.errors,
                          ws.services.sound,
                          ws.config.ModoFrase,
                          ctx->setup.mode == kSetupReview,
                          &ws.lists.Model(ReferenceList::Responsaveis),
                          &ws.lists.Model(ReferenceList::Ritmos),
                          PhraseFavourites(ws.paths, "CONCLCOM.LST"),
                          ws.paths.ToHost(QStringLiteral("TMP\\ROS.001")),
                          ws.paths.ToHost(QStringLiteral("TMP\\RES.001")),
                          {}};
        // Conclusion phrases hold up to 425 characters.
        rc.actions.readPhrase = [&ws](const QString& id) { return ReadPhrase(ws.paths, id, 425); };
        // An openReport hook takes precedence over the default printer. With neither, a warning is
        // logged and the operator gets a message in Spanish or Portuguese, chosen by IsSpanish.
        rc.actions.printReport = [ctx] {
            Workstation& w = ctx->ws;
            std::unique_ptr<report::ReportDocument> doc = ctx->openReport ? ctx->openReport() : DefaultPrinter(w);
            if (!doc) {
                qCWarning(zorvResults) << "no printer: the resting-ECG report is not printed";
                w.services.errors.ShowErrorMessage(
                    IsSpanish(w.texts) ? QStringLiteral("Ninguna impresora disponible: el informe no se imprimió")
                                       : QStringLiteral("Nenhuma impressora disponível: o relatório não foi impresso"));
                return;
            }
            // End is called here only when nothing was printed because the working set holds no
            // exam files.
            if (!PrintRestingReport(w, *doc)) doc->End();
        };
        TfrmResultR form(rc, ctx->parent);
        return RunWindow(*ctx, form) == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
    };
}

}  // namespace zorv
