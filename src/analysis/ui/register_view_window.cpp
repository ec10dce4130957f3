/*
 * The register viewer: a data-point table of heart rate and pressures (exercise tests only), a
 * list of the visible snapshots, and a stacked view that shows either the rate and pressure graphs
 * or the drawn page of one snapshot. Every change goes through RegisterEdit, which holds the
 * working copy; after each edit, delete or undo the window refills the affected tables, redraws
 * the graphs and updates the buttons. Selecting a table row moves the list to that point's
 * snapshot, and selecting a list row moves the table to that snapshot's point. The filling_ flag
 * marks selection and item changes made by the code itself, so their signal handlers do not run
 * again. Every way out (Avança, Volta, Esc, Histogramas, Medidas) first passes through Commit,
 * which asks about pending edits and can keep the window open.
 */
#include "analysis/ui/register_view_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "analysis/register_drawings.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui/dialog_texts.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"

namespace zorv {
namespace {

// Fixed row count of the data-point table; rows at or past edit_->Count() are shown blank and are
// not editable.
constexpr int kTableRows = 32;
// Row count of the snapshot list; row kListRows also serves as the selection for a point whose
// snapshot is not visible (see SelectTableRow).
constexpr int kListRows = 40;

// Heart rate and pressures take up to three digits, nothing else: a letter
// would read as 0 in the calculations.
class DigitsDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The validator also accepts empty text, so clearing a cell reaches EditCell as an empty
    // string.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* e = new QLineEdit(parent);
        e->setMaxLength(3);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), e));
        return e;
    }
};

// Items without the editable flag stay enabled and selectable, so whole-row selection still works
// on read-only columns.
QTableWidgetItem* Cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) f |= Qt::ItemIsEditable;
    item->setFlags(f);
    return item;
}

}  // namespace

