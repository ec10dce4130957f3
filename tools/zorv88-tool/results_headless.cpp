/*
 * Runs the results forms and the calculations without windows, for `exam run` and the `results`
 * command. Each Press function builds a form's entries from the exam records, types the named
 * values over them and stores them through the same routines the windows use. The JSON functions
 * serialise the stored fields afterwards. AddHeadlessResultsSteps puts one lambda into each of the
 * loop's ResultT, Calculos and ResultR slots. The lambdas share the caller's `failed` flag and
 * proposal memo through the context's references, so those objects must outlive the steps.
 */
#include "results_headless.h"

#include <QString>

#include "analysis/calculations_form.h"
#include "app/workstation.h"
#include "common/byte_record.h"
#include "common/ui_text.h"
#include "tool_commands.h"

namespace zorv::tool {

// ---- the forms pressed headless ----------------------------------------------------

bool IsResultsEntryName(const QString& name, const QString& value, bool* valid) {
    *valid = true;
    // A scratch entry set is used only to ask SetExerciseEntry whether the value suits the entry,
    // and is then dropped.
    ExerciseResultsEntries e;
    for (const char* n : ExerciseEntryNames())
        if (name == QLatin1String(n)) {
            *valid = SetExerciseEntry(e, name, value);
            return true;
        }
    // Resting names are accepted without checking the value, so `valid` stays true for them.
    for (const char* n : RestingEntryNames())
        if (name == QLatin1String(n)) return true;
    // The name is in neither list; `valid` was already set to true above.
    return false;
}

// The form is opened before any value is typed, so `opened` gets the record holding the opening's
// proposals only.
ResultsRefusal PressExerciseResults(const ExamHeader& h, ExamResults& r, const ExerciseResultsOpening& opening,
                                    const NamedValues& values, const UiTextTable& texts, ExamResults* opened) {
    ExerciseResultsLayout layout;
    ExerciseResultsEntries e = OpenExerciseResults(h, r, opening, texts, &layout);
    if (opened) *opened = r;
    // Values are applied in the order given. SetExerciseEntry's verdict is not looked at here.
    for (const auto& [name, value] : values) SetExerciseEntry(e, name, value);
    // A value typed into an entry is held to the entry's length, as the window holds it.
    auto cut = [](QString& s, int n) { s.truncate(n); };
    // Truncation only shortens a value. If an entry allows 3 characters, "12345" becomes "123",
    // while "12" stays "12".
    cut(e.CargaMax, kLoadDigits);
    cut(e.VelMax, kSpeedChars);
    cut(e.IncMax, kGradeChars);
    cut(e.Durmin, kDurationDigits);
    cut(e.Durseg, kDurationDigits);
    cut(e.FreqMax, kRateDigits);
    cut(e.PSPre, kPressureDigits);
    cut(e.PSmaxEsf, kPressureDigits);
    cut(e.STEsf, kStChars);
    // The returned refusal's text is 0 when the entries were stored.
    return StoreExerciseResults(e, layout, r, texts);
}

// Returns the refusal text, or 0.
int PressRestingResults(ExamHeader& h, ExamResults& r, const NamedValues& values, bool reviewMode) {
    RestingResultsEntries e = RestingEntriesFromRecords(h, r);
    for (const auto& [name, value] : values) SetRestingEntry(e, name, value);
    // The entries are stored before the refusal is asked for, so the records take the typed values
    // even when a nonzero text comes back.
    StoreRestingResults(e, h, r);
    return RestingAdvanceRefusal(e, reviewMode);
}

void PressCalculations(const ExamHeader& h, ExamResults& r, ExerciseParameters& p, const UiTextTable& texts) {
    // The computation must run first, because FormValuesAfterCompute reads the `r` and `p` it has
    // just filled.
    ComputeExerciseParameters(h, r, p, texts);
    StoreFormValues(FormValuesAfterCompute(r, p), p, r);
}

namespace {

// Names of fields whose text is written into the JSON without quotes.
bool NumericField(const char* name) {
    const std::string_view n(name);
    return n == "VelMaxNum" || n == "IncMaxNum" || n == "GrupoVO2" || n == "GrupoDC" || n == "Angina" ||
           n == "HICCDig" || n == "HistDor" || n == "Diabetes" || n == "Hipercol" || n == "Fumo" || n == "Estrogeno";
}

}  // namespace

std::string ExerciseResultsJson(const ExamResults& r) {
    std::string json = "{";
    for (const char* name : ExerciseResultsFieldNames()) {
        // A separator is added only once the buffer holds more than the opening "{", that is, from
        // the second field on.
        if (json.size() > 1) json += ", ";
        const QString v = ExerciseResultsFieldText(r, name);
        json += "\"" + std::string(name) + "\": " + (NumericField(name) ? v.toStdString() : JsonString(v));
    }
    return json + "}";
}

std::string RestingResultsJson(const ExamHeader& h, const ExamResults& r) {
    const RestingResultsEntries e = RestingEntriesFromRecords(h, r);
    std::string json = "{";
    for (const char* name : RestingEntryNames()) {
        if (json.size() > 1) json += ", ";
        // Every resting entry is written as a quoted JSON string.
        json += "\"" + std::string(name) + "\": " + JsonString(RestingEntry(e, QString::fromLatin1(name)));
    }
    return json + "}";
}

// ---- the loop's steps ------------------------------------------------------------------

void AddHeadlessResultsSteps(ExamLoopSteps& steps, const HeadlessResultsContext& c) {
    // The lambdas capture this copy by value. Its reference members still point at the caller's
    // objects, so writing `ctx.failed` inside a lambda changes the caller's flag.
    const HeadlessResultsContext ctx = c;
    // Reports a refusal on `err` with the window's name and the refusal text, marks the run
    // failed, and answers Cancel.
    auto refuse = [ctx](const char* window, int text) {
        std::fprintf(ctx.err, "zorv88-tool exam run: %s refused: %s\n", window,
                     ctx.ws.texts.Text(text).toUtf8().constData());
        ctx.failed = true;
        return StepResult::Cancel;
    };
    steps.windows[ReviewStep::ResultT] = [ctx, refuse] {
        // After any earlier refusal, every later window answers Cancel without doing work.
        if (ctx.failed) return StepResult::Cancel;
        Workstation& ws = ctx.ws;
        ExerciseResultsOpening opening;
        opening.mode = ctx.mode;
        opening.speedKmh = ws.config.UnVel != 0;
        opening.threeLeadMode = ws.config.Modop == 1;
        // Live stage and time values are passed only when the exercise end was reached; otherwise
        // the opening gets none.
        opening.live = ctx.exerciseEnd.reached
                           ? std::optional<LiveExerciseValues>(LiveExerciseValues{
                                 QString::fromLatin1(ctx.exerciseEnd.stageLabel.c_str()), ctx.exerciseEnd.minutes,
                                 ctx.exerciseEnd.seconds})
                           : std::nullopt;
        // The memo is shared by every step of the run, so proposals are accepted only once per
        // run.
        opening.memo = &ctx.proposals;
        opening.readSnapshot = WorkingSetSnapshotReader(ws.paths.WorkingSet(), ws.services.errors, ws.texts);
        const ResultsRefusal r = PressExerciseResults(ws.header, ws.results, opening, ctx.fields, ws.texts);
        return r.text == 0 ? StepResult::Ok : refuse("TfrmResultT", r.text);
    };
    steps.windows[ReviewStep::Calculos] = [ctx] {
        if (ctx.failed) return StepResult::Cancel;
        // This form has no refusal path, so the step always answers Ok unless the run has already
        // failed.
        PressCalculations(ctx.ws.header, ctx.ws.results, ctx.ws.exerciseParameters, ctx.ws.texts);
        // The conclusion question is answered "No": the exam stays incomplete.
        return StepResult::Ok;
    };
    steps.windows[ReviewStep::ResultR] = [ctx, refuse] {
        if (ctx.failed) return StepResult::Cancel;
        // Review mode is the only mode passed as true; the other set-up modes are handled as
        // non-review.
        const int text = PressRestingResults(ctx.ws.header, ctx.ws.results, ctx.fields, ctx.mode == kResultsReview);
        return text == 0 ? StepResult::Ok : refuse("TfrmResultR", text);
    };
}

}  // namespace zorv::tool
