// exams incomplete DBDIR [--after dd/mm/yyyy] [--indicacao TEXT] and exams
// previous DBDIR --patient ID: the rows the incomplete-exams and the
// previous-exams windows list, one JSON object a line.
//
// exam complete FOLDER --db DBDIR --start-dir DIR --via details|text|standard|free
// --conclude yes|no and exam edit FOLDER --db DBDIR --start-dir DIR: the
// incomplete-exams window's buttons and the previous-exams window's
// "Permitir Alteração de Exame" headless. The exam's folder is loaded with
// every file, the review windows are answered with OK (the data windows and
// results forms through their rules; windows not built are passed over, as
// in the exam loops), the conclusion question is answered as given, and the
// exam is saved. Prints one line:
//   {"folder", "conclusoes", "saved", "files_before", "files_after",
//    "recordings_before", "recordings_after"}

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/dbf/dbf_table.h"
#include "archive/exam_lists.h"
#include "archive/patient_db.h"
#include "archive/review_sequence.h"
#include "headless_windows.h"
#include "results_headless.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// Every argument error of `exams incomplete` and `exams previous` ends here, so a bad command line
// always exits with 2 after printing both usage lines.
int ListUsage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool exams incomplete DBDIR [--after dd/mm/yyyy] [--indicacao TEXT]\n"
                 "zorv88-tool exams previous DBDIR --patient ID\n");
    return 2;
}

// Builds one output line per listed row: strings go through JsonString and numbers are written
// bare, and the kind appears twice, as the raw TIPO number and as its list text under "tipo".
std::string EntryJson(const ExamListEntry& e) {
    return "{\"IdExame\": " + JsonString(e.idExame) + ", \"EXAME_N\": " + JsonString(e.exameN) +
           ", \"DATA\": " + JsonString(e.data) + ", \"HORA\": " + JsonString(e.hora) +
           ", \"TIPO\": " + std::to_string(e.tipo) + ", \"tipo\": " + JsonString(ExamKindListText(e.tipo)) +
           ", \"Nome\": " + JsonString(e.nome) + ", \"ARQUIVO\": " + JsonString(e.arquivo) +
           ", \"CONCLUSOES\": " + std::to_string(e.conclusoes) + "}";
}

// The table's presence is checked first so a folder without a patient table gets its own message
// instead of a DbfError; either failure prints to `err` and returns false, which both callers turn
// into exit code 1.
bool OpenTables(PatientDatabase& db, const char* command, std::FILE* err) {
    if (!db.TableExists()) {
        std::fprintf(err, "zorv88-tool %s: no patient table in %s\n", command, db.Folder().toUtf8().constData());
        return false;
    }
    try {
        // Read only: a damaged index is not repaired from here.
        db.Open(false);
    } catch (const dbf::DbfError& e) {
        std::fprintf(err, "zorv88-tool %s: the tables cannot be read: %s\n", command, e.what());
        return false;
    }
    return true;
}

struct FolderCounts {
    int files = 0;
    int recordings = 0;
};
// Counts the regular files of the folder, hidden ones included and subfolders left out, and, among
// them, those whose suffix is GCA in any case: a folder holding A.GCA, b.gca and EXAME.DAT gives
// files 3, recordings 2.
FolderCounts CountFolder(const QString& folder) {
    FolderCounts c;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        ++c.files;
        if (f.suffix().compare(QLatin1String("GCA"), Qt::CaseInsensitive) == 0) ++c.recordings;
    }
    return c;
}

// The review of the loaded exam, headless: data windows and results forms
// pressed through their rules, the others passed over in the direction the
// review was going. True when its last window closed with OK.
bool RunHeadlessReview(Workstation& ws, ExamSetupState& state, std::FILE* err) {
    // No --field values are given, so each data window keeps the fields it shows on opening; the
    // protocol is the one the loaded header names.
    HeadlessWindows windows{ws, state, {}, FieldText(ws.header.Protocolo), err};
    ExamLoopSteps steps;
    // Only these four review steps get a window; any other step the review reaches is not in the
    // map and is passed over.
    for (ReviewStep s : {ReviewStep::DadosPaciente, ReviewStep::DadosEx1, ReviewStep::DadosEx2, ReviewStep::Outros})
        steps.windows[s] = [&windows, s] { return windows.Press(s); };
    ResultsProposalMemo proposals;
    // A review has no exercise, so the results steps are given an empty ExerciseEnd.
    const ExerciseEnd noExercise;
    AddHeadlessResultsSteps(steps, HeadlessResultsContext{ws, windows.fields, noExercise, proposals, windows.failed,
                                                          err, state.mode});
    // Holds the answer of the last window actually pressed; a step without a window leaves it as
    // it was, so the review keeps moving in the same direction.
    bool forward = true;
    RunReview({ws.header.Tipo, ws.results.NumRegistros, ws.results.NumGraf}, [&](const ReviewTransition& t) {
        if (const auto w = steps.windows.find(t.next); w != steps.windows.end()) forward = w->second() == StepResult::Ok;
        return forward;
    });
    // The review counts as done only when the last pressed window answered OK and no window
    // refused, since a refusal sets `failed`.
    return forward && !windows.failed;
}