// exercise_ is fixed from the header kind for the life of the window; snapshot_ starts out empty
// so that ShowSnapshot can copy into it.
TfrmRegView::TfrmRegView(RegViewContext ctx, QWidget* parent)
    : QDialog(parent), ctx_(std::move(ctx)), snapshot_(std::make_unique<report::SnapshotData>()),
      exercise_(ctx_.header.Tipo == kExerciseTest) {
    const UiTextTable& t = ctx_.texts;
    setObjectName(QStringLiteral("TfrmRegView"));
    setWindowTitle(QStringLiteral("Registros: Visualização, Edição e Impressão Avulsa"));
    setModal(true);
    resize(1344, 722);
    // Other exam kinds have no data-point table: the links are dropped and
    // only the snapshot list is used.
    if (!exercise_) UnlinkDataPoints(ctx_.results);
    // Built after UnlinkDataPoints, so for other exam kinds the working copy already lacks the
    // point-to-snapshot links.
    edit_ = std::make_unique<RegisterEdit>(ctx_.results);

    // ---- data points ----
    auto* pointsBox = new QGroupBox(QStringLiteral("DADOS PARA O GRÁFICO"), this);
    stgTabela = new QTableWidget(kTableRows, 6, pointsBox);
    stgTabela->setObjectName(QStringLiteral("stgTabela"));
    stgTabela->setHorizontalHeaderLabels({QString(), t.Text(367), t.Text(113), t.Text(489), t.Text(548), t.Text(549)});
    stgTabela->verticalHeader()->hide();
    stgTabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    stgTabela->setSelectionMode(QAbstractItemView::SingleSelection);
    stgTabela->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed);
    // The delegate covers every column, but only columns 3 to 5 of used rows get the editable flag
    // in FillTable.
    stgTabela->setItemDelegate(new DigitsDelegate(stgTabela));
    stgTabela->verticalHeader()->setDefaultSectionSize(17);
    const int widths[6] = {24, 112, 50, 38, 38, 38};
    for (int c = 0; c < 6; ++c) stgTabela->setColumnWidth(c, widths[c]);
    stgTabela->setEnabled(exercise_);
    // The event filters send Delete presses on both tables, and mouse presses on the drawing, to
    // eventFilter.
    stgTabela->installEventFilter(this);
    auto* pointsLayout = new QVBoxLayout(pointsBox);
    pointsLayout->setContentsMargins(4, 4, 4, 4);
    pointsLayout->addWidget(stgTabela);
    pointsBox->setFixedWidth(330);

    // ---- snapshots ----
    auto* listBox = new QGroupBox(QStringLiteral("REGISTROS"), this);
    stgRegistros = new QTableWidget(kListRows, 2, listBox);
    stgRegistros->setObjectName(QStringLiteral("stgRegistros"));
    stgRegistros->setHorizontalHeaderLabels({QString(), QStringLiteral("Registro")});
    stgRegistros->verticalHeader()->hide();
    stgRegistros->verticalHeader()->setDefaultSectionSize(17);
    stgRegistros->setSelectionBehavior(QAbstractItemView::SelectRows);
    stgRegistros->setSelectionMode(QAbstractItemView::SingleSelection);
    stgRegistros->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stgRegistros->setColumnWidth(0, 28);
    stgRegistros->horizontalHeader()->setStretchLastSection(true);
    stgRegistros->installEventFilter(this);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(4, 4, 4, 4);
    listLayout->addWidget(stgRegistros);
    listBox->setFixedWidth(250);

    // ---- drawing and graphs ----
    view_ = new QStackedWidget(this);
    drawScroll_ = new QScrollArea(view_);
    imDraw = new QLabel;
    imDraw->setObjectName(QStringLiteral("imDraw"));
    imDraw->setFixedSize(kRegDrawWidth, kRegDrawHeight);
    imDraw->installEventFilter(this);
    drawScroll_->setWidget(imDraw);
    auto* graphs = new QWidget(view_);
    imGrafFC = new QLabel(graphs);
    imGrafFC->setObjectName(QStringLiteral("imGrafFC"));
    imGrafFC->setFixedSize(kRegGraphWidth, kRegGraphHeight);
    imGrafP = new QLabel(graphs);
    imGrafP->setObjectName(QStringLiteral("imGrafP"));
    imGrafP->setFixedSize(kRegGraphWidth, kRegGraphHeight);
    auto* graphsLayout = new QVBoxLayout(graphs);
    graphsLayout->addWidget(imGrafFC);
    graphsLayout->addWidget(imGrafP);
    graphsLayout->addStretch();
    view_->addWidget(drawScroll_);
    view_->addWidget(graphs);

    // ---- menus ----
    pmGraficos = new QMenu(this);
    miExcluirG = pmGraficos->addAction(QStringLiteral("Excluir"));
    miExcluirG->setShortcut(QKeySequence(Qt::Key_Delete));
    miExcluirAmbosD = pmGraficos->addAction(QStringLiteral("Excluir Dados e ECG"));
    pmRegistros = new QMenu(this);
    miExcluirECG = pmRegistros->addAction(QStringLiteral("Excluir"));
    miExcluirECG->setShortcut(QKeySequence(Qt::Key_Delete));
    miExcluirAmbosR = pmRegistros->addAction(QStringLiteral("Excluir ECG e Dados"));
    miImprime = pmRegistros->addAction(QStringLiteral("Imprimir"));
    miZoom = pmRegistros->addAction(QStringLiteral("Zoom"));
    // Printing a single snapshot is offered only when the window is opened from the archive.
    miImprime->setVisible(ctx_.fromArchive);
    connect(miExcluirG, &QAction::triggered, this, &TfrmRegView::DeleteSelectedPoint);
    connect(miExcluirAmbosD, &QAction::triggered, this, &TfrmRegView::DeleteSelectedPointAndEcg);
    connect(miExcluirECG, &QAction::triggered, this, &TfrmRegView::ExcludeSelectedSnapshot);
    connect(miExcluirAmbosR, &QAction::triggered, this, &TfrmRegView::ExcludeSelectedSnapshotAndData);
    connect(miZoom, &QAction::triggered, this, &TfrmRegView::ToggleZoom);
    // With no snapshot selected nothing happens; without a print hook the operator gets the
    // not-yet-available message.
    connect(miImprime, &QAction::triggered, this, [this] {
        const int n = SelectedSnapshot();
        if (n < 0) return;
        if (ctx_.hooks.printSnapshot) ctx_.hooks.printSnapshot(n);
        else ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
    });
    stgTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(stgTabela, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmGraficos->popup(stgTabela->viewport()->mapToGlobal(at)); });
    stgRegistros->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(stgRegistros, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmRegistros->popup(stgRegistros->viewport()->mapToGlobal(at)); });

    // ---- buttons ----
    btMedidas = new QPushButton(QStringLiteral("Medidas"), this);
    btHist = new QPushButton(QStringLiteral("Histogramas"), this);
    btVolta = new QPushButton(QStringLiteral("Volta"), this);
    btAvanca = new QPushButton(QStringLiteral("Avança"), this);
    sbtUndo = new QToolButton(this);
    sbtUndo->setText(QStringLiteral("↶"));
    sbtUndo->setToolTip(QStringLiteral("Desfazer última exclusão"));
    sbtCancelarTudo = new QToolButton(this);
    sbtCancelarTudo->setText(QStringLiteral("⟲"));
    sbtCancelarTudo->setToolTip(QStringLiteral("Desfazer todas alterações"));
    connect(sbtUndo, &QToolButton::clicked, this, &TfrmRegView::UndoLast);
    connect(sbtCancelarTudo, &QToolButton::clicked, this, &TfrmRegView::CancelAll);
    connect(btAvanca, &QPushButton::clicked, this, [this] { Leave(true); });
    connect(btVolta, &QPushButton::clicked, this, [this] { Leave(false); });
    // A declined commit keeps the window open; after that, trends open only for an exercise test
    // that has at least one point, and the window closes only when the hook returns true.
    connect(btHist, &QPushButton::clicked, this, [this] {
        if (!Commit()) return;
        if (!exercise_ || edit_->Count() <= 0) return;
        if (!ctx_.hooks.showTrends) {
            ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
            return;
        }
        if (ctx_.hooks.showTrends()) QDialog::accept();
    });
    connect(btMedidas, &QPushButton::clicked, this, [this] {
        // Falls back to the first visible snapshot when no list row is selected; message 338 is
        // shown only when there are no visible snapshots at all.
        int n = SelectedSnapshot();
        const auto visible = edit_->VisibleSnapshots(ctx_.results.NumRegistros);
        if (n < 0 && !visible.empty()) n = visible.front();
        if (n < 0) {
            ctx_.errors.ShowMessage(ctx_.texts.Text(47), ctx_.texts.Text(338));
            return;
        }
        // The measurement window of the register viewer: connected where the
        // measurement window exists; until then the operator is told.
        if (!ctx_.hooks.openMeasurements) {
            ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
            return;
        }
        // Ok commits and closes; Histograms reuses the Histogramas button path, whose own Commit
        // returns at once when nothing is pending; Cancel draws snapshot n again.
        switch (ctx_.hooks.openMeasurements(n)) {
            case MeasurementClose::Ok:
                if (Commit()) QDialog::accept();
                return;
            case MeasurementClose::Histograms: btHist->click(); return;
            case MeasurementClose::Cancel: ShowSnapshot(n); return;
        }
    });

    auto* undoRow = new QHBoxLayout;
    undoRow->addWidget(sbtUndo);
    undoRow->addWidget(sbtCancelarTudo);
    undoRow->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(pointsBox, 1);
    left->addLayout(undoRow);
    auto* right = new QVBoxLayout;
    right->addWidget(listBox, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btMedidas);
    buttons->addWidget(btHist);
    buttons->addStretch();
    buttons->addWidget(btVolta);
    buttons->addWidget(btAvanca);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(view_, 1);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // Qt rows are 0-based while tableRow_ and listRow_ are 1-based, hence the +1; changes made
    // under filling_ are ignored.
    connect(stgTabela, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (!filling_ && row >= 0) SelectTableRow(row + 1);
    });
    connect(stgTabela, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_) return;
        // A rejected edit refills the whole table, which puts the stored value back into the cell.
        if (!EditCell(item->row() + 1, item->column(), item->text().trimmed())) FillTable();
    });
    connect(stgRegistros, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (!filling_ && row >= 0) SelectListRow(row + 1);
    });
    // currentCellChanged does not fire when the current row is clicked again, so this click brings
    // back the selected snapshot when the view shows the graphs or another snapshot.
    connect(stgRegistros, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row + 1 == listRow_ && SelectedSnapshot() >= 0 && SelectedSnapshot() != shownSnapshot_)
            ShowSnapshot(SelectedSnapshot());
    });
    // Clicking the already current table row switches the view back from a snapshot drawing to the
    // graphs.
    connect(stgTabela, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row + 1 == tableRow_) RedrawGraphs();
    });

    // The window opens on the graphs. An exercise test selects the initial point that RegisterEdit
    // finds with text 293; other kinds select the first visible snapshot and show it.
    FillTable();
    FillList();
    UpdateButtons();
    view_->setCurrentIndex(1);
    RedrawGraphs();
    const int first = exercise_ ? edit_->InitialPoint(Cp1252Encode(t.Text(293))) : -1;
    if (first >= 0) {
        SelectTableRow(first + 1);
    } else if (!exercise_ && !edit_->VisibleSnapshots(ctx_.results.NumRegistros).empty()) {
        SelectListRow(1);
    }
}

