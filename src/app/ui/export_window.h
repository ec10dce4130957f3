#pragma once
// "Exportar…": an exam written out for outside tools (WFDB, EDF+, JSON) into
// a folder of its own under a folder the operator chooses, with a progress
// bar, a cancel, and the result in a green (done) or red (failed) bar at the
// bottom of the window; a failure also goes to the common error display.

#include <QDialog>
#include <functional>
#include <memory>

#include "archive/export/exam_export.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace zorv {

class ErrorDisplay;
class UiTextTable;
class Workstation;

namespace exam_export {
class ExamSource;
}

class TfrmExportar final : public QDialog {
  public:
    // `source` is open on the exam to export.
    TfrmExportar(std::unique_ptr<exam_export::ExamSource> source, const UiTextTable& texts, ErrorDisplay& errors,
                 int deriv13, QWidget* parent = nullptr);
    ~TfrmExportar() override;

    // The folder the export folder is made in (the "Procurar…" button).
    void SetDestination(const QString& folder);
    QString Destination() const { return destination_; }
    // What the "Exportar" button does; true when every chosen format was
    // written.
    bool Export();
    // Test seams: the controls and the result bar.
    QLineEdit* NameBox() const { return name_; }
    QCheckBox* FormatBox(const char* format) const;
    QCheckBox* AnonymizeBox() const { return anonymize_; }
    QString ResultText() const;
    bool ResultOk() const { return resultOk_; }
    // Test seam: replaces the folder chooser.
    std::function<QString(const QString& start)> chooseFolder;

  protected:
    void reject() override;

  private:
    QString T(const char* pt, const char* es) const;
    void ShowResult(bool ok, const QString& text);
    void Browse();

    std::unique_ptr<exam_export::ExamSource> source_;
    const UiTextTable& texts_;
    ErrorDisplay& errors_;
    int deriv13_;
    QString destination_;
    QLabel* folderLine_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* wfdb_ = nullptr;
    QCheckBox* edf_ = nullptr;
    QCheckBox* json_ = nullptr;
    QCheckBox* anonymize_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    bool running_ = false;
    bool cancel_ = false;
    bool resultOk_ = false;
};

// The exam the command works on: the one in memory (its exam folder, or the
// working set when it holds an exam not yet saved); empty when none.
QString ExamToExport(const Workstation& ws);

// The export window on an exam folder (or a working set): opened, shown
// modally; a folder that cannot be read is said.
void ExportExamFolder(Workstation& ws, const QString& folder, QWidget* parent);

// Adds "Exportar…" to `menu` before its last separator. Its caption follows
// the language each time the menu opens. `chooseExam` is asked for an exam
// folder when no exam is in memory (empty: nothing happens).
QAction* AddExportCommand(QMenu& menu, Workstation& ws, QWidget* parent,
                          std::function<QString()> chooseExam);

}  // namespace zorv
