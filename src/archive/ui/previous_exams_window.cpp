#include "archive/ui/previous_exams_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <algorithm>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "analysis/register_drawings.h"
#include "archive/patient_db.h"
#include "archive/ui/exam_preview.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui/dialog_texts.h"
#include "common/ui_text.h"
#include "exam/in_exam_records.h"

namespace zorv {

namespace {
constexpr int kModeReview = 2;
constexpr int kTextNoExam = 50;

template <std::size_t N>
QString Text(const char (&f)[N]) {
    return Cp1252Decode(FieldBytes(f));
}
}  // namespace

// ---- ExamRowsModel -------------------------------------------------------------

ExamRowsModel::ExamRowsModel(PatientDatabase& db, const UiTextTable& texts, bool withPatientName, QObject* parent)
    : ExamListModel(parent), db_(db), texts_(texts), withName_(withPatientName) {}

QTableView* MakeExamGrid(ExamRowsModel* model, QWidget* parent) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(QStringLiteral("dbgExames"));
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

int ExamRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : (withName_ ? 5 : 4);
}

QVariant ExamRowsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    if (index.column() == 3) {
        const QVariant tipo = ExamListModel::data(index, role);
        return tipo.isValid() ? ExamKindListText(tipo.toInt()) : QString();
    }
    if (index.column() == 4) {
        const std::uint32_t r = RecnoAt(index.row());
        const auto& t = db_.Exams();
        const auto id = t.Integer(r, t.FieldIndex("IdPaciente"));
        if (!id) return QString();
        const auto p = db_.FindPatientById(static_cast<int>(*id));
        return p ? db_.Patients().Text(*p, db_.Patients().FieldIndex("Nome")) : QString();
    }
    return ExamListModel::data(index, role);
}

QVariant ExamRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return ExamListModel::headerData(section, orientation, role);
    static constexpr int kHeaders[] = {650, 651, 652, 655};
    if (section >= 0 && section < 4) return texts_.Text(kHeaders[section]);
    if (section == 4) return PatientNameColumnText(texts_);
    return {};
}

int ExamRowsModel::RowOfRecno(std::uint32_t recno) const {
    for (int i = 0; i < rowCount(); ++i)
        if (RecnoAt(i) == recno) return i;
    return -1;
}

// ---- TfrmAvisoEnc --------------------------------------------------------------

TfrmAvisoEnc::TfrmAvisoEnc(const UiTextTable& texts, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAvisoEnc"));
    setWindowTitle(QStringLiteral("ZORV88"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ReviewOrEditQuestionText(texts), this));
    auto* row = new QHBoxLayout;
    auto* rever = new QPushButton(ReviewButtonText(texts), this);
    rever->setObjectName(QStringLiteral("btRever"));
    auto* editar = new QPushButton(EditButtonText(texts), this);
    editar->setObjectName(QStringLiteral("btEditar"));
    row->addWidget(rever);
    row->addWidget(editar);
    layout->addLayout(row);
    connect(rever, &QPushButton::clicked, this, [this] { done(Rever); });
    connect(editar, &QPushButton::clicked, this, [this] { done(Editar); });
}

// ---- TfrmExamesAnteriores --------------------------------------------------------