TfrmRegView::~TfrmRegView() = default;

// Stage labels are converted to km/h only when the speed setting is on and a converter is
// supplied; otherwise the decoded label is shown unchanged.
QString TfrmRegView::ShownLabel(const QByteArray& raw) const {
    const QString label = Cp1252Decode(raw);
    return ctx_.settings.speedKmh && ctx_.settings.stageToKmh ? ctx_.settings.stageToKmh(label) : label;
}

// Rewrites all 32 rows while filling_ is set, which suppresses itemChanged and currentCellChanged.
// Column 2 joins minutes and seconds as "mm:ss"; FC, PS and PD are editable only in used rows of
// an exercise test outside review mode.
void TfrmRegView::FillTable() {
    filling_ = true;
    const bool editable = exercise_ && !ctx_.reviewMode;
    for (int r = 0; r < kTableRows; ++r) {
        const bool used = r < edit_->Count();
        const RegisterPoint p = edit_->Point(r);
        stgTabela->setItem(r, 0, Cell(used ? QString::number(r + 1) : QString(), false));
        stgTabela->setItem(r, 1, Cell(used ? ShownLabel(p.label) : QString(), false));
        stgTabela->setItem(r, 2, Cell(used ? QStringLiteral("%1:%2").arg(Cp1252Decode(p.min), Cp1252Decode(p.sec))
                                           : QString(), false));
        stgTabela->setItem(r, 3, Cell(used ? Cp1252Decode(p.fc) : QString(), used && editable));
        stgTabela->setItem(r, 4, Cell(used ? Cp1252Decode(p.ps) : QString(), used && editable));
        stgTabela->setItem(r, 5, Cell(used ? Cp1252Decode(p.pd) : QString(), used && editable));
    }
    // Puts the current cell back on the previously selected row, because setItem has replaced
    // every item.
    if (tableRow_ >= 1) stgTabela->setCurrentCell(tableRow_ - 1, 1);
    filling_ = false;
}