// Shared by `exam complete` and `exam edit`; a bad command line exits with 2.
int CompletionUsage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool exam complete FOLDER --db DBDIR --start-dir DIR --via details|text|standard|free "
                 "--conclude yes|no\n"
                 "zorv88-tool exam edit FOLDER --db DBDIR --start-dir DIR\n");
    return 2;
}

}  // namespace

// args[0] chooses the list and args[1] is DBDIR; from index 2 on the arguments must come in
// option/value pairs.
int RunExams(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 2 || (args[0] != "incomplete" && args[0] != "previous")) return ListUsage(err);
    const bool incomplete = args[0] == "incomplete";
    QString after = QString::fromLatin1(kDefaultAfterDate), physician;
    std::optional<int> patient;
    for (std::size_t i = 2; i < args.size(); ++i) {
        // An option at the end with no value after it is a usage error.
        if (i + 1 >= args.size()) return ListUsage(err);
        const std::string& v = args[++i];
        // Each option is accepted only by its own list: --after or --indicacao given to
        // `previous`, or --patient given to `incomplete`, falls through to the usage.
        if (incomplete && args[i - 1] == "--after") after = QString::fromStdString(v);
        else if (incomplete && args[i - 1] == "--indicacao") physician = QString::fromStdString(v);
        else if (!incomplete && args[i - 1] == "--patient") {
            char* end = nullptr;
            const long id = std::strtol(v.c_str(), &end, 10);
            // `end` must reach the end of the text, so "12x" is refused, and "-3" fails the range
            // check.
            if (v.empty() || *end || id < 0 || id > INT32_MAX) return ListUsage(err);
            patient = static_cast<int>(id);
        } else {
            return ListUsage(err);
        }
    }
    // The previous-exams list needs a patient; its filter is left default and the patient id
    // selects the rows.
    if (!incomplete && !patient) return ListUsage(err);
    TableFilter filter;
    if (incomplete) {
        // An empty result means the date or the physician text cannot be used; the message is text
        // 642 of the Portuguese texts, and the exit code is 2, as for bad arguments.
        const auto f = IncompleteExamsFilter(after, physician);
        if (!f) {
            std::fprintf(err, "zorv88-tool exams incomplete: %s\n", PortugueseTexts().Text(642).toUtf8().constData());
            return 2;
        }
        filter = *f;
    }
    PatientDatabase db(QFileInfo(QString::fromStdString(args[1])).absoluteFilePath());
    if (!OpenTables(db, "exams", err)) return 1;
    try {
        // A read error can occur partway through the list: rows already printed stay on `out`, and
        // the exit code is 1.
        for (const ExamListEntry& e : ListExams(db, filter, patient)) std::fprintf(out, "%s\n", EntryJson(e).c_str());
    } catch (const dbf::DbfError& e) {
        std::fprintf(err, "zorv88-tool exams: %s\n", e.what());
        return 1;
    }
    return 0;
}

