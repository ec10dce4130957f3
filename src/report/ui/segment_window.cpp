#include "report/ui/segment_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv::report {

TfrmReport2::TfrmReport2(const SegmentPrintout& printout, const PageRenderer& renderer, SegmentPrinter& printer,
                         ErrorDisplay& errors, const UiTextTable& texts, QWidget* parent)
    : QDialog(parent), printout_(printout), renderer_(renderer), printer_(printer), errors_(errors), texts_(texts),
      preview_(900, 1200, QImage::Format_RGB32) {
    setObjectName(QStringLiteral("TfrmReport2"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + texts.Text(605));
    setFixedWidth(1000);
    btImprime = new QPushButton(texts.Text(328), this);
    btVolta = new QPushButton(texts.Text(333), this);
    btSalvar = new QPushButton(QStringLiteral("Salvar"), this);
    btSalvar->setEnabled(printout.mode == SegmentMode::ThirteenLeads);
    picture_ = new QLabel(this);
    picture_->setFixedSize(900, 1200);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btImprime);
    buttons->addWidget(btVolta);
    buttons->addWidget(btSalvar);
    buttons->addStretch();
    // The page scrolls: the 1200-pixel picture is taller than a 768-line
    // screen, and the window must fit one.
    auto* page = new QScrollArea(this);
    page->setObjectName(QStringLiteral("scPagina"));
    page->setWidget(picture_);
    page->setAlignment(Qt::AlignHCenter);
    page->setMinimumHeight(300);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(page, 1);
    // The whole page when the screen has room; the program keeps windows
    // inside the screen, which cuts this to its height otherwise.
    resize(1000, 1300);
    connect(btImprime, &QPushButton::clicked, this, [this] { ImprimeClick(); });
    connect(btVolta, &QPushButton::clicked, this, [this] { reject(); });
    connect(btSalvar, &QPushButton::clicked, this, [this] { accept(); });
    DrawPreview();
}

void TfrmReport2::DrawPreview() {
    ReportDocument doc(preview_, renderer_.Settings().letter);
    QPainter& p = doc.StartSheet();
    renderer_.DrawFrame(p, false, 1, QTime::currentTime(), false, false);
    const SegmentData& s = printout_.data;
    switch (printout_.mode) {
        case SegmentMode::ThirteenLeads: renderer_.DrawSegment(p, s, false); break;
        case SegmentMode::ThreeLeads: renderer_.DrawSegmentHalf(p, s, 0, printout_.threeLeadMode, false); break;
        case SegmentMode::OneStrip:
            renderer_.DrawSingleStrip(p, s.samples[printout_.stripLead], printout_.stripLead, printout_.stripLabel,
                                      printout_.stripGain, s.header.Minuto, s.header.Segundo, 0, false);
            break;
    }
    doc.End();
    picture_->setPixmap(QPixmap::fromImage(preview_));
}

void TfrmReport2::ImprimeClick() {
    const SegmentData& s = printout_.data;
    bool complete = true;
    switch (printout_.mode) {
        case SegmentMode::ThirteenLeads: printer_.PrintSegment13(s); break;
        case SegmentMode::ThreeLeads: complete = printer_.PrintSegmentHalf(s, printout_.threeLeadMode); break;
        case SegmentMode::OneStrip:
            complete = printer_.PrintStrip(s.samples[printout_.stripLead], printout_.stripLead, printout_.stripLabel,
                                           printout_.stripGain, s.header.Minuto, s.header.Segundo);
            break;
    }
    if (!complete) errors_.ShowMessage(texts_.Text(47), texts_.Text(694));
}

}  // namespace zorv::report