void TfrmRegView::FillList() {
    filling_ = true;
    const auto visible = edit_->VisibleSnapshots(ctx_.results.NumRegistros);
    for (int r = 0; r < kListRows; ++r) {
        const bool used = r < static_cast<int>(visible.size());
        const int n = used ? visible[static_cast<std::size_t>(r)] : -1;
        stgRegistros->setItem(r, 0, Cell(used ? QString::number(n + 1) : QString(), false));
        stgRegistros->setItem(
            r, 1, Cell(used ? ShownLabel(QByteArray(ctx_.results.RotuloRegistro[n],
                                                    static_cast<qsizetype>(strnlen(ctx_.results.RotuloRegistro[n], 21))))
                            : QString(),
                       false));
    }
    // After an exclusion shrinks the list, a selection past its end is cleared. Example: with 5
    // visible snapshots, listRow_ 6 becomes 0, while the reserved row 40 is kept.
    if (listRow_ > static_cast<int>(visible.size()) && listRow_ != kListRows) listRow_ = 0;
    if (listRow_ >= 1) stgRegistros->setCurrentCell(listRow_ - 1, 1);
    else stgRegistros->setCurrentCell(-1, -1);
    filling_ = false;
}

// Always switches the stacked view to the graphs page, so callers that must keep a snapshot on
// screen do not call it.
void TfrmRegView::RedrawGraphs() {
    rateImage_ = DrawRateGraph(edit_->Working(), Cp1252Encode(ctx_.texts.Text(294)), Cp1252Encode(ctx_.texts.Text(293)));
    pressureImage_ = DrawPressureGraph(edit_->Working());
    imGrafFC->setPixmap(QPixmap::fromImage(rateImage_));
    imGrafP->setPixmap(QPixmap::fromImage(pressureImage_));
    view_->setCurrentIndex(1);
}

