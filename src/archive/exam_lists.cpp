/*
 * Handles exam table rows without widgets. It turns a row's ARQUIVO into a path confined to one
 * folder below the exam root and reads live rows into ExamListEntry values. It builds the
 * incomplete-exams selection as filter text and then parses it with the table-filter grammar. It
 * drives the completion and change of an exam through hooks the caller supplies. CompleteExam and
 * AllowExamChange edit only the header and results in memory, and EnsureExamKey is the one
 * function here that writes into the exam table.
 */
#include "archive/exam_lists.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>

#include "archive/dbf/dbf_table.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {

namespace {
Q_LOGGING_CATEGORY(lcLists, "zorv.archive.lists")

constexpr int kModeCompleting = 1;
constexpr int kModeReview = 2;
// The preview looks at no more than this many data points.
constexpr int kPreviewPoints = 31;
}  // namespace

// ---- the exam folder of a row ------------------------------------------------

std::optional<QString> ExamFolderOfRow(const QString& examRoot, const QString& arquivo) {
    const QString name = arquivo.trimmed();
    // Refuses names IsAcceptableFileName rejects, the hidden folder names of a save in progress,
    // and any name holding a colon.
    if (!IsAcceptableFileName(name) || IsSavingFolderName(name) || name.contains(QLatin1Char(':'))) {
        qCWarning(lcLists) << "exam row names no folder of the exam root:" << arquivo;
        return std::nullopt;
    }
    // Root and result are both cleaned absolute paths, so comparing the result's parent with the
    // root catches a name that cleaning moved elsewhere: with root /x/exams, "a/.." cleans to
    // /x/exams, whose parent /x is not the root, so nullopt.
    const QString root = QDir::cleanPath(QFileInfo(examRoot).absoluteFilePath());
    const QString path = QDir::cleanPath(QDir(root).filePath(name));
    // One component below the root, nothing else.
    if (QFileInfo(path).absolutePath() != root) return std::nullopt;
    return path;
}

// ---- the rows ------------------------------------------------------------------

QString ExamKindListText(int tipo) {
    // Any value other than the resting ECG and other-exam kinds, unknown ones included, lists as
    // "T.E. ".
    if (tipo == kRestingEcg) return QStringLiteral("ECG ");
    if (tipo == kOtherExam) return QStringLiteral("OUT ");
    return QStringLiteral("T.E. ");
}

std::vector<ExamListEntry> ListExams(PatientDatabase& db, const TableFilter& filter, std::optional<int> patient) {
    std::vector<ExamListEntry> out;
    const dbf::DbfTable& t = db.Exams();
    const int fId = t.FieldIndex("IdExame"), fN = t.FieldIndex("EXAME_N"), fData = t.FieldIndex("DATA"),
              fHora = t.FieldIndex("HORA"), fTipo = t.FieldIndex("TIPO"), fArq = t.FieldIndex("ARQUIVO"),
              fConc = t.FieldIndex("CONCLUSOES"), fPac = t.FieldIndex("IdPaciente");
    const dbf::DbfTable& pt = db.Patients();
    const int fNome = pt.FieldIndex("Nome");
    const auto rows =
        SelectRows(t, fPac, filter, [&](std::uint32_t r) { return !patient || t.Integer(r, fPac) == *patient; });
    // Missing numeric fields read as 0, and a row without a valid DATA leaves data empty.
    for (const std::uint32_t r : rows) {
        ExamListEntry e;
        e.recno = r;
        e.idExame = t.Text(r, fId);
        e.exameN = t.Text(r, fN);
        if (const auto d = t.DateValue(r, fData)) e.data = FormatDate(*d, false);
        e.hora = t.Text(r, fHora);
        e.tipo = static_cast<int>(t.Integer(r, fTipo).value_or(0));
        e.arquivo = t.Text(r, fArq);
        e.conclusoes = static_cast<int>(t.Integer(r, fConc).value_or(0));
        e.idPaciente = static_cast<int>(t.Integer(r, fPac).value_or(0));
        // An IdPaciente with no patient row leaves nome empty rather than failing the list.
        if (const auto p = db.FindPatientById(e.idPaciente)) e.nome = pt.Text(*p, fNome);
        out.push_back(std::move(e));
    }
    return out;
}

// ---- the incomplete-exams selection --------------------------------------------

