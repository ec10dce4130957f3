/*
 * Shows a recorded exam page by page for analysis. Beside the page image sit a time scale, a row
 * scroll bar and a table of marks, with menus for lead, scale, gain and printing, plus buttons
 * that close the window. Page clicks, scrolling, the mark table and the lead, scale and gain menus
 * each pass to the RecordingAnalysis first and then call Refresh. Refresh rereads the page image,
 * the menu checks, the caption, the scroll range and the time label from the analysis. Printing
 * opens a document through the caller's openDocument or the default printer, and segment printouts
 * run in a TfrmReport2 that shares this window's SegmentPrinter.
 */
#include "analysis/ui/recording_analysis_window.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"
#include "report/segment_printer.h"
#include "report/ui/segment_window.h"

namespace zorv {

namespace {

// The black drawing area: paints the page image and passes left clicks on.
class PageView final : public QWidget {
  public:
    // Keeps a reference to the image rather than a copy. The owner replaces that image and calls
    // update to show a new page.
    PageView(const QImage& image, std::function<void(int, int)> click, QWidget* parent)
        : QWidget(parent), image_(image), click_(std::move(click)) {
        setFixedSize(kPageWidth, kPageHeight);
        setCursor(Qt::CrossCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, image_);
    }
    // Only left clicks are passed on, with the position truncated to whole pixels. The widget is
    // fixed at the page's size and the image is drawn at 0,0, so these are page coordinates.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) click_(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()));
    }

  private:
    const QImage& image_;
    std::function<void(int, int)> click_;
};

// The time scale left of the page: a 10-pixel tick at every row's middle
// and the labels of the scale.
class TimeScaleView final : public QWidget {
  public:
    // Fixed at the page's height so that its tick rows line up with the page beside it.
    TimeScaleView(const RecordingAnalysis& a, QWidget* parent) : QWidget(parent), a_(a) {
        setFixedSize(44, kPageHeight);
    }

  protected:
    // Ticks fill the rightmost 10 pixels. Each label sits in a 14-pixel box centred on its y and
    // ends 12 pixels short of the right edge, which leaves room for the tick. A label at y 100
    // covers rows 93 to 106.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.setPen(Qt::black);
        for (const int y : a_.TickRows()) p.drawLine(width() - 10, y, width() - 1, y);
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        for (const TimeLabel& l : a_.TimeLabels())
            p.drawText(QRect(0, l.y - 7, width() - 12, 14), Qt::AlignRight | Qt::AlignVCenter, l.text.trimmed());
    }

  private:
    const RecordingAnalysis& a_;
};

// Returns null when there is no default printer, and OpenDocument turns that into the no-printer
// message. Otherwise it sets up a full-page, portrait, high-resolution printer on Letter or A4.
std::unique_ptr<report::ReportDocument> DefaultPrinterDocument(bool letter) {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setFullPage(true);
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setPageSize(QPageSize(letter ? QPageSize::Letter : QPageSize::A4));
    return std::make_unique<report::ReportDocument>(std::move(printer), true);
}

}  // namespace

// Picks the Spanish or the Portuguese message by the text table's language test.
QString NoPrinterForRecordingText(const UiTextTable& texts) {
    return IsSpanishTable(texts) ? QStringLiteral("Ninguna impresora disponible: no se imprimió")
                                 : QStringLiteral("Nenhuma impressora disponível: nada foi impresso");
}

