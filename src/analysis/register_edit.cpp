/*
 * Keeps the register viewer's editing state as two heap copies of ExamResults: the working copy
 * and an undo copy. Edits, deletions and exclusions change only the working copy. Before each
 * deletion or exclusion, SaveUndo copies the point arrays, the exclusion marks, or both into the
 * undo copy, and Undo copies them back, so only one step can be undone. Commit on Yes writes
 * points and marks into the caller's record and rewrites each edited point's snapshot header
 * through a supplied writer. It then removes blank points and reloads, which resets both copies
 * and every flag. Free helpers unlink every point from its snapshot and rewrite one snapshot
 * file's header values.
 */
#include "analysis/register_edit.h"

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstring>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/record_file.h"
#include "common/ui_text.h"
#include "exam/snapshot_record.h"

Q_LOGGING_CATEGORY(zorvRegView, "zorv.analysis.regview")

namespace zorv {
namespace {

constexpr int kTableRows = 32;  // rows 1-32 show points 0-31
constexpr int kListRows = 40;   // rows 1-40 show snapshots

template <std::size_t N>
QByteArray Field(const char (&f)[N]) {
    const std::string_view b = FieldBytes(f);
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

// Clamping on reload keeps Count within the point arrays, even when the record holds a negative or
// oversized count.
int ClampCount(int n) { return std::clamp(n, 0, kMaxDataPoints); }

// The point-table fields and the marks of a record, copied as they lie.
void CopyPoints(const ExamResults& from, ExamResults& to) {
    std::memcpy(to.GrafFase, from.GrafFase, sizeof to.GrafFase);
    std::memcpy(to.GrafMin, from.GrafMin, sizeof to.GrafMin);
    std::memcpy(to.GrafSeg, from.GrafSeg, sizeof to.GrafSeg);
    std::memcpy(to.GrafFC, from.GrafFC, sizeof to.GrafFC);
    std::memcpy(to.GrafPS, from.GrafPS, sizeof to.GrafPS);
    std::memcpy(to.GrafPD, from.GrafPD, sizeof to.GrafPD);
    std::memcpy(to.GrafECG, from.GrafECG, sizeof to.GrafECG);
    std::memcpy(to.GrafAlterado, from.GrafAlterado, sizeof to.GrafAlterado);
    std::memcpy(to.GrafFase2, from.GrafFase2, sizeof to.GrafFase2);
    std::memcpy(to.GrafMin2, from.GrafMin2, sizeof to.GrafMin2);
    std::memcpy(to.GrafSeg2, from.GrafSeg2, sizeof to.GrafSeg2);
    std::memcpy(to.GrafFC2, from.GrafFC2, sizeof to.GrafFC2);
    std::memcpy(to.GrafPS2, from.GrafPS2, sizeof to.GrafPS2);
    std::memcpy(to.GrafPD2, from.GrafPD2, sizeof to.GrafPD2);
    std::memcpy(to.GrafECG2, from.GrafECG2, sizeof to.GrafECG2);
    std::memcpy(to.GrafAlterado2, from.GrafAlterado2, sizeof to.GrafAlterado2);
    // The count travels with the arrays so that a removal, and its undo, leave the count matching
    // the points.
    to.NumGraf = from.NumGraf;
}
// Only the exclusion marks are copied, which is what an exclusion-only undo needs.
void CopyMarks(const ExamResults& from, ExamResults& to) {
    std::memcpy(to.RegistroExcluido, from.RegistroExcluido, sizeof to.RegistroExcluido);
}

}  // namespace

RegisterEdit::RegisterEdit(const ExamResults& results)
    : work_(std::make_unique<ExamResults>(results)), saved_(std::make_unique<ExamResults>(results)) {
    // Reload clamps the count and makes the undo copy equal to the clamped working copy.
    Reload(results);
}

void RegisterEdit::Reload(const ExamResults& r) {
    *work_ = r;
    work_->NumGraf = static_cast<std::int16_t>(ClampCount(r.NumGraf));
    *saved_ = *work_;
    undo_ = RegisterUndo::None;
    pending_ = false;
    touched_ = false;
}

int RegisterEdit::Count() const { return work_->NumGraf; }

// The index is checked against kMaxDataPoints, not against Count, so points past the count are
// readable too. An out-of-range index returns the default point, whose link is -1.
RegisterPoint RegisterEdit::Point(int k) const {
    RegisterPoint p;
    if (k < 0 || k >= kMaxDataPoints) return p;
    DataPoint d(*work_, k);
    p.label = Field(d.Fase());
    p.min = Field(d.Min());
    p.sec = Field(d.Seg());
    p.fc = Field(d.FC());
    p.ps = Field(d.PS());
    p.pd = Field(d.PD());
    p.ecg = d.Ecg();
    p.edited = d.Alterado() == kMarkU;
    return p;
}

// Unlike Point, this checks against the working count.
int RegisterEdit::Ecg(int k) const {
    if (k < 0 || k >= Count()) return -1;
    return DataPoint(*work_, k).Ecg();
}

bool RegisterEdit::Excluded(int n) const { return IsSnapshotExcluded(*work_, n); }

std::vector<int> RegisterEdit::VisibleSnapshots(int numRegistros) const {
    std::vector<int> out;
    // The list is capped at kMaxLabelledSnapshots and comes out in ascending snapshot order.
    const int n = std::min(numRegistros, kMaxLabelledSnapshots);
    for (int s = 0; s < n; ++s)
        if (!Excluded(s)) out.push_back(s);
    return out;
}

int RegisterEdit::PointOfSnapshot(int n) const {
    if (n < 0) return -1;
    const int points = std::min(Count(), kPrimaryDataPoints);
    // Only the primary points are searched, and the first point linked to n wins.
    for (int k = 0; k < points; ++k)
        if (work_->GrafECG[k] == n) return k;
    return -1;
}

int RegisterEdit::InitialPoint(const QByteArray& recoveryLabel) const {
    int found = -1;
    // Only points 0 to 30 are scanned, and the last qualifying one is kept. For example, with
    // points 0-5, where 5 is recovery and 4 is unlinked, the result is 3.
    const int points = std::min(Count(), 31);
    for (int k = 0; k < points; ++k) {
        const QByteArray label = Field(work_->GrafFase[k]).trimmed();
        if (label == recoveryLabel.trimmed() || work_->GrafECG[k] < 0) continue;
        found = k;
    }
    return found;
}

bool RegisterEdit::TableRowSelectable(int row) const {
    if (row < 1 || row > kTableRows) return false;
    // With a count of 10, rows 1-10 and row 32 can be selected.
    return row == kTableRows || row - 1 < Count();
}

bool RegisterEdit::ListRowSelectable(int row, int numRegistros) const {
    if (row < 1 || row > kListRows) return false;
    // Builds the visible list on each call, and row 40 is always selectable.
    return row == kListRows || row - 1 < static_cast<int>(VisibleSnapshots(numRegistros).size());
}

bool RegisterEdit::Edit(int k, RegisterColumn column, const QString& text) {
    // Only points below both the count and kPrimaryDataPoints can be edited.
    if (k < 0 || k >= std::min(Count(), kPrimaryDataPoints)) return false;
    // Digits only: a letter would read as 0 in the calculations.
    if (text.size() > 3) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    DataPoint d(*work_, k);
    // FC and PS pick their own fields, and any other column value picks PD.
    char* field = column == RegisterColumn::FC ? d.FC() : column == RegisterColumn::PS ? d.PS() : d.PD();
    const QByteArray bytes = text.toLatin1();
    // Text equal to the stored bytes returns true without setting the mark or the pending flag.
    if (FieldBytes(field, 4) == std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return true;  // unchanged: nothing to mark
    SetFieldBytes(field, 4, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Edits set pending but not touched_, so edits alone do not enable cancel-all.
    d.SetAlterado(kMarkU);
    pending_ = true;
    return true;
}

void RegisterEdit::SaveUndo(RegisterUndo kind) {
    // Each save overwrites the previous one, which is why only one level of undo exists.
    if (kind == RegisterUndo::Deletion || kind == RegisterUndo::Both) CopyPoints(*work_, *saved_);
    if (kind == RegisterUndo::Exclusion || kind == RegisterUndo::Both) CopyMarks(*work_, *saved_);
    undo_ = kind;
    pending_ = true;
    touched_ = true;
}

// Zeroes the first 14 bytes of the label. Every caller follows this with RemoveBlankDataPoints.
void RegisterEdit::EmptyLabel(int k) { std::memset(DataPoint(*work_, k).Fase(), 0, 14); }

bool RegisterEdit::DeletePoint(int k) {
    if (k < 0 || k >= std::min(Count(), kPrimaryDataPoints)) return false;
    // The undo copy is taken before any change, so it holds the state before the deletion.
    SaveUndo(RegisterUndo::Deletion);
    EmptyLabel(k);
    RemoveBlankDataPoints(*work_);
    return true;
}

bool RegisterEdit::ExcludeSnapshot(int n) {
    // Excluding an already-excluded snapshot fails without touching the undo copy.
    if (n < 0 || n >= kMaxLabelledSnapshots || Excluded(n)) return false;
    SaveUndo(RegisterUndo::Exclusion);
    SetSnapshotExcluded(*work_, n, true);
    return true;
}

bool RegisterEdit::DeletePointAndSnapshot(int k) {
    if (k < 0 || k >= std::min(Count(), kPrimaryDataPoints)) return false;
    SaveUndo(RegisterUndo::Both);
    // The link is read before the label is emptied. An unlinked point (-1) excludes nothing.
    const int n = DataPoint(*work_, k).Ecg();
    if (n >= 0) SetSnapshotExcluded(*work_, n, true);
    EmptyLabel(k);
    RemoveBlankDataPoints(*work_);
    return true;
}

bool RegisterEdit::ExcludeSnapshotAndPoints(int n) {
    if (n < 0 || n >= kMaxLabelledSnapshots || Excluded(n)) return false;
    SaveUndo(RegisterUndo::Both);
    SetSnapshotExcluded(*work_, n, true);
    const int points = Count();
    for (int k = 0; k < points; ++k)
        if (DataPoint(*work_, k).Ecg() == n) EmptyLabel(k);
    RemoveBlankDataPoints(*work_);
    return true;
}

bool RegisterEdit::Undo() {
    if (undo_ == RegisterUndo::None) return false;
    // Only what this kind saved is restored. The pending and touched flags stay set, so the commit
    // question is still asked.
    if (undo_ == RegisterUndo::Deletion || undo_ == RegisterUndo::Both) CopyPoints(*saved_, *work_);
    if (undo_ == RegisterUndo::Exclusion || undo_ == RegisterUndo::Both) CopyMarks(*saved_, *work_);
    undo_ = RegisterUndo::None;
    return true;
}

void RegisterEdit::CancelAll(const ExamResults& results) { Reload(results); }

CommitOutcome RegisterEdit::Commit(CommitAnswer answer, ExamResults& results, const SnapshotValuesWriter& rewrite,
                                   const std::function<QString(int)>& fileName, ErrorDisplay& errors,
                                   const UiTextTable& texts, std::vector<int>* rewritten) {
    // Without pending changes, the answer is ignored.
    if (!pending_) return CommitOutcome::NothingPending;
    if (answer == CommitAnswer::Cancel) return CommitOutcome::Stay;
    if (answer == CommitAnswer::No) {
        Reload(results);
        return CommitOutcome::Discarded;
    }
    // The record takes the points and marks before any snapshot is rewritten, so a writer failure
    // does not stop the commit.
    CopyPoints(*work_, results);
    CopyMarks(*work_, results);
    // Each edited point's snapshot carries the corrected values in its
    // header; the edited mark stays, so its print says they were corrected.
    for (int k = 0; k < Count(); ++k) {
        DataPoint d(*work_, k);
        const int n = d.Ecg();
        if (d.Alterado() != kMarkU || n < 0) continue;
        // An empty writer counts as a failure and shows the error. Only the snapshots rewritten
        // successfully are reported in `rewritten`.
        if (rewrite && rewrite(n, Field(d.FC()), Field(d.PS()), Field(d.PD()))) {
            if (rewritten) rewritten->push_back(n);
            continue;
        }
        const QString name = fileName ? fileName(n) : QString::number(n);
        qCWarning(zorvRegView) << "snapshot" << n << "not rewritten with the corrected values";
        // The message is UI text 291 followed by at most 16 characters of the file name.
        errors.ShowErrorMessage(texts.Text(291) + name.left(16));
    }
    RemoveBlankDataPoints(results);
    // Reloading after the removal resets the undo copy, the undo kind and both flags.
    Reload(results);
    return CommitOutcome::Committed;
}

void UnlinkDataPoints(ExamResults& results) {
    // Only the primary points lose their link.
    for (int k = 0; k < kPrimaryDataPoints; ++k) results.GrafECG[k] = -1;
}

bool RewriteSnapshotValues(const QString& path, const QByteArray& fc, const QByteArray& ps, const QByteArray& pd) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = f.readAll();
    f.close();
    // A file shorter than a whole snapshot is rejected before anything is written.
    if (bytes.size() < kSnapshotFileSize) return false;
    // Each value fills a zeroed 4-byte field, which is placed at that field's offset in
    // SnapshotRecord within the file's bytes.
    auto put = [&bytes](std::size_t offset, const QByteArray& text) {
        char field[4] = {};
        SetFieldBytes(field, sizeof field, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        std::memcpy(bytes.data() + offset, field, sizeof field);
    };
    put(offsetof(SnapshotRecord, FC), fc);
    put(offsetof(SnapshotRecord, PS), ps);
    put(offsetof(SnapshotRecord, PD), pd);
    // The change reaches disk only through this single write of the whole buffer.
    return WriteFileAtomically(path, bytes);
}

QString CommitQuestionCaption() { return QStringLiteral("Excluir Registro"); }
QString CommitQuestionText() { return QStringLiteral("Confirma a exclusão/edição dos registros?"); }

}  // namespace zorv
