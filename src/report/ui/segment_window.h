#pragma once
// TfrmReport2 as a window: the recording analysis window's selected 7.5-s
// window shown in the 900 x 1200 preview, with "Imprime", "Volta" and
// "Salvar" (13-lead mode only: closes with the answer yes so the caller
// saves the stand-alone record).

#include <QDialog>
#include <QImage>

#include "report/page_renderer.h"
#include "report/segment_printer.h"

class QLabel;
class QPushButton;

namespace zorv {
class ErrorDisplay;
class UiTextTable;
}  // namespace zorv

namespace zorv::report {

enum class SegmentMode { ThirteenLeads = 2, OneStrip = 3, ThreeLeads = 6 };

struct SegmentPrintout {
    SegmentMode mode = SegmentMode::ThirteenLeads;
    SegmentData data;       // samples of the window (2250 per lead) and the mark fields
    bool threeLeadMode = false;
    int stripLead = 1;      // mode 3: the lead shown, its label and analysis gain (1, 2, 4)
    QString stripLabel;
    int stripGain = 2;
};

class TfrmReport2 final : public QDialog {
  public:
    TfrmReport2(const SegmentPrintout& printout, const PageRenderer& renderer, SegmentPrinter& printer,
                ErrorDisplay& errors, const UiTextTable& texts, QWidget* parent = nullptr);
    const QImage& Preview() const { return preview_; }
    void ImprimeClick();

    QPushButton* btImprime;
    QPushButton* btVolta;
    QPushButton* btSalvar;

  private:
    void DrawPreview();
    const SegmentPrintout& printout_;
    const PageRenderer& renderer_;
    SegmentPrinter& printer_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    QImage preview_;
    QLabel* picture_;
};

}  // namespace zorv::report