bool TfrmRegView::ShowingGraphs() const { return view_->currentIndex() == 1; }

// Returns -1 for no selection or for any row past the visible entries, which includes row
// kListRows when fewer than 40 snapshots are visible.
int TfrmRegView::SelectedSnapshot() const {
    const auto visible = edit_->VisibleSnapshots(ctx_.results.NumRegistros);
    if (listRow_ < 1 || listRow_ > static_cast<int>(visible.size())) return -1;
    return visible[static_cast<std::size_t>(listRow_ - 1)];
}

// A row that cannot be selected puts Qt's current cell back on the previous row, under filling_,
// so this handler is not entered again.
void TfrmRegView::SelectTableRow(int row) {
    if (!exercise_ || !edit_->TableRowSelectable(row)) {
        filling_ = true;
        if (tableRow_ >= 1) stgTabela->setCurrentCell(tableRow_ - 1, stgTabela->currentColumn());
        filling_ = false;
        return;
    }
    // The graphs are redrawn even when the same row is picked again; the list is moved only when
    // the row actually changes.
    const bool changed = row != tableRow_;
    tableRow_ = row;
    filling_ = true;
    if (stgTabela->currentRow() != row - 1) stgTabela->setCurrentCell(row - 1, 1);
    filling_ = false;
    RedrawGraphs();
    if (!changed) return;
    // The snapshot row of the point's snapshot, or the empty last row.
    const int n = edit_->Ecg(row - 1);
    const auto visible = edit_->VisibleSnapshots(ctx_.results.NumRegistros);
    const auto it = std::find(visible.begin(), visible.end(), n);
    // Example: if the point's snapshot sits at visible index 2, listRow_ becomes 3; if it is not
    // visible, the reserved last row kListRows is selected.
    listRow_ = it != visible.end() ? static_cast<int>(it - visible.begin()) + 1 : kListRows;
    filling_ = true;
    stgRegistros->setCurrentCell(listRow_ - 1, 1);
    filling_ = false;
}

// A row that cannot be selected puts the list back on the previous row, in the same way as
// SelectTableRow.
void TfrmRegView::SelectListRow(int row) {
    if (!edit_->ListRowSelectable(row, ctx_.results.NumRegistros)) {
        filling_ = true;
        if (listRow_ >= 1) stgRegistros->setCurrentCell(listRow_ - 1, 1);
        filling_ = false;
        return;
    }
    listRow_ = row;
    filling_ = true;
    if (stgRegistros->currentRow() != row - 1) stgRegistros->setCurrentCell(row - 1, 1);
    filling_ = false;
    const int n = SelectedSnapshot();
    if (n < 0) return;
    ShowSnapshot(n);
    // The table cursor follows the linked point directly under filling_, without SelectTableRow,
    // because RedrawGraphs would replace the snapshot drawing with the graphs.
    const int point = edit_->PointOfSnapshot(n);
    if (point >= 0 && exercise_) {
        tableRow_ = point + 1;
        filling_ = true;
        stgTabela->setCurrentCell(point, 1);
        filling_ = false;
    }
}