std::optional<QDate> ParseAfterDate(const QString& text) {
    QString t = text;
    // Spaces are removed first, so an untouched mask such as "  /  /    " becomes "//" and takes
    // the default date.
    t.remove(QLatin1Char(' '));
    if (t.isEmpty() || t == QLatin1String("//")) t = QString::fromLatin1(kDefaultAfterDate);
    const QStringList parts = t.split(QLatin1Char('/'));
    // Each part must have exactly 2, 2 and 4 characters: "1/2/2020" is refused, while "05/13/2020"
    // passes this check and then fails QDate for month 13.
    if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2 || parts[2].size() != 4) return std::nullopt;
    bool ok[3];
    const int d = parts[0].toInt(&ok[0]), m = parts[1].toInt(&ok[1]), y = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2]) return std::nullopt;
    const QDate date(y, m, d);
    if (!date.isValid()) return std::nullopt;
    return date;
}

bool PhysicianBoxUsed(const QString& physician) {
    // The '*' test looks at the untrimmed text.
    return !physician.trimmed().isEmpty() && !physician.startsWith(QLatin1Char('*'));
}

std::optional<QString> IncompleteExamsFilterText(const QString& afterDate, const QString& physician) {
    const auto date = ParseAfterDate(afterDate);
    if (!date) return std::nullopt;
    // The parsed date is written back as dd/MM/yyyy, so the filter text does not depend on how the
    // box was typed.
    QString text = QStringLiteral("(Conclusoes = 0) AND (Data > '%1')").arg(date->toString(QStringLiteral("dd/MM/yyyy")));
    if (PhysicianBoxUsed(physician)) {
        // A '*' the operator typed is a character; only the final one added
        // here makes the comparison a prefix match.
        text += QStringLiteral(" AND (Indicacao = '%1*')").arg(QuoteFilterText(physician.trimmed()));
    }
    return text;
}

std::optional<TableFilter> IncompleteExamsFilter(const QString& afterDate, const QString& physician) {
    const auto text = IncompleteExamsFilterText(afterDate, physician);
    if (!text) return std::nullopt;
    QString error;
    // Text that the grammar does not parse is logged and comes back as nullopt, the same answer as
    // an impossible date.
    auto filter = ParseTableFilter(*text, &error);
    if (!filter) qCWarning(lcLists) << "incomplete-exams selection not understood:" << error;
    return filter;
}

// Dereferences the parse result directly and relies on this fixed text always parsing.
TableFilter NotConcludedFilter() { return *ParseTableFilter(QStringLiteral("Conclusoes = 0")); }

// ---- completing an exam ----------------------------------------------------------

namespace {

// The three standard-report pages: OK forward, Cancel back; Cancel on the
// first leaves them.
StepAnswer RunStandardPages(const CompletionHooks& hooks) {
    static constexpr ReportStep kPages[] = {ReportStep::StandardPage1, ReportStep::StandardPage2,
                                            ReportStep::StandardPage3};
    int page = 0;
    while (page >= 0 && page < 3) page += hooks.showReport(kPages[page]) == StepAnswer::Ok ? 1 : -1;
    return page == 3 ? StepAnswer::Ok : StepAnswer::Cancel;
}

void Conclude(ExamHeader& h, const CompletionHooks& hooks) {
    // Without an askConclusion hook the reply counts as Closed, and Closed concludes the exam just
    // as Yes does. Only No leaves Conclusoes as it was.
    const ConclusionReply reply = hooks.askConclusion ? hooks.askConclusion() : ConclusionReply::Closed;
    if (reply != ConclusionReply::No) h.Conclusoes = 1;
}

}  // namespace

CompletionOutcome CompleteExam(CompletionVia via, ExamHeader& h, ExamResults& r, const CompletionHooks& hooks) {
    CompletionOutcome out;
    // A missing or failing loadAll returns with both flags false and nothing changed.
    if (!hooks.loadAll || !hooks.loadAll()) return out;
    out.loaded = true;
    if (hooks.setMode) hooks.setMode(kModeCompleting);
    // Details is handled before the kind check, so a resting ECG asked for through Details runs
    // the review, not its results form.
    if (via == CompletionVia::Details) {
        out.completed = hooks.runReview && hooks.runReview();
        return out;
    }
    if (h.Tipo == kRestingEcg) {
        if (hooks.showReport(ReportStep::RestingResults) != StepAnswer::Ok) return out;
        Conclude(h, hooks);
        out.completed = true;
        return out;
    }
    switch (via) {
        case CompletionVia::Standard:
            // TipoRelatorio is set before the pages run, so a cancelled standard report still
            // leaves 1 in the results.
            r.TipoRelatorio = 1;
            if (RunStandardPages(hooks) != StepAnswer::Ok) return out;
            break;
        case CompletionVia::Text:
            r.TipoRelatorio = 0;
            if (hooks.showReport(ReportStep::TextReport) != StepAnswer::Ok) return out;
            break;
        case CompletionVia::Free:
            r.TipoRelatorio = 2;
            // The free-format report asks whenever it closes.
            hooks.showReport(ReportStep::FreeReport);
            break;
        // Details returned earlier; this case is never reached.
        case CompletionVia::Details: break;
    }
    Conclude(h, hooks);
    out.completed = true;
    return out;
}

