#pragma once
// The register viewer's working copy of what the exam recorded: the graph
// data points (label, time, heart rate, pressures, linked snapshot, edited
// mark), their count and the snapshot exclusion marks. The operator edits,
// deletes and excludes on this copy, with a one-step undo and a way back to
// the record; nothing reaches ExamResults until the commit question is
// answered Yes. No widgets: the viewer window binds to it, the tool drives
// it headless.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "exam/exam_results.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;

// The table's editable columns.
enum class RegisterColumn { FC = 3, PS = 4, PD = 5 };

// What the last deletion saved, so that "undo" can put it back.
enum class RegisterUndo { None = 0, Exclusion = 1, Deletion = 2, Both = 3 };

enum class CommitAnswer { Yes, No, Cancel };
enum class CommitOutcome {
    NothingPending,  // no change to confirm
    Stay,            // Cancel: the viewer stays open with its changes
    Discarded,       // No: the working copy was reloaded from the record
    Committed,       // Yes: the changes are in the record
};

// One shown point of the working copy, as texts.
struct RegisterPoint {
    QByteArray label, min, sec, fc, ps, pd;  // raw cp1252 field bytes
    int ecg = -1;
    bool edited = false;
};

// Rewrites the heart rate and pressures in the header of snapshot n; false
// when the file could not be read or written (it is then left as it was).
using SnapshotValuesWriter = std::function<bool(int snapshot, const QByteArray& fc, const QByteArray& ps,
                                                const QByteArray& pd)>;

class RegisterEdit {
  public:
    explicit RegisterEdit(const ExamResults& results);

    // ---- the working copy ----
    int Count() const;                      // working point count
    RegisterPoint Point(int k) const;       // 0 <= k < 40
    int Ecg(int k) const;                   // linked snapshot or -1
    bool Excluded(int snapshot) const;
    bool Pending() const { return pending_; }
    RegisterUndo UndoKind() const { return undo_; }
    bool CanUndo() const { return undo_ != RegisterUndo::None; }
    bool CanCancelAll() const { return touched_; }
    // The snapshots the list shows: n < NumRegistros, n <= 39, not excluded.
    std::vector<int> VisibleSnapshots(int numRegistros) const;
    // The data point (0-31) linked to snapshot n, or -1.
    int PointOfSnapshot(int snapshot) const;
    // The point first selected: the last among 0-30 that is not a recovery
    // point and has a snapshot; -1 when none.
    int InitialPoint(const QByteArray& recoveryLabel) const;

    // ---- selection rules ----
    // Table rows 1-32 show points 0-31; rows beyond the working count cannot
    // be selected except the last row (32), which parks the selection.
    bool TableRowSelectable(int row) const;
    // List rows 1-40 show the visible snapshots; rows beyond them cannot be
    // selected except the last row (40), the empty row of an unlinked point.
    bool ListRowSelectable(int row, int numRegistros) const;

    // ---- edits ----
    // Sets heart rate or a pressure of point k (0-31, below the count):
    // digits only, at most 3. Marks the point edited. False (nothing
    // changed) for anything else.
    bool Edit(int k, RegisterColumn column, const QString& text);
    // Deletes point k (saved for undo, kind 2).
    bool DeletePoint(int k);
    // Excludes snapshot n from lists and prints (kind 1).
    bool ExcludeSnapshot(int n);
    // Deletes point k and excludes its snapshot (kind 3, from the table).
    bool DeletePointAndSnapshot(int k);
    // Excludes snapshot n and deletes every point linked to it (kind 3,
    // from the list).
    bool ExcludeSnapshotAndPoints(int n);
    // Restores what the last deletion saved; one level.
    bool Undo();
    // Reloads everything from the record: all changes are dropped.
    void CancelAll(const ExamResults& results);

    // ---- commit ----
    // The answer to "Confirma a exclusão/edição dos registros?": Yes writes
    // the points, extra points, marks and count into `results`, removes
    // blank points and rewrites the header of each edited point's snapshot
    // through `rewrite` (a failure is told with UiText 291 and the file
    // name from `fileName`; the point keeps its edited mark, so the print
    // still marks the values as corrected). No reloads from `results`.
    CommitOutcome Commit(CommitAnswer answer, ExamResults& results, const SnapshotValuesWriter& rewrite,
                         const std::function<QString(int)>& fileName, ErrorDisplay& errors, const UiTextTable& texts,
                         std::vector<int>* rewritten = nullptr);

    // The working copy as a record (for drawing the graphs).
    const ExamResults& Working() const { return *work_; }

  private:
    void SaveUndo(RegisterUndo kind);
    void EmptyLabel(int k);
    void Reload(const ExamResults& r);

    std::unique_ptr<ExamResults> work_;
    std::unique_ptr<ExamResults> saved_;
    RegisterUndo undo_ = RegisterUndo::None;
    bool pending_ = false;
    bool touched_ = false;  // a deletion since the last reload
};

// For exams that are not exercise tests the viewer shows only the snapshot
// list: every point's snapshot link is dropped (points 0-31).
void UnlinkDataPoints(ExamResults& results);

// Writes heart rate and pressures into a snapshot file's header, replacing
// the file in one step; false when it cannot be read whole or written.
bool RewriteSnapshotValues(const QString& path, const QByteArray& fc, const QByteArray& ps, const QByteArray& pd);

// The caption and text of the commit question.
QString CommitQuestionCaption();
QString CommitQuestionText();

}  // namespace zorv
