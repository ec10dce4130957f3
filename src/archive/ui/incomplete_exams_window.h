#pragma once
// TfrmExameSemLaudo: the exams of all patients whose report is not
// concluded, narrowed by date and referring physician, with the ways to
// complete one ("Detalhes", "Rel. Padrão", "Rel. Texto", "Rel. Livre").

#include <QDialog>

#include "archive/ui/exam_lists_context.h"

class QComboBox;
class QLineEdit;
class QTableView;

namespace zorv {

class ExamRowsModel;

class TfrmExameSemLaudo final : public QDialog {
  public:
    TfrmExameSemLaudo(ExamListsContext& ctx, QWidget* parent = nullptr);
    ~TfrmExameSemLaudo() override;

    // "SELECIONA" with what the boxes hold; false (UiText 642 said) for an
    // impossible date.
    bool Select();
    void SetAfterDate(const QString& text);
    QString AfterDate() const;
    void SetPhysician(const QString& text);
    void SelectRow(int row);
    // "Detalhes" and the report buttons on the selected row.
    void Complete(CompletionVia via);
    bool Completed() const { return completed_; }
    std::uint32_t CompletedRecno() const { return completedRecno_; }
    ExamRowsModel* Model() const { return model_; }
    QString CurrentFilter() const { return filter_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void CloseView();
    ExamListsContext& ctx_;
    int previousMode_;
    ExamRowsModel* model_ = nullptr;
    QTableView* grid_ = nullptr;
    QLineEdit* date_ = nullptr;
    QComboBox* physician_ = nullptr;
    QString filter_;
    bool completed_ = false;
    bool closed_ = false;
    std::uint32_t completedRecno_ = 0;
};

}  // namespace zorv