QString AllowChangeQuestion(const UiTextTable& texts, const ExamHeader& h) {
    return QStringLiteral("%1 Dr%2 %3").arg(texts.Text(199), FieldText(h.Responsavel), texts.Text(681));
}

CompletionOutcome AllowExamChange(ExamHeader& h, const std::function<bool(const QString&, const QString&)>& ask,
                                  const UiTextTable& texts, const CompletionHooks& hooks) {
    CompletionOutcome out;
    // A missing ask counts as No.
    if (!ask || !ask(texts.Text(680), AllowChangeQuestion(texts, h))) return out;
    // Editing needs the whole exam in the working set: a save after an edit
    // of the preview's load (no recordings) would have nothing to keep.
    if (!hooks.loadAll || !hooks.loadAll()) return out;
    out.loaded = true;
    h.Conclusoes = 0;
    if (hooks.setMode) hooks.setMode(kModeCompleting);
    // The review's answer is ignored: once loaded, the exam is always marked completed.
    if (hooks.runReview) hooks.runReview();
    out.completed = true;
    // An other exam is set back to concluded; any other kind keeps whatever Conclusoes the review
    // left, 0 unless it changed it.
    if (h.Tipo == kOtherExam) h.Conclusoes = 1;
    if (hooks.setMode) hooks.setMode(kModeReview);
    return out;
}

void EnsureExamKey(PatientDatabase& db, std::uint32_t recno, ExamHeader& h, const QString& hostName) {
    // A header that already has a key is left alone, and the row is not touched.
    if (!FieldText(h.IdExame).isEmpty()) return;
    dbf::DbfTable& t = db.Exams();
    // Record number 0 means there is no row, so the row cannot supply a key.
    const QString rowKey = recno ? t.Text(recno, t.FieldIndex("IdExame")) : QString();
    if (!rowKey.isEmpty()) {
        SetFieldText(h.IdExame, rowKey);
        return;
    }
    SetFieldText(h.IdExame, BuildExamId(h, hostName));
    // With no row, the new key lives only in the header.
    if (recno == 0) return;
    dbf::DbfTable::Record rec(t, recno);
    rec.SetText("IdExame", FieldText(h.IdExame));
    t.Update(recno, rec);
}

// ---- the preview -----------------------------------------------------------------

PreviewChoice ChoosePreviewSnapshot(const ExamHeader& h, ExamResults& r, const QByteArray& recoveryLabel) {
    PreviewChoice c;
    // A negative NumRegistros counts as no snapshots, so every link then fails the range test.
    const int snapshots = std::max<int>(0, r.NumRegistros);
    if (h.Tipo != kExerciseTest) {
        // Other kinds show their first snapshot; the data-point links mean
        // nothing there and are cleared in memory.
        for (int k = 0; k < kMaxDataPoints; ++k) DataPoint(r, k).SetEcg(-1);
        if (snapshots > 0) c.snapshot = 0;
        return c;
    }
    // Only the first min(NumGraf, 31) points are looked at, and a negative NumGraf looks at none.
    const int points = std::clamp<int>(r.NumGraf, 0, kPreviewPoints);
    for (int k = 0; k < points; ++k) {
        DataPoint p(r, k);
        // Fase is a fixed-size field, possibly without a terminating NUL, so its length is bounded
        // by the field size.
        const QByteArray label = QByteArray(p.Fase(), static_cast<int>(qstrnlen(p.Fase(), sizeof p.Fase()))).trimmed();
        if (p.Ecg() < 0 || p.Ecg() >= snapshots) continue;
        // A blank recovery label excludes no point.
        if (!recoveryLabel.trimmed().isEmpty() && label == recoveryLabel.trimmed()) continue;
        // Later points overwrite earlier ones, so the last qualifying point wins. With 4
        // snapshots, links 0,1,-1,2,3 and point 4 labelled recovery, the choice is snapshot 2 at
        // data point 3.
        c.snapshot = p.Ecg();
        c.dataPoint = k;
    }
    return c;
}

}  // namespace zorv