TfrmExamesAnteriores::TfrmExamesAnteriores(ExamListsContext& ctx, int idPaciente, const QString& patientName,
                                           QWidget* parent)
    : QDialog(parent), ctx_(ctx), previousMode_(ctx.setupMode) {
    setObjectName(QStringLiteral("frmExamesAnteriores"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + ctx.texts.Text(646) + patientName);
    ctx_.setupMode = kModeReview;

    model_ = new ExamRowsModel(ctx.db, ctx.texts, false, this);
    model_->SetTable(&ctx.db.Exams());
    model_->SetMaster(idPaciente);
    grid_ = MakeExamGrid(model_, this);
    grid_->setMinimumWidth(300);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);

    preview_ = new ExamPreview(this);
    points_ = new QTableWidget(0, 5, this);
    points_->setObjectName(QStringLiteral("stgPontos"));
    points_->setHorizontalHeaderLabels({ctx.texts.Text(367), ctx.texts.Text(113), ctx.texts.Text(489),
                                        ctx.texts.Text(548), ctx.texts.Text(549)});
    points_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    points_->setSelectionBehavior(QAbstractItemView::SelectRows);
    points_->setSelectionMode(QAbstractItemView::SingleSelection);
    points_->verticalHeader()->hide();
    points_->verticalHeader()->setDefaultSectionSize(18);
    points_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    rateGraph_ = new QLabel(this);
    rateGraph_->setObjectName(QStringLiteral("imgFC"));
    pressureGraph_ = new QLabel(this);
    pressureGraph_->setObjectName(QStringLiteral("imgPA"));
    conclusions_ = new QPlainTextEdit(this);
    conclusions_->setObjectName(QStringLiteral("mmConclusoes"));
    conclusions_->setReadOnly(true);
    conclusions_->setMaximumHeight(80);
    physician_ = new QLabel(this);
    physician_->setObjectName(QStringLiteral("lbResponsavel"));

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    QPushButton* btEcg = button("btECG", QStringLiteral("ECG"));
    QPushButton* btRel = button("btRelatorio", ReportButtonText(ctx.texts));
    QPushButton* btImp = button("btImprimir", PrintButtonText(ctx.texts));
    QPushButton* btDet = button("btDetalhesEx", ctx.texts.Text(649));
    QPushButton* btExp = button("btExportar", ExportButtonText(ctx.texts));
    QPushButton* btFim = button("btFechar", QStringLiteral("OK"));
    connect(btEcg, &QPushButton::clicked, this, [this] { Ecg(); });
    connect(btRel, &QPushButton::clicked, this, [this] { Report(); });
    connect(btImp, &QPushButton::clicked, this, [this] { Print(); });
    connect(btDet, &QPushButton::clicked, this, [this] {
        const auto choice = chooseDetails ? chooseDetails() : [this] {
            TfrmAvisoEnc ask(ctx_.texts, this);
            return static_cast<TfrmAvisoEnc::Choice>(ask.exec());
        }();
        Details(choice);
    });
    connect(btExp, &QPushButton::clicked, this, [this] {
        if (ctx_.exportExam && !loadedFolder_.isEmpty()) ctx_.exportExam(loadedFolder_);
    });
    connect(btFim, &QPushButton::clicked, this, [this] { accept(); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("pmExames"));
    QAction* imp = popup_->addAction(PrintExamMenuText(ctx.texts));
    imp->setObjectName(QStringLiteral("miImprimirExame"));
    QAction* perm = popup_->addAction(ctx.texts.Text(680));
    perm->setObjectName(QStringLiteral("miPermitirAlteracao"));
    connect(imp, &QAction::triggered, this, [this] { Print(); });
    connect(perm, &QAction::triggered, this, [this] { AllowChange(); });
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup_->popup(grid_->viewport()->mapToGlobal(at)); });

    auto* right = new QGridLayout;
    right->addWidget(preview_, 0, 0, 1, 2);
    right->addWidget(points_, 1, 0, 2, 1);
    right->addWidget(rateGraph_, 1, 1);
    right->addWidget(pressureGraph_, 2, 1);
    right->addWidget(new QLabel(ctx.texts.Text(199), this), 3, 0, 1, 2);
    right->addWidget(physician_, 4, 0, 1, 2);
    right->addWidget(conclusions_, 5, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btEcg, btRel, btImp, btDet, btExp}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(btFim);
    auto* top = new QHBoxLayout;
    top->addWidget(grid_, 1);
    top->addLayout(right, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { RowChanged(); });
    connect(points_, &QTableWidget::cellClicked, this, [this](int row, int) { ShowPoint(row); });
    if (model_->rowCount() > 0) SelectRow(0);
}

TfrmExamesAnteriores::~TfrmExamesAnteriores() { CloseView(); }

void TfrmExamesAnteriores::CloseView() {
    // The window's view of the table goes; the mode of the main window's
    // commands is as it was.
    if (closed_) return;
    closed_ = true;
    model_->SetTable(nullptr);
    ctx_.setupMode = previousMode_;
}

void TfrmExamesAnteriores::done(int result) {
    CloseView();
    QDialog::done(result);
}

void TfrmExamesAnteriores::SelectRow(int row) {
    grid_->setCurrentIndex(model_->index(row, 0));
    grid_->selectRow(row);
}

int TfrmExamesAnteriores::CurrentRow() const { return grid_->currentIndex().row(); }

void TfrmExamesAnteriores::RowChanged() {
    const int row = CurrentRow();
    const std::uint32_t recno = model_->RecnoAt(row);
    snapshot_.reset();
    previewSnapshot_ = selectedPoint_ = -1;
    loadedFolder_.clear();
    loadedRecno_ = 0;
    if (recno == 0) return ShowExam();
    const auto folder = ExamFolderOfRow(ctx_.examRoot, ctx_.db.ExamFolderName(recno));
    if (!folder) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(kTextNoExam));
        return ShowExam();
    }
    if (!ctx_.load || !ctx_.load(*folder, LoadFiles::WithoutRecordings)) return ShowExam();
    loadedFolder_ = *folder;
    loadedRecno_ = recno;
    ShowExam();
}