void TfrmRegView::ShowSnapshot(int n) {
    const QString path = ctx_.snapshotPath ? ctx_.snapshotPath(n) : QString();
    // The file is loaded into a temporary copy, so a failed load leaves the shown snapshot and its
    // drawing in place; the error names at most 16 characters of the file name.
    auto loaded = std::make_unique<report::SnapshotData>();
    if (!report::LoadSnapshot(path, *loaded)) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(291) + QFileInfo(path).fileName().left(16));
        return;
    }
    *snapshot_ = *loaded;
    shownSnapshot_ = n;
    // Every fresh drawing is the normal page, so ToggleZoom's next call enlarges it.
    zoomed_ = false;
    const report::PageRenderer renderer(ctx_.settings, ctx_.header, ctx_.texts);
    // The corrected flag comes from the working copy, not from the saved results, so unsaved edits
    // already change the drawing.
    const bool corrected =
        report::DecideSnapshot(edit_->Working(), n, snapshot_->header.Fase, report::PrintSections{}).corrected;
    drawImage_ = DrawSnapshotPage(renderer, *snapshot_, corrected, ctx_.header.Modop == 1);
    imDraw->setPixmap(QPixmap::fromImage(drawImage_));
    view_->setCurrentIndex(0);
}

// Does nothing without a shown snapshot or while the graphs are on screen; leaving zoom reloads
// the snapshot through ShowSnapshot.
void TfrmRegView::ToggleZoom() {
    if (shownSnapshot_ < 0 || ShowingGraphs()) return;
    const int kind = snapshot_->header.Tipo;
    if (ctx_.header.Modop == 1 && (kind == 5 || kind == 6)) return;  // 3-lead snapshots have no enlarged view
    if (zoomed_) {
        ShowSnapshot(shownSnapshot_);
        return;
    }
    zoomed_ = true;
    // The zoom drawing is told whether the snapshot still has a linked data point.
    drawImage_ = DrawSnapshotZoom(*snapshot_, edit_->PointOfSnapshot(shownSnapshot_) >= 0, ctx_.texts,
                                  ctx_.settings.speedKmh);
    imDraw->setPixmap(QPixmap::fromImage(drawImage_));
}

// Review mode turns off every change; point deletions also require an exercise test. Cancel-all
// stays enabled while an edit is pending, even when nothing else can be cancelled.
void TfrmRegView::UpdateButtons() {
    sbtUndo->setEnabled(!ctx_.reviewMode && edit_->CanUndo());
    sbtCancelarTudo->setEnabled(!ctx_.reviewMode && (edit_->CanCancelAll() || edit_->Pending()));
    const bool changes = exercise_ && !ctx_.reviewMode;
    miExcluirG->setEnabled(changes);
    miExcluirAmbosD->setEnabled(changes);
    miExcluirECG->setEnabled(!ctx_.reviewMode);
    miExcluirAmbosR->setEnabled(!ctx_.reviewMode);
}

