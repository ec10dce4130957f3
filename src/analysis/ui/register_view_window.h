#pragma once
// TfrmRegView: the post-exam editor of what the exam recorded. The data
// point table with heart-rate and pressure bar graphs, the snapshot list
// with the selected snapshot drawn as its printed page (and an enlarged
// view), deletions and exclusions with a one-step undo, a way to cancel all
// changes, and the commit question before the window is left. The working
// copy lives in RegisterEdit; this window binds it to widgets.

#include <QDialog>
#include <functional>
#include <memory>

#include "analysis/register_edit.h"
#include "analysis/ui/trend_window.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "report/report_data.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace zorv {

class ErrorDisplay;
class UiTextTable;

struct RegViewHooks {
    // The measurement window (analysis mode) on snapshot n. Unset: the
    // window is not available yet and the operator is told so.
    std::function<MeasurementClose(int snapshot)> openMeasurements;
    // Rebuilds the trend table and shows the trend graphs; true when they
    // closed with OK (the viewer then closes with OK too).
    std::function<bool()> showTrends;
    // Prints snapshot n by its format code (exams opened from the archive).
    std::function<void(int snapshot)> printSnapshot;
    // The commit question; by default a Yes/No/Cancel box.
    std::function<CommitAnswer(const QString& caption, const QString& text)> askCommit;
    // Called after the changes were written into ExamResults (Yes).
    std::function<void()> committed;
};

struct RegViewContext {
    const ExamHeader& header;
    ExamResults& results;
    report::ReportSettings settings;             // page drawing; speedKmh shows labels in km/h
    std::function<QString(int)> snapshotPath;    // host path of snapshot n
    const UiTextTable& texts;
    ErrorDisplay& errors;
    bool reviewMode = false;   // an archived exam viewed: nothing can be changed
    bool fromArchive = false;  // "Imprimir" is offered
    RegViewHooks hooks;
};

class TfrmRegView final : public QDialog {
  public:
    explicit TfrmRegView(RegViewContext ctx, QWidget* parent = nullptr);
    ~TfrmRegView() override;

    const RegisterEdit& Edit() const { return *edit_; }
    // The operator's commands, as the controls call them.
    void SelectTableRow(int row);     // 1..32
    void SelectListRow(int row);      // 1..40
    void ToggleZoom();
    void DeleteSelectedPoint();       // miExcluirG / Del on the table
    void DeleteSelectedPointAndEcg(); // miExcluirAmbosD
    void ExcludeSelectedSnapshot();   // miExcluirECG / Del on the list
    void ExcludeSelectedSnapshotAndData();  // miExcluirAmbosR
    void UndoLast();                  // sbtUndo
    void CancelAll();                 // sbtCancelarTudo
    bool EditCell(int row, int column, const QString& text);  // table columns 3-5
    int SelectedTableRow() const { return tableRow_; }
    int SelectedListRow() const { return listRow_; }
    int SelectedSnapshot() const;
    bool Zoomed() const { return zoomed_; }
    bool ShowingGraphs() const;
    const QImage& DrawImage() const { return drawImage_; }
    const QImage& RateImage() const { return rateImage_; }
    const QImage& PressureImage() const { return pressureImage_; }

    QTableWidget* stgTabela;
    QTableWidget* stgRegistros;
    QLabel* imDraw;
    QLabel* imGrafFC;
    QLabel* imGrafP;
    QPushButton* btMedidas;
    QPushButton* btHist;
    QPushButton* btAvanca;
    QPushButton* btVolta;
    QToolButton* sbtUndo;
    QToolButton* sbtCancelarTudo;
    QMenu* pmGraficos;
    QMenu* pmRegistros;
    QAction* miExcluirG;
    QAction* miExcluirAmbosD;
    QAction* miExcluirECG;
    QAction* miExcluirAmbosR;
    QAction* miImprime;
    QAction* miZoom;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

  private:
    // The commit question before leaving; false: stay.
    bool Commit();
    void FillTable();
    void FillList();
    void RedrawGraphs();
    void ShowSnapshot(int n);
    void UpdateButtons();
    QString ShownLabel(const QByteArray& raw) const;
    void Leave(bool ok);

    RegViewContext ctx_;
    std::unique_ptr<RegisterEdit> edit_;
    std::unique_ptr<report::SnapshotData> snapshot_;
    bool exercise_;
    bool filling_ = false;
    int tableRow_ = 0;
    int listRow_ = 0;
    int shownSnapshot_ = -1;
    bool zoomed_ = false;
    QImage drawImage_, rateImage_, pressureImage_;
    QStackedWidget* view_;
    QScrollArea* drawScroll_;
};

}  // namespace zorv
