#pragma once
// TfrmAnaGrava, the recording analysis window ("Gravação"): one lead of the
// whole recording as a page of stacked rows (cyan on black) with its time
// scale, the yellow 7.5-s selection marker and its "mm:ss" label, the mark
// table, the lead, scale, sensitivity and print menus, and the buttons that
// end it ("Avança", "Volta", "ENCERRAR") or open a report. The rules live
// in RecordingAnalysis; this window binds controls to it and paints.
//
// It is a step of the exam loops (after the exam window, whose recording is
// still open for writing when "Volta" goes back to it) and of the review of
// a saved exam.

#include <QDialog>
#include <QImage>
#include <functional>
#include <memory>

#include "acquisition/recording_analysis.h"
#include "report/page_renderer.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QTableWidget;

namespace zorv {

namespace report {
class SegmentPrinter;
struct SegmentPrintout;
}  // namespace report

struct AnaGravaContext {
    RecordingAnalysisContext analysis;
    report::ReportSettings settings;
    // Opens a printed document (printer or PDF); nullptr: no printer.
    std::function<std::unique_ptr<report::ReportDocument>()> openDocument;
    // "Rel. Texto" (0) and "Rel. Livre" (2), after TipoRelatorio is set.
    std::function<void(int kind)> openReport;
    // Runs the recording printout window modally (tests replace it).
    std::function<int(QDialog&)> runPrintout;
};

class TfrmAnaGrava final : public QDialog {
  public:
    explicit TfrmAnaGrava(AnaGravaContext context, QWidget* parent = nullptr);
    ~TfrmAnaGrava() override;

    AnalysisResult Result() const { return result_; }
    RecordingAnalysis& Analysis() { return analysis_; }

    // Operator commands (also the menu actions and buttons).
    void ClickPage(int x, int y);
    void ChooseScale(int scale);
    void ChooseLead(int file);
    void ChooseGain(int gain);
    void ChooseMark(int row);
    void PrintThisPage();
    void PrintAll();
    void PrintStrip();
    void PrintThirteen();

    QPushButton* btAvanca;
    QPushButton* btVolta;
    QPushButton* btEncerrar;
    QPushButton* btRelTexto;
    QPushButton* btRelLivre;
    QPushButton* btRelPadrao;
    QAction* miSalvaImprime13;
    QTableWidget* grMarcas;
    QScrollBar* sbRows;
    QLabel* lbTime;
    QWidget* page;
    QWidget* timeScale;
    std::array<QAction*, kRecordingFileCount> leadItems{};

  private:
    void Refresh();
    void EndWith(AnalysisResult result);
    void Report(int kind);
    void RunPrintout(report::SegmentPrintout& printout);
    std::unique_ptr<report::ReportDocument> OpenDocument();
    void UpdateScroll();

    AnaGravaContext ctx_;
    RecordingAnalysis analysis_;
    report::PageRenderer renderer_;
    std::unique_ptr<report::SegmentPrinter> printer_;
    AnalysisResult result_ = AnalysisResult::Forward;
    QImage image_;
    std::array<QAction*, 3> scaleItems_{};
    std::array<QAction*, 3> gainItems_{};
    bool updatingScroll_ = false;
};

// What the no-printer message says when a print finds no printer.
QString NoPrinterForRecordingText(const UiTextTable& texts);

}  // namespace zorv