TfrmAnaGrava::TfrmAnaGrava(AnaGravaContext context, QWidget* parent)
    : QDialog(parent), ctx_(std::move(context)), analysis_(ctx_.analysis),
      renderer_(ctx_.settings, ctx_.analysis.header, ctx_.analysis.texts) {
    const UiTextTable& t = ctx_.analysis.texts;
    setObjectName(QStringLiteral("TfrmAnaGrava"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + t.Text(65));
    // The segment printer opens its documents through OpenDocument, so its printouts report a
    // missing printer the same way the page prints do.
    printer_ = std::make_unique<report::SegmentPrinter>(renderer_, [this] { return OpenDocument(); });

    auto* menus = new QMenuBar(this);
    QMenu* leadMenu = menus->addMenu(t.Text(66));
    auto* leadGroup = new QActionGroup(this);
    // One checkable item per recording file, named miDeriv1 onward, and the group makes them
    // exclusive. Their texts stay empty until after Activate, when items without a caption are
    // hidden.
    for (int f = 0; f < kRecordingFileCount; ++f) {
        leadItems[f] = leadMenu->addAction(QString());
        leadItems[f]->setCheckable(true);
        leadItems[f]->setObjectName(QStringLiteral("miDeriv%1").arg(f + 1));
        leadGroup->addAction(leadItems[f]);
        connect(leadItems[f], &QAction::triggered, this, [this, f] { ChooseLead(f); });
    }
    QMenu* scaleMenu = menus->addMenu(t.Text(67));
    auto* scaleGroup = new QActionGroup(this);
    // The items 1:1, 1:2 and 1:4 pass 1, 2 and 4. Refresh checks the item equal to
    // analysis_.Scale().
    const int scales[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        scaleItems_[i] = scaleMenu->addAction(QStringLiteral("1:%1").arg(scales[i]));
        scaleItems_[i]->setCheckable(true);
        scaleGroup->addAction(scaleItems_[i]);
        const int s = scales[i];
        connect(scaleItems_[i], &QAction::triggered, this, [this, s] { ChooseScale(s); });
    }
    QMenu* gainMenu = menus->addMenu(t.Text(519));
    auto* gainGroup = new QActionGroup(this);
    // Caption and value run in opposite directions: 2N passes 1, N passes 2 and N/2 passes 4.
    // Refresh matches the items by value, so the two arrays must keep the same order.
    const char* gainNames[3] = {"2N", "N", "N/2"};
    const int gains[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        gainItems_[i] = gainMenu->addAction(QString::fromLatin1(gainNames[i]));
        gainItems_[i]->setCheckable(true);
        gainGroup->addAction(gainItems_[i]);
        const int g = gains[i];
        connect(gainItems_[i], &QAction::triggered, this, [this, g] { ChooseGain(g); });
    }
    QMenu* printMenu = menus->addMenu(t.Text(68));
    connect(printMenu->addAction(t.Text(70)), &QAction::triggered, this, [this] { PrintThisPage(); });
    connect(printMenu->addAction(t.Text(69)), &QAction::triggered, this, [this] { PrintAll(); });
    connect(printMenu->addAction(t.Text(328) + QStringLiteral(" 1 ") + t.Text(604)), &QAction::triggered, this,
            [this] { PrintStrip(); });
    // Enabled only when CanSave13 holds after Activate. PrintThirteen checks CanSave13 again
    // before printing.
    miSalvaImprime13 = printMenu->addAction(QStringLiteral("Salva/Imprime 13"));
    connect(miSalvaImprime13, &QAction::triggered, this, [this] { PrintThirteen(); });

    auto* caption = new QLabel(this);
    caption->setObjectName(QStringLiteral("lbEscala"));
    timeScale = new TimeScaleView(analysis_, this);
    page = new PageView(image_, [this](int x, int y) { ClickPage(x, y); }, this);
    page->setObjectName(QStringLiteral("pbGravacao"));
    // The time label is a child of the page, so Refresh can place it over the marker in page
    // coordinates.
    lbTime = new QLabel(page);
    lbTime->setObjectName(QStringLiteral("lbTempo"));
    lbTime->setStyleSheet(QStringLiteral("QLabel { background: black; color: yellow; font-size: 9px; padding: 0 2px; }"));
    sbRows = new QScrollBar(Qt::Vertical, this);
    sbRows->setObjectName(QStringLiteral("sbLinhas"));
    sbRows->setFixedHeight(kPageHeight);
    // updatingScroll_ is raised while UpdateScroll sets the range and value. That keeps such
    // programmatic changes from being sent back to the analysis and from starting another Refresh.
    connect(sbRows, &QScrollBar::valueChanged, this, [this](int v) {
        if (updatingScroll_) return;
        analysis_.SetRow(v);
        Refresh();
    });

    grMarcas = new QTableWidget(this);
    grMarcas->setObjectName(QStringLiteral("grMarcas"));
    grMarcas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grMarcas->setSelectionBehavior(QAbstractItemView::SelectRows);
    grMarcas->setSelectionMode(QAbstractItemView::SingleSelection);
    grMarcas->verticalHeader()->hide();
    // Wide enough for the six columns beside the page on a 1366-pixel screen.
    grMarcas->setMinimumWidth(440);
    // The clicked row's index is used as the mark index, so the table rows must stay in the order
    // of Marks().
    connect(grMarcas, &QTableWidget::cellClicked, this, [this](int row, int) { ChooseMark(row); });

    btAvanca = new QPushButton(t.Text(71), this);
    btVolta = new QPushButton(t.Text(72), this);
    btEncerrar = new QPushButton(QStringLiteral("ENCERRAR"), this);
    btRelTexto = new QPushButton(t.Text(673), this);
    btRelLivre = new QPushButton(t.Text(698), this);
    btRelPadrao = new QPushButton(t.Text(672), this);
    btRelPadrao->hide();  // the standard report is reached from the other windows
    // Forward and Finish accept the dialog and Back rejects it. ENCERRAR calls analysis_.Finish
    // before closing.
    connect(btAvanca, &QPushButton::clicked, this, [this] { EndWith(AnalysisResult::Forward); });
    connect(btVolta, &QPushButton::clicked, this, [this] { EndWith(AnalysisResult::Back); });
    connect(btEncerrar, &QPushButton::clicked, this, [this] {
        analysis_.Finish();
        EndWith(AnalysisResult::Finish);
    });
    connect(btRelTexto, &QPushButton::clicked, this, [this] { Report(0); });
    connect(btRelLivre, &QPushButton::clicked, this, [this] { Report(2); });

    auto* pageRow = new QHBoxLayout;
    pageRow->setSpacing(0);
    pageRow->addWidget(timeScale);
    pageRow->addWidget(page);
    pageRow->addWidget(sbRows);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(caption);
    left->addLayout(pageRow);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btAvanca);
    buttons->addWidget(btVolta);
    buttons->addSpacing(8);
    buttons->addWidget(btEncerrar);
    buttons->addWidget(btRelTexto);
    buttons->addWidget(btRelLivre);
    buttons->addWidget(btRelPadrao);
    auto* right = new QVBoxLayout;
    right->addWidget(grMarcas, 1);
    right->addLayout(buttons);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(4, 2, 4, 4);
    main->setMenuBar(menus);
    main->addLayout(left);
    main->addLayout(right, 1);

    // Activation: the files, lead, gains, scale 4, row 0, the selection at
    // (0, 0) and the mark table.
    analysis_.Activate();
    // ButtonsFor decides which buttons appear from the exam type and the setup mode.
    const AnalysisButtons shown = ButtonsFor(ctx_.analysis.header.Tipo, ctx_.analysis.setupMode);
    btRelTexto->setVisible(shown.textReport);
    btRelLivre->setVisible(shown.freeReport);
    btEncerrar->setVisible(shown.finish);
    btEncerrar->setToolTip(shown.finishHint ? QStringLiteral("Salva como \"Exame Incompleto\"") : QString());
    miSalvaImprime13->setEnabled(analysis_.CanSave13());
    const auto captions = analysis_.LeadCaptions();
    for (int f = 0; f < kRecordingFileCount; ++f) {
        leadItems[f]->setText(captions[f]);
        leadItems[f]->setVisible(!captions[f].isEmpty());
    }
    const QStringList columns = analysis_.MarkColumns();
    grMarcas->setColumnCount(static_cast<int>(columns.size()));
    grMarcas->setHorizontalHeaderLabels(columns);
    const auto& marks = analysis_.Marks();
    grMarcas->setRowCount(static_cast<int>(marks.size()));
    // Each mark fills six cells. The index is shown one-based, so mark index 0 appears as 1, and
    // the rate and pressure texts are trimmed of padding.
    for (int r = 0; r < static_cast<int>(marks.size()); ++r) {
        const RecordingMark& m = marks[static_cast<std::size_t>(r)];
        const QString cells[6] = {QString::number(m.index + 1), m.label, m.time, m.fc.trimmed(), m.ps.trimmed(),
                                  m.pd.trimmed()};
        for (int c = 0; c < 6; ++c) grMarcas->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    grMarcas->resizeColumnsToContents();
    grMarcas->horizontalHeader()->setStretchLastSection(true);
    caption->setText(analysis_.TimeCaption());
    // Whatever button or close ends the dialog, any partial sheet still held by the segment
    // printer is ended.
    connect(this, &QDialog::finished, this, [this] { printer_->EndPartialSheet(); });
    // The first Refresh draws the row and sets the menu checks from what Activate chose.
    Refresh();
}

TfrmAnaGrava::~TfrmAnaGrava() = default;

// Loads the scroll bar's visibility, range, steps and value from the analysis while
// updatingScroll_ is raised, so the valueChanged handler ignores these changes.
void TfrmAnaGrava::UpdateScroll() {
    const ScrollRange r = analysis_.Scroll();
    updatingScroll_ = true;
    sbRows->setVisible(r.visible);
    sbRows->setRange(0, r.maximum);
    sbRows->setSingleStep(r.singleStep);
    sbRows->setPageStep(r.pageStep);
    sbRows->setValue(analysis_.Row());
    updatingScroll_ = false;
}

// Rereads everything shown from the analysis. The gain checks follow the gain of the current lead
// only.
void TfrmAnaGrava::Refresh() {
    image_ = analysis_.PageImage();
    for (int i = 0; i < 3; ++i) {
        // Indices 0, 1 and 2 map to 1, 2 and 4, the same values that both the scale items and the
        // gain items pass.
        const int s = i == 0 ? 1 : i == 1 ? 2 : 4;
        scaleItems_[i]->setChecked(analysis_.Scale() == s);
        gainItems_[i]->setChecked(analysis_.Gain(analysis_.Lead()) == s);
    }
    leadItems[analysis_.Lead()]->setChecked(true);
    if (auto* caption = findChild<QLabel*>(QStringLiteral("lbEscala"))) caption->setText(analysis_.TimeCaption());
    UpdateScroll();
    const std::vector<MarkerPiece> marker = analysis_.Marker();
    lbTime->setText(analysis_.SelectionTime());
    lbTime->adjustSize();
    lbTime->setVisible(!marker.empty());
    if (!marker.empty()) {
        // Just above the marker's first piece, or inside it at the top row.
        const MarkerPiece& m = marker.front();
        // The label starts at the marker's x but is pulled left so it never runs past the page's
        // right edge. A 40-pixel label over a marker at kPageWidth-10 is moved to kPageWidth-40.
        const int x = std::min(m.x, kPageWidth - lbTime->width());
        // Placed above the piece when there is room. Otherwise it goes just below the piece: a
        // 12-pixel label over a piece at y 5 lands at 5 plus the piece's height.
        const int y = m.y >= lbTime->height() ? m.y - lbTime->height() : m.y + m.height;
        lbTime->move(x, y);
    }
    page->update();
    timeScale->update();
}

void TfrmAnaGrava::ClickPage(int x, int y) {
    analysis_.ClickAt(x, y);
    // A click moves the selection away from any mark, so the table's highlighted row is cleared.
    grMarcas->clearSelection();
    Refresh();
}

void TfrmAnaGrava::ChooseScale(int scale) {
    analysis_.SetScale(scale);
    Refresh();
}

void TfrmAnaGrava::ChooseLead(int file) {
    analysis_.ChooseLead(file);  // a file that is not open does nothing
    Refresh();
}

void TfrmAnaGrava::ChooseGain(int gain) {
    analysis_.SetGain(gain);
    Refresh();
}

// The analysis moves to the mark first, then its table row is highlighted and the page is redrawn
// from the new position.
void TfrmAnaGrava::ChooseMark(int row) {
    analysis_.ChooseMark(row);
    grMarcas->selectRow(row);
    Refresh();
}

// Records the result for the caller before closing the dialog.
void TfrmAnaGrava::EndWith(AnalysisResult result) {
    result_ = result;
    // "Volta": the exam goes on appending at the end of the same files (it
    // reopens them at the recording's end); this window only read them.
    if (result == AnalysisResult::Back)
        reject();
    else
        accept();
}

// Stores the report kind in the results record before calling the caller's openReport. The text
// button passes 0 and the free button passes 2. Without an openReport only the kind is stored.
void TfrmAnaGrava::Report(int kind) {
    ctx_.analysis.results.TipoRelatorio = static_cast<std::uint8_t>(kind);
    if (ctx_.openReport) ctx_.openReport(kind);
}

// Uses the caller's document factory when one is given, else the default printer. When the
// document is null, the no-printer message is shown here and the callers skip printing.
std::unique_ptr<report::ReportDocument> TfrmAnaGrava::OpenDocument() {
    std::unique_ptr<report::ReportDocument> doc =
        ctx_.openDocument ? ctx_.openDocument() : DefaultPrinterDocument(ctx_.settings.letter);
    if (!doc) ctx_.analysis.errors.ShowErrorMessage(NoPrinterForRecordingText(ctx_.analysis.texts));
    return doc;
}

void TfrmAnaGrava::PrintThisPage() {
    // Ends any partial segment sheet before the page print opens a document of its own.
    printer_->EndPartialSheet();
    if (auto doc = OpenDocument()) PrintRecordingPages(analysis_, renderer_, *doc, false);
}

void TfrmAnaGrava::PrintAll() {
    printer_->EndPartialSheet();
    // The last argument selects all pages. Afterwards the view is redrawn from the analysis.
    if (auto doc = OpenDocument()) PrintRecordingPages(analysis_, renderer_, *doc, true);
    Refresh();
}

// Runs the printout window modally, or through the caller's runPrintout when it is given, and acts
// on the returned code.
void TfrmAnaGrava::RunPrintout(report::SegmentPrintout& printout) {
    report::TfrmReport2 window(printout, renderer_, *printer_, ctx_.analysis.errors, ctx_.analysis.texts, this);
    const int answer = ctx_.runPrintout ? ctx_.runPrintout(window) : window.exec();
    // "Salvar" of the 13-lead printout: the stand-alone record is saved.
    if (answer == QDialog::Accepted && printout.mode == report::SegmentMode::ThirteenLeads)
        analysis_.SaveStandAlone();
}

// Prints one strip of the current lead, with that lead's caption and gain, over the segment that
// FillSegment supplies.
void TfrmAnaGrava::PrintStrip() {
    auto printout = std::make_unique<report::SegmentPrintout>();
    printout->mode = report::SegmentMode::OneStrip;
    analysis_.FillSegment(printout->data);
    printout->stripLead = analysis_.Lead();
    printout->stripLabel = analysis_.LeadCaptions()[analysis_.Lead()];
    printout->stripGain = analysis_.Gain(analysis_.Lead());
    RunPrintout(*printout);
}

// Returns at once when the 13-lead save is not possible. The three-lead mode picks the ThreeLeads
// or ThirteenLeads layout. Only a ThirteenLeads printout accepted in RunPrintout saves the
// stand-alone record.
void TfrmAnaGrava::PrintThirteen() {
    if (!analysis_.CanSave13()) return;
    auto printout = std::make_unique<report::SegmentPrintout>();
    printout->threeLeadMode = analysis_.ThreeLeadMode();
    printout->mode = printout->threeLeadMode ? report::SegmentMode::ThreeLeads : report::SegmentMode::ThirteenLeads;
    analysis_.FillSegment(printout->data);
    RunPrintout(*printout);
}

}  // namespace zorv