// tableRow_ is 1-based and DeletePoint takes the 0-based index; a false result leaves all the
// screens as they were.
void TfrmRegView::DeleteSelectedPoint() {
    if (!exercise_ || ctx_.reviewMode || !edit_->DeletePoint(tableRow_ - 1)) return;
    FillTable();
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

void TfrmRegView::DeleteSelectedPointAndEcg() {
    if (!exercise_ || ctx_.reviewMode || !edit_->DeletePointAndSnapshot(tableRow_ - 1)) return;
    FillTable();
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

// Removing only the snapshot leaves the point table unchanged, so only the list is refilled.
void TfrmRegView::ExcludeSelectedSnapshot() {
    if (ctx_.reviewMode || !edit_->ExcludeSnapshot(SelectedSnapshot())) return;
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

void TfrmRegView::ExcludeSelectedSnapshotAndData() {
    if (ctx_.reviewMode || !edit_->ExcludeSnapshotAndPoints(SelectedSnapshot())) return;
    FillTable();
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

void TfrmRegView::UndoLast() {
    if (!edit_->Undo()) return;
    FillTable();
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

// Review mode is not checked here; UpdateButtons keeps the button disabled in that mode.
void TfrmRegView::CancelAll() {
    edit_->CancelAll(ctx_.results);
    FillTable();
    FillList();
    RedrawGraphs();
    UpdateButtons();
}

bool TfrmRegView::EditCell(int row, int column, const QString& text) {
    // Only columns 3, 4 and 5 (FC, PS, PD) are editable; row is 1-based and is passed on 0-based.
    if (!exercise_ || ctx_.reviewMode || column < 3 || column > 5) return false;
    const RegisterColumn c = column == 3 ? RegisterColumn::FC : column == 4 ? RegisterColumn::PS : RegisterColumn::PD;
    if (!edit_->Edit(row - 1, c, text)) return false;
    RedrawGraphs();
    UpdateButtons();
    return true;
}

// Returns true when there is nothing to save or once the edit state has settled, and false when
// the window must stay open. The askCommit hook replaces the message box; closing the box any
// other way than Yes or No counts as Cancel.
bool TfrmRegView::Commit() {
    if (!edit_->Pending()) return true;
    CommitAnswer answer = CommitAnswer::Cancel;
    if (ctx_.hooks.askCommit) {
        answer = ctx_.hooks.askCommit(CommitQuestionCaption(), CommitQuestionText());
    } else {
        QMessageBox box(QMessageBox::Question, CommitQuestionCaption(), CommitQuestionText(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        TranslateButtons(box, ctx_.texts);
        const int r = box.exec();
        answer = r == QMessageBox::Yes ? CommitAnswer::Yes : r == QMessageBox::No ? CommitAnswer::No : CommitAnswer::Cancel;
    }
    const CommitOutcome out = edit_->Commit(
        answer, ctx_.results,
        [this](int n, const QByteArray& fc, const QByteArray& ps, const QByteArray& pd) {
            // Rewriting a snapshot's values fails when no path function is given; file names in
            // messages fall back to the snapshot number.
            return ctx_.snapshotPath && RewriteSnapshotValues(ctx_.snapshotPath(n), fc, ps, pd);
        },
        [this](int n) { return ctx_.snapshotPath ? QFileInfo(ctx_.snapshotPath(n)).fileName() : QString::number(n); },
        ctx_.errors, ctx_.texts);
    // Stay keeps the window open, and callers return without closing it.
    if (out == CommitOutcome::Stay) return false;
    if (out == CommitOutcome::Committed && ctx_.hooks.committed) ctx_.hooks.committed();
    // The tables are refilled from the state left by Commit; the graphs are not redrawn here.
    FillTable();
    FillList();
    UpdateButtons();
    return true;
}

// The dialog closes only after Commit agrees, with accept for Avança and reject for Volta.
void TfrmRegView::Leave(bool ok) {
    if (!Commit()) return;
    if (ok) QDialog::accept();
    else QDialog::reject();
}

// Esc and the close button arrive here, so they too ask about pending edits before the window
// closes.
void TfrmRegView::reject() { Leave(false); }

// Delete on a table is handled here and consumed, so the table itself never processes it; a mouse
// press on the drawing toggles the zoom and is consumed as well.
bool TfrmRegView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == stgTabela) {
            DeleteSelectedPoint();
            return true;
        }
        if (watched == stgRegistros) {
            ExcludeSelectedSnapshot();
            return true;
        }
    }
    if (watched == imDraw && event->type() == QEvent::MouseButtonPress) {
        ToggleZoom();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace zorv