void TfrmExamesAnteriores::ShowExam() {
    points_->setRowCount(0);
    rateGraph_->clear();
    pressureGraph_->clear();
    conclusions_->clear();
    physician_->clear();
    preview_->SetSnapshot(nullptr);
    if (loadedFolder_.isEmpty()) return;
    ExamHeader& h = ctx_.header;
    ExamResults& r = ctx_.results;
    const PreviewChoice choice = ChoosePreviewSnapshot(h, r, Cp1252Encode(ctx_.texts.Text(293)));
    if (h.Tipo == kExerciseTest) {
        const int n = std::clamp<int>(r.NumGraf, 0, kMaxDataPoints);
        points_->setRowCount(n);
        for (int k = 0; k < n; ++k) {
            DataPoint p(r, k);
            const QString values[] = {Text(p.Fase()), Text(p.Min()) + QLatin1Char(':') + Text(p.Seg()), Text(p.FC()),
                                      Text(p.PS()), Text(p.PD())};
            for (int c = 0; c < 5; ++c) points_->setItem(k, c, new QTableWidgetItem(values[c].trimmed()));
        }
        rateGraph_->setPixmap(QPixmap::fromImage(
            DrawRateGraph(r, Cp1252Encode(ctx_.texts.Text(294)), Cp1252Encode(ctx_.texts.Text(293)))));
        pressureGraph_->setPixmap(QPixmap::fromImage(DrawPressureGraph(r)));
    }
    points_->setVisible(h.Tipo == kExerciseTest);
    rateGraph_->setVisible(h.Tipo == kExerciseTest);
    pressureGraph_->setVisible(h.Tipo == kExerciseTest);
    conclusions_->setPlainText(Text(r.TxtConCom));
    physician_->setText(Text(h.Responsavel));
    if (choice.dataPoint >= 0) {
        ShowPoint(choice.dataPoint);
    } else if (choice.snapshot >= 0) {
        snapshot_ = std::make_unique<SnapshotFile>();
        if (ReadSnapshotInto(ctx_.workingSet, choice.snapshot, *snapshot_, ctx_.errors, ctx_.texts)) {
            previewSnapshot_ = choice.snapshot;
            preview_->SetSnapshot(snapshot_.get());
        }
    }
}

void TfrmExamesAnteriores::ShowPoint(int k) {
    if (loadedFolder_.isEmpty() || k < 0 || k >= std::clamp<int>(ctx_.results.NumGraf, 0, kMaxDataPoints)) return;
    selectedPoint_ = k;
    points_->selectRow(k);
    const int ecg = DataPoint(ctx_.results, k).Ecg();
    if (ecg < 0 || ecg >= ctx_.results.NumRegistros) return;
    auto s = std::make_unique<SnapshotFile>();
    if (!ReadSnapshotInto(ctx_.workingSet, ecg, *s, ctx_.errors, ctx_.texts)) return;
    snapshot_ = std::move(s);
    previewSnapshot_ = ecg;
    preview_->SetSnapshot(snapshot_.get());
}

void TfrmExamesAnteriores::Ecg() {
    if (previewSnapshot_ >= 0 && ctx_.showEcg) ctx_.showEcg(previewSnapshot_);
}

void TfrmExamesAnteriores::Report() {
    if (loadedFolder_.isEmpty() || ctx_.setupMode != kModeReview || !ctx_.showReport) return;
    ReportStep step = ReportStep::TextReport;
    if (ctx_.header.Tipo == kRestingEcg) {
        step = ReportStep::RestingResults;
    } else if (ctx_.results.TipoRelatorio == 2) {
        step = ReportStep::FreeReport;
    } else if (ctx_.results.TipoRelatorio == 1) {
        // The three pages in a row, Cancel stepping back.
        static constexpr ReportStep kPages[] = {ReportStep::StandardPage1, ReportStep::StandardPage2,
                                                ReportStep::StandardPage3};
        int page = 0;
        while (page >= 0 && page < 3) {
            const auto answer = ctx_.showReport(kPages[page]);
            if (!answer) return ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
            page += *answer == StepAnswer::Ok ? 1 : -1;
        }
        return;
    } else {
        ctx_.results.TipoRelatorio = 0;
    }
    if (!ctx_.showReport(step)) ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
}

void TfrmExamesAnteriores::Print() {
    if (!loadedFolder_.isEmpty() && ctx_.printExam) ctx_.printExam();
}

bool TfrmExamesAnteriores::Ask(const QString& title, const QString& text) {
    if (ctx_.ask) return ctx_.ask(title, text);
    return ctx_.errors.Ask(title, text) == Answer::Yes;
}

CompletionHooks TfrmExamesAnteriores::Hooks() {
    CompletionHooks hooks;
    const QString folder = loadedFolder_;
    hooks.loadAll = [this, folder] { return ctx_.load && ctx_.load(folder, LoadFiles::All); };
    hooks.setMode = [this](int mode) { ctx_.setupMode = mode; };
    hooks.runReview = [this] { return ctx_.runReview && ctx_.runReview(); };
    return hooks;
}

void TfrmExamesAnteriores::Details(TfrmAvisoEnc::Choice choice) {
    if (loadedFolder_.isEmpty()) return;
    if (choice == TfrmAvisoEnc::Editar) return AllowChange();
    if (choice != TfrmAvisoEnc::Rever) return;
    // The review reads the recording: the exam is loaded whole first.
    const CompletionHooks hooks = Hooks();
    if (!hooks.loadAll()) return;
    ctx_.setupMode = kModeReview;
    hooks.runReview();
}

void TfrmExamesAnteriores::AllowChange() {
    if (loadedFolder_.isEmpty()) return;
    const std::uint32_t recno = loadedRecno_;
    const CompletionOutcome out =
        AllowExamChange(ctx_.header, [this](const QString& t, const QString& q) { return Ask(t, q); }, ctx_.texts, Hooks());
    if (!out.completed) return;
    completed_ = true;
    completedRecno_ = recno;
    accept();
}

}  // namespace zorv
