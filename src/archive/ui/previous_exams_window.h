#pragma once
// TfrmExamesAnteriores, one patient's exams with a preview of the selected
// one, and TfrmAvisoEnc, its "Rever" / "Editar" question. The grid, the
// models and the preview live here; loading, the review and the report
// windows are the context's.

#include <QAbstractTableModel>
#include <QDialog>
#include <memory>
#include <optional>

#include "archive/exam_list_model.h"
#include "archive/ui/exam_lists_context.h"
#include "exam/snapshot_record.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTableWidget;

namespace zorv {

class ExamPreview;

// The exam table as both lists show it: EXAME_N, DATA, HORA, TIPO drawn as
// text ("ECG ", "OUT ", "T.E. ") and, for the incomplete exams, the
// patient's Nome; headers from the text table.
class ExamRowsModel final : public ExamListModel {
  public:
    ExamRowsModel(PatientDatabase& db, const UiTextTable& texts, bool withPatientName, QObject* parent = nullptr);
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The row whose record is `recno`, or -1.
    int RowOfRecno(std::uint32_t recno) const;

  private:
    PatientDatabase& db_;
    const UiTextTable& texts_;
    bool withName_;
};
// The exam grid both list windows show: whole rows, one at a time, read-only.
QTableView* MakeExamGrid(ExamRowsModel* model, QWidget* parent);


// "Deseja apenas rever ou editar este exame?" with "Rever" and "Editar".
class TfrmAvisoEnc final : public QDialog {
  public:
    enum Choice { Cancel = 0, Rever = 1, Editar = 2 };
    explicit TfrmAvisoEnc(const UiTextTable& texts, QWidget* parent = nullptr);
};

class TfrmExamesAnteriores final : public QDialog {
  public:
    TfrmExamesAnteriores(ExamListsContext& ctx, int idPaciente, const QString& patientName, QWidget* parent = nullptr);
    ~TfrmExamesAnteriores() override;

    // Selects a row (as a click would) and loads its exam.
    void SelectRow(int row);
    int CurrentRow() const;
    // The exam was completed through the window (the main window saves it).
    bool Completed() const { return completed_; }
    std::uint32_t CompletedRecno() const { return completedRecno_; }
    // The snapshot the preview shows (-1 none) and the data point selected.
    int PreviewSnapshot() const { return previewSnapshot_; }
    int SelectedPoint() const { return selectedPoint_; }
    QString LoadedFolder() const { return loadedFolder_; }
    // Commands as their buttons run them.
    void ShowPoint(int dataPoint);
    void Ecg();
    void Report();
    void Print();
    void Details(TfrmAvisoEnc::Choice choice);
    void AllowChange();
    ExamRowsModel* Model() const { return model_; }
    // Test seam: the choice of TfrmAvisoEnc (default: the dialog).
    std::function<TfrmAvisoEnc::Choice()> chooseDetails;

  protected:
    void done(int result) override;

  private:
    void RowChanged();
    void CloseView();
    void ShowExam();
    bool Ask(const QString& title, const QString& text);
    CompletionHooks Hooks();

    ExamListsContext& ctx_;
    int previousMode_;
    ExamRowsModel* model_ = nullptr;
    QTableView* grid_ = nullptr;
    ExamPreview* preview_ = nullptr;
    QTableWidget* points_ = nullptr;
    QLabel* rateGraph_ = nullptr;
    QLabel* pressureGraph_ = nullptr;
    QPlainTextEdit* conclusions_ = nullptr;
    QLabel* physician_ = nullptr;
    QMenu* popup_ = nullptr;
    std::unique_ptr<SnapshotFile> snapshot_;
    QString loadedFolder_;
    std::uint32_t loadedRecno_ = 0;
    int previewSnapshot_ = -1;
    int selectedPoint_ = -1;
    bool completed_ = false;
    bool closed_ = false;
    std::uint32_t completedRecno_ = 0;
};

}  // namespace zorv
