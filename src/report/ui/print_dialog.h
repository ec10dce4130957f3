#pragma once
// TfrmImpExame: the exam print dialog. Chooses the sections and runs the
// print job on a system printer (QPrintDialog: CUPS printers, copies) or
// into a PDF file ("Salvar como PDF…"), so a clinic PC without a printer
// still gets the report.

#include <QDialog>

#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "report/print_dialog_model.h"
#include "report/print_job.h"
#include "report/report_data.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace zorv {
class ErrorDisplay;
class UiTextTable;
}  // namespace zorv

namespace zorv::report {

struct PrintDialogInput {
    ExamFiles files;  // the working set
    ExamHeader header{};
    ExamResults results{};
    ReportSettings settings;
    bool reportChecked = true;
};

// Writes a print job into the PDF file `path` (whole, then renamed into
// place) with the waiting bar over `parent`. False, said through `errors`,
// when nothing could be written.
bool WriteJobPdf(const QString& path, const ReportSettings& settings, const PrintJobInput& in, ErrorDisplay& errors,
                 const UiTextTable& texts, SectionPages* summaryPages, QWidget* parent);
// The "Salvar como PDF…" file chooser, offering `fileName` in the documents
// folder; the chosen path ends in ".pdf"; empty when cancelled.
QString ChoosePdfPath(QWidget* parent, const QString& fileName);

class TfrmImpExame final : public QDialog {
  public:
    TfrmImpExame(const PrintDialogInput& input, ErrorDisplay& errors, const UiTextTable& texts,
                 SectionPages* summaryPages = nullptr, QWidget* parent = nullptr);

    // The sections as the boxes stand.
    PrintSections Sections() const;
    // Runs the job into a PDF file (written whole, then renamed into place).
    bool PrintToPdf(const QString& path);
    // Runs the job on a printer chosen in the system print dialog; false on cancel.
    bool PrintToPrinter(const QString& printerName = {});

    QCheckBox* ckbRepouso;
    QCheckBox* ckbPre;
    QCheckBox* ckbDurante;
    QCheckBox* ckbApos;
    QCheckBox* ckbGravacao;
    QComboBox* cbDerivGC;
    QCheckBox* ckbResultado;
    QCheckBox* ckbHist;
    QCheckBox* ckbGraficos;
    QCheckBox* ckbRelatorio;
    QPushButton* btImprimir;
    QPushButton* btFechar;  // closes the dialog, as Esc does

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Activate();
    void btImprimirClick();
    PrintJobInput JobInput() const;
    PrintDialogInput input_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    SectionPages* summaryPages_;
};

}  // namespace zorv::report
