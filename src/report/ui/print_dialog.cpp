#include "report/ui/print_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenu>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/recording_pages.h"

namespace zorv::report {
namespace {

// The waiting bar while a job runs (UiText 64).
class WaitingBar {
  public:
    WaitingBar(QWidget* parent, const QString& text) : bar_(text, QString(), 0, 0, parent) {
        bar_.setWindowModality(Qt::WindowModal);
        bar_.setMinimumDuration(0);
        bar_.setCancelButton(nullptr);
        bar_.show();
        bar_.repaint();
    }

  private:
    QProgressDialog bar_;
};

}  // namespace

TfrmImpExame::TfrmImpExame(const PrintDialogInput& input, ErrorDisplay& errors, const UiTextTable& texts,
                           SectionPages* summaryPages, QWidget* parent)
    : QDialog(parent), input_(input), errors_(errors), texts_(texts), summaryPages_(summaryPages) {
    setObjectName(QStringLiteral("TfrmImpExame"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + texts.Text(304));
    const auto box = [&](const char* name, int text) {
        auto* b = new QCheckBox(texts.Text(text), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    ckbRepouso = box("ckbRepouso", 305);
    ckbPre = box("ckbPre", 274);
    ckbDurante = box("ckbDurante", 275);
    ckbApos = box("ckbApos", 41);
    ckbGravacao = box("ckbGravacao", 65);
    cbDerivGC = new QComboBox(this);
    cbDerivGC->setObjectName(QStringLiteral("cbDerivGC"));
    ckbResultado = box("ckbResultado", 306);
    ckbHist = box("ckbHist", 332);
    ckbGraficos = box("ckbGraficos", 307);
    ckbRelatorio = box("ckbRelatorio", 308);
    btImprimir = new QPushButton(texts.Text(309), this);
    btImprimir->setObjectName(QStringLiteral("btImprimir"));
    btImprimir->setDefault(true);
    btFechar = new QPushButton(texts.Text(704), this);
    btFechar->setObjectName(QStringLiteral("btFechar"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(ckbRepouso, 0, 0);
    grid->addWidget(ckbPre, 1, 0);
    grid->addWidget(ckbDurante, 2, 0);
    grid->addWidget(ckbApos, 3, 0);
    grid->addWidget(ckbGravacao, 4, 0);
    grid->addWidget(cbDerivGC, 4, 1);
    grid->addWidget(ckbResultado, 0, 1);
    grid->addWidget(ckbHist, 1, 1);
    grid->addWidget(ckbGraficos, 2, 1);
    grid->addWidget(ckbRelatorio, 3, 1);
    grid->addWidget(btImprimir, 5, 0);
    grid->addWidget(btFechar, 5, 1);
    connect(btImprimir, &QPushButton::clicked, this, [this] { btImprimirClick(); });
    connect(btFechar, &QPushButton::clicked, this, &QDialog::reject);
    Activate();
}

void TfrmImpExame::showEvent(QShowEvent* event) {
    Activate();
    QDialog::showEvent(event);
}

void TfrmImpExame::Activate() {
    const PrintDialogState s = ActivatePrintDialog(input_.header, input_.settings.deriv13,
                                                   QFile::exists(input_.files.RecordingPath(1)), input_.reportChecked);
    ckbRepouso->setChecked(s.checked.restOther);
    ckbGravacao->setChecked(s.checked.recording);
    for (QCheckBox* b : {ckbPre, ckbDurante, ckbApos, ckbResultado, ckbHist, ckbGraficos}) {
        b->setEnabled(s.exerciseBoxesEnabled);
        b->setChecked(s.exerciseBoxesEnabled);
    }
    ckbRelatorio->setChecked(s.checked.report);
    cbDerivGC->clear();
    cbDerivGC->addItems(s.leads);
    cbDerivGC->setCurrentIndex(0);
    cbDerivGC->setEnabled(s.leadListEnabled);
}

PrintSections TfrmImpExame::Sections() const {
    PrintSections s;
    s.restOther = ckbRepouso->isChecked();
    s.pre = ckbPre->isEnabled() && ckbPre->isChecked();
    s.during = ckbDurante->isEnabled() && ckbDurante->isChecked();
    s.after = ckbApos->isEnabled() && ckbApos->isChecked();
    s.recording = ckbGravacao->isChecked();
    s.recordingLead = std::max(0, cbDerivGC->currentIndex());
    s.results = ckbResultado->isEnabled() && ckbResultado->isChecked();
    s.histograms = ckbHist->isEnabled() && ckbHist->isChecked();
    s.graphs = ckbGraficos->isEnabled() && ckbGraficos->isChecked();
    s.report = ckbRelatorio->isChecked();
    return s;
}

PrintJobInput TfrmImpExame::JobInput() const {
    PrintJobInput in;
    in.files = input_.files;
    in.header = input_.header;
    in.results = input_.results;
    in.sections = Sections();
    return in;
}

void TfrmImpExame::btImprimirClick() {
    QMenu menu(this);
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    for (const QString& name : printers)
        menu.addAction(name, this, [this, name] { PrintToPrinter(name); });
    if (printers.isEmpty()) menu.addAction(QStringLiteral("(nenhuma impressora)"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Salvar como PDF…"), this, [this] {
        const QString path = ChoosePdfPath(this, FieldText(input_.header.ExameN).trimmed() + QStringLiteral(".pdf"));
        if (!path.isEmpty()) PrintToPdf(path);
    });
    menu.exec(btImprimir->mapToGlobal(QPoint(0, btImprimir->height())));
}

bool TfrmImpExame::PrintToPdf(const QString& path) {
    return WriteJobPdf(path, input_.settings, JobInput(), errors_, texts_, summaryPages_, this);
}

QString ChoosePdfPath(QWidget* parent, const QString& fileName) {
    const QString suggested =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + fileName;
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Salvar como PDF…"), suggested,
                                                      QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty()) return path;
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".pdf");
}

bool WriteJobPdf(const QString& path, const ReportSettings& settings, const PrintJobInput& in, ErrorDisplay& errors,
                 const UiTextTable& texts, SectionPages* summaryPages, QWidget* parent) {
    PageRenderer renderer(settings, in.header, texts);
    StandardSectionPages pages(in.files, in.header, settings.deriv13, in.sections.recordingLead, errors, texts,
                               summaryPages);
    const QString part = path + QStringLiteral(".part");
    bool drawn = false;
    {
        WaitingBar wait(parent, texts.Text(64));
        QPdfWriter writer(part);
        writer.setPageSize(QPageSize(settings.letter ? QPageSize::Letter : QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        ReportDocument doc(writer, true);
        RunPrintJob(doc, renderer, in, errors, texts, &pages);
        drawn = doc.HasSheet();
    }
    QFile::remove(path);
    if (!drawn || !QFile::rename(part, path)) {
        QFile::remove(part);
        errors.ShowErrorMessage(texts.Text(291) + QFileInfo(path).fileName().left(16));
        return false;
    }
    return true;
}

bool TfrmImpExame::PrintToPrinter(const QString& printerName) {
    QPrinter printer(QPrinter::HighResolution);
    if (!printerName.isEmpty()) printer.setPrinterName(printerName);
    printer.setFullPage(true);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(input_.settings.letter ? QPageSize::Letter : QPageSize::A4));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    const int copies = std::max(1, printer.copyCount());
    printer.setCopyCount(1);
    printer.setFullPage(true);
    const PrintJobInput in = JobInput();
    PageRenderer renderer(input_.settings, in.header, texts_);
    StandardSectionPages pages(in.files, in.header, input_.settings.deriv13, in.sections.recordingLead, errors_, texts_,
                               summaryPages_);
    WaitingBar wait(this, texts_.Text(64));
    return PrintCopies(
        copies, [&](int) { return std::make_unique<ReportDocument>(printer, true); }, renderer, in, errors_, texts_,
        &pages);
}

}  // namespace zorv::report
