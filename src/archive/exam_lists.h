#pragma once
// The lists of previous and incomplete exams without widgets: the exam
// folder a table row names (confined to one folder of the exam root), the
// selection of the incomplete exams (built with the table-filter grammar,
// so a quote in a physician's name is a character), the rows as both
// windows and zorv88-tool list them, and what completing an exam and
// allowing a concluded exam to change do, step by step, through hooks the
// windows (or the headless tool) fill in.

#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/exam_archive.h"
#include "archive/table_filter.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

class PatientDatabase;
class UiTextTable;

// ---- loading -----------------------------------------------------------------

// Which files a load brings into the working set: all of them, or all but
// the continuous recording and its segments (the preview of the lists,
// which only shows the exam). LoadExamFolder(ctx, folder) loads them all.
enum class LoadFiles { All, WithoutRecordings };
LoadOutcome LoadExamFolder(ArchiveContext& ctx, const QString& folder, LoadFiles files);

// ---- the exam folder of a row ------------------------------------------------

// The host path of the folder ARQUIVO names under the exam root, or nullopt
// when ARQUIVO is not one plain folder name there (empty, a separator, ".",
// "..", a device name, an unfinished save's hidden folder): a shared table
// never makes the program load from, save into or delete in another folder.
std::optional<QString> ExamFolderOfRow(const QString& examRoot, const QString& arquivo);

// ---- the rows ------------------------------------------------------------------

// The kind as the incomplete-exams grid draws it: "ECG " (0), "OUT " (5),
// "T.E. " (any other).
QString ExamKindListText(int tipo);

struct ExamListEntry {
    std::uint32_t recno = 0;
    QString idExame;
    QString exameN;
    QString data;  // dd/mm/yy
    QString hora;
    int tipo = 0;
    QString nome;  // the patient's, looked up by IdPaciente
    QString arquivo;
    int conclusoes = 0;
    int idPaciente = 0;
};

// Live exam rows in the working index order (IdPaciente, then row) that
// pass `filter`; with `patient` only that patient's. Throws dbf::DbfError
// when a table cannot be read.
std::vector<ExamListEntry> ListExams(PatientDatabase& db, const TableFilter& filter, std::optional<int> patient);

// ---- the incomplete-exams selection --------------------------------------------

// The date box's value when left empty or untouched.
inline constexpr const char* kDefaultAfterDate = "01/01/2000";

// A date typed as dd/mm/yyyy that exists on the calendar (31/02/2020 does
// not); an empty or untouched mask is the default date.
std::optional<QDate> ParseAfterDate(const QString& text);

// The physician box takes part when it is not empty and does not begin
// with "*".
bool PhysicianBoxUsed(const QString& physician);

// "(Conclusoes = 0) AND (Data > 'dd/mm/yyyy')" and, with the physician box
// used, "AND (Indicacao = '<physician>*')", the physician quoted for the
// grammar. nullopt for an impossible date (UiText 642 is the message).
std::optional<QString> IncompleteExamsFilterText(const QString& afterDate, const QString& physician);
std::optional<TableFilter> IncompleteExamsFilter(const QString& afterDate, const QString& physician);
// The filter every incomplete-exams window opens with.
TableFilter NotConcludedFilter();

// ---- completing an exam ----------------------------------------------------------

enum class CompletionVia { Details, Standard, Text, Free };

// The report windows the completion opens (the standard report is three
// pages in a row, Cancel stepping back).
enum class ReportStep { RestingResults, StandardPage1, StandardPage2, StandardPage3, TextReport, FreeReport };
enum class StepAnswer { Ok, Cancel };
enum class ConclusionReply { Yes, No, Closed };

struct CompletionHooks {
    // Loads the exam's folder with every file (recordings included) into
    // the working set; false when it could not be loaded.
    std::function<bool()> loadAll;
    // The set-up mode of the data and results windows (1 completing, 2 review).
    std::function<void(int mode)> setMode;
    // Runs the review sequence of the exam's kind; true when its last window
    // closed with OK (the end was reached).
    std::function<bool()> runReview;
    // Opens one report window; OK or Cancel.
    std::function<StepAnswer(ReportStep)> showReport;
    // UiText 678, titled UiText 47.
    std::function<ConclusionReply()> askConclusion;
};

struct CompletionOutcome {
    bool loaded = false;
    bool completed = false;  // the window closes marking the exam completed
};

// One of "Detalhes", "Rel. Padrão", "Rel. Texto", "Rel. Livre" of the
// incomplete-exams window on the exam in `h`/`r` (the records the loader
// fills). A resting ECG goes to its results form whatever report was asked
// for; the conclusion question follows its OK as it follows the reports',
// so that a resting ECG too can leave the list.
CompletionOutcome CompleteExam(CompletionVia via, ExamHeader& h, ExamResults& r, const CompletionHooks& hooks);

// "Permitir Alteração de Exame": the question (UiText 680 title, "%s Dr%s
// %s" of UiText 199, the responsible physician and UiText 681) asked with
// `ask` (true for Yes). No changes nothing. Yes loads every file of the
// exam, opens it for completion (Conclusoes 0, mode 1), runs the review,
// and marks it completed; an other exam is concluded again; the mode goes
// back to 2.
QString AllowChangeQuestion(const UiTextTable& texts, const ExamHeader& h);
CompletionOutcome AllowExamChange(ExamHeader& h, const std::function<bool(const QString& title, const QString& text)>& ask,
                                  const UiTextTable& texts, const CompletionHooks& hooks);

// After a completion: the exam gets its key (IdExame) when it has none —
// the row's key when the row has one, else a new key written into the row
// too, so the save finds the row. Throws dbf::DbfError.
void EnsureExamKey(PatientDatabase& db, std::uint32_t recno, ExamHeader& h, const QString& hostName);

// ---- the preview -----------------------------------------------------------------

// The snapshot the preview shows first: for an exercise test that of the
// last data point among the first 31 that has one and is not a recovery
// point (with the point, to select its row); for other kinds snapshot 0.
struct PreviewChoice {
    int snapshot = -1;  // -1: none
    int dataPoint = -1;
};
PreviewChoice ChoosePreviewSnapshot(const ExamHeader& h, ExamResults& r, const QByteArray& recoveryLabel);

}  // namespace zorv