int RunExamCompletion(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const bool edit = args[0] == "edit";
    std::string folderArg, dbDir, startDir, via, conclude;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Any argument not starting with "--" is taken as the folder; a second one is a usage
        // error.
        if (a.rfind("--", 0) != 0) {
            if (!folderArg.empty()) return CompletionUsage(err);
            folderArg = a;
            continue;
        }
        if (i + 1 >= args.size()) return CompletionUsage(err);
        const std::string& v = args[++i];
        if (a == "--db") dbDir = v;
        else if (a == "--start-dir") startDir = v;
        else if (!edit && a == "--via") via = v;
        else if (!edit && a == "--conclude") conclude = v;
        else return CompletionUsage(err);
    }
    // For `exam edit` the via is left empty and `how` is never used, because AllowExamChange does
    // not take it.
    CompletionVia how = CompletionVia::Details;
    if (via == "details") how = CompletionVia::Details;
    else if (via == "text") how = CompletionVia::Text;
    else if (via == "standard") how = CompletionVia::Standard;
    else if (via == "free") how = CompletionVia::Free;
    else if (!edit) return CompletionUsage(err);
    if (!edit && conclude != "yes" && conclude != "no") return CompletionUsage(err);
    if (folderArg.empty() || dbDir.empty() || startDir.empty()) return CompletionUsage(err);
    const char* command = edit ? "exam edit" : "exam complete";

    // The start folder is made absolute and must exist, because the workstation's configuration is
    // loaded from it.
    const QString start = QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
    if (!QFileInfo(start).isDir()) {
        std::fprintf(err, "zorv88-tool %s: no start folder %s\n", command, startDir.c_str());
        return 1;
    }
    HeadlessWorkstation h(start);
    Workstation& ws = *h.ws;
    QDir().mkpath(ws.paths.WorkingSet());
    // Replaces the table folder that the configuration set with the one given by --db.
    ws.db.SetFolder(QFileInfo(QString::fromStdString(dbDir)).absoluteFilePath());
    if (!OpenTables(ws.db, command, err)) return 1;

    // The folder as a row of the exam table names it, inside its root.
    const QFileInfo given(ws.paths.ToHost(QString::fromStdString(folderArg)));
    // The folder is named as a row of the exam table would name it: by its parent folder and its
    // own name.
    const auto folder = ExamFolderOfRow(given.absolutePath(), given.fileName());
    if (!folder || !QFileInfo(*folder).isDir()) {
        std::fprintf(err, "zorv88-tool %s: %s is not an exam folder\n", command, folderArg.c_str());
        return 1;
    }
    // Every exam row is scanned and ARQUIVO is compared with the folder name case-insensitively;
    // the last matching row wins, and a `recno` still 0 is taken as no match.
    std::uint32_t recno = 0;
    for (const ExamListEntry& e : ListExams(ws.db, {}, std::nullopt))
        if (e.arquivo.compare(given.fileName(), Qt::CaseInsensitive) == 0) {
            recno = e.recno;
            ws.currentPatient = e.idPaciente;
        }
    if (recno == 0) {
        std::fprintf(err, "zorv88-tool %s: no exam row of %s names %s\n", command,
                     ws.db.Folder().toUtf8().constData(), given.fileName().toUtf8().constData());
        return 1;
    }

    // The counts taken before and after the save show in the output what saving changed in the
    // folder.
    const FolderCounts before = CountFolder(*folder);
    ExamSetupState state;
    // The review starts in review mode; the completion flow may switch it through `setMode` before
    // `runReview` reads it.
    state.mode = kSetupReview;
    CompletionHooks hooks;
    hooks.loadAll = [&] { return LoadExamCommand(ws, *folder).loaded; };
    hooks.setMode = [&](int mode) { state.mode = mode; };
    hooks.runReview = [&] { return RunHeadlessReview(ws, state, err); };
    hooks.showReport = [&](ReportStep step) {
        // The resting results form is pressed through its rules; the report
        // windows are passed over.
        if (step != ReportStep::RestingResults) return StepAnswer::Ok;
        // PressRestingResults returning 0 means the form passed its rules; anything else cancels
        // that step.
        return PressRestingResults(ws.header, ws.results, {}, false) == 0 ? StepAnswer::Ok : StepAnswer::Cancel;
    };
    hooks.askConclusion = [&] { return conclude == "yes" ? ConclusionReply::Yes : ConclusionReply::No; };

    // For `exam edit` the check callback accepts any pair of texts, so the change is always
    // allowed.
    const CompletionOutcome done =
        edit ? AllowExamChange(ws.header, [](const QString&, const QString&) { return true; }, ws.texts, hooks)
             : CompleteExam(how, ws.header, ws.results, hooks);
    bool saved = false;
    // A failure to write the exam key is reported but does not stop the save.
    if (done.completed) {
        try {
            EnsureExamKey(ws.db, recno, ws.header, ExamKeyHostName(ws));
        } catch (const dbf::DbfError& e) {
            std::fprintf(err, "zorv88-tool %s: the exam key could not be written: %s\n", command, e.what());
        }
        const SaveOutcome o = SaveExamCommand(ws);
        // Counts as saved only when the save succeeded and none of its copies failed.
        saved = o == SaveOutcome::Saved && ws.archive.lastSaveCopyFailures == 0;
    } else {
        // `loaded` tells whether the folder failed to load or the loaded exam was not completed.
        std::fprintf(err, "zorv88-tool %s: the exam was not %s\n", command, done.loaded ? "completed" : "loaded");
    }
    // Counted even when nothing was saved, so the output line is printed in every case that gets
    // this far.
    const FolderCounts after = CountFolder(*folder);
    std::fprintf(out,
                 "{\"folder\": %s, \"conclusoes\": %d, \"saved\": %s, \"files_before\": %d, \"files_after\": %d, "
                 "\"recordings_before\": %d, \"recordings_after\": %d}\n",
                 JsonString(*folder).c_str(), static_cast<int>(ws.header.Conclusoes), saved ? "true" : "false",
                 before.files, after.files, before.recordings, after.recordings);
    // The exit code follows `saved`: 0 only when the exam was saved without copy failures.
    return saved ? 0 : 1;
}

}  // namespace zorv::tool
