#include "archive/ui/incomplete_exams_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "archive/patient_db.h"
#include "archive/ui/previous_exams_window.h"
#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv {

namespace {
constexpr int kTextBadDate = 642;
constexpr int kTextNoExam = 50;
constexpr int kTextConclude = 678;
constexpr int kTextCaption = 47;
constexpr int kPhysicianWidth = 40;
}  // namespace

TfrmExameSemLaudo::TfrmExameSemLaudo(ExamListsContext& ctx, QWidget* parent)
    : QDialog(parent), ctx_(ctx), previousMode_(ctx.setupMode) {
    setObjectName(QStringLiteral("frmExameSemLaudo"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + ctx.texts.Text(611));
    model_ = new ExamRowsModel(ctx.db, ctx.texts, true, this);
    model_->SetTable(&ctx.db.Exams());
    model_->SetMaster(std::nullopt);
    grid_ = MakeExamGrid(model_, this);

    date_ = new QLineEdit(this);
    date_->setObjectName(QStringLiteral("edData"));
    date_->setInputMask(QStringLiteral("99/99/9999;_"));
    physician_ = new QComboBox(this);
    physician_->setObjectName(QStringLiteral("cbIndicacao"));
    physician_->setEditable(true);
    physician_->addItem(QString());
    for (const QString& p : ctx.physicians) physician_->addItem(p.left(kPhysicianWidth));
    physician_->lineEdit()->setMaxLength(kPhysicianWidth);

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    QPushButton* sel = button("btSeleciona", ctx.texts.Text(62));
    QPushButton* det = button("btDetalhes", ctx.texts.Text(649));
    QPushButton* pad = button("btRelPadrao", ctx.texts.Text(672));
    QPushButton* txt = button("btRelTexto", ctx.texts.Text(673));
    QPushButton* liv = button("btRelLivre", ctx.texts.Text(698));
    QPushButton* fim = button("btFechar", QStringLiteral("OK"));
    connect(sel, &QPushButton::clicked, this, [this] { Select(); });
    connect(det, &QPushButton::clicked, this, [this] { Complete(CompletionVia::Details); });
    connect(pad, &QPushButton::clicked, this, [this] { Complete(CompletionVia::Standard); });
    connect(txt, &QPushButton::clicked, this, [this] { Complete(CompletionVia::Text); });
    connect(liv, &QPushButton::clicked, this, [this] { Complete(CompletionVia::Free); });
    connect(fim, &QPushButton::clicked, this, [this] { accept(); });

    auto* boxes = new QGridLayout;
    boxes->addWidget(new QLabel(ctx.texts.Text(647), this), 0, 0);
    boxes->addWidget(date_, 0, 1);
    boxes->addWidget(new QLabel(ctx.texts.Text(648), this), 1, 0);
    boxes->addWidget(physician_, 1, 1);
    boxes->addWidget(sel, 0, 2, 2, 1);
    boxes->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {det, pad, txt, liv}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(fim);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    resize(640, 480);
    SetAfterDate(QString());
    filter_ = QStringLiteral("Conclusoes = 0");
    model_->SetFilter(filter_);
}

void TfrmExameSemLaudo::showEvent(QShowEvent* event) {
    // On activation the list holds the exams not concluded.
    if (filter_.isEmpty()) {
        filter_ = QStringLiteral("Conclusoes = 0");
        model_->SetFilter(filter_);
    }
    if (AfterDate().remove(QLatin1Char('/')).trimmed().isEmpty()) SetAfterDate(QString());
    QDialog::showEvent(event);
}

TfrmExameSemLaudo::~TfrmExameSemLaudo() { CloseView(); }

void TfrmExameSemLaudo::CloseView() {
    // Closing switches the filter off.
    if (closed_) return;
    closed_ = true;
    filter_.clear();
    model_->SetFilter(QString());
    model_->SetTable(nullptr);
    ctx_.setupMode = previousMode_;
}

void TfrmExameSemLaudo::done(int result) {
    CloseView();
    QDialog::done(result);
}

void TfrmExameSemLaudo::SetAfterDate(const QString& text) {
    date_->setText(text.isEmpty() ? QString::fromLatin1(kDefaultAfterDate) : text);
}

QString TfrmExameSemLaudo::AfterDate() const { return date_->text(); }

void TfrmExameSemLaudo::SetPhysician(const QString& text) { physician_->setEditText(text); }

void TfrmExameSemLaudo::SelectRow(int row) {
    grid_->setCurrentIndex(model_->index(row, 0));
    grid_->selectRow(row);
}

bool TfrmExameSemLaudo::Select() {
    const auto text = IncompleteExamsFilterText(AfterDate(), physician_->currentText());
    if (!text) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(kTextBadDate));
        date_->setFocus();
        return false;
    }
    filter_ = *text;
    model_->SetFilter(filter_);
    return true;
}

void TfrmExameSemLaudo::Complete(CompletionVia via) {
    const std::uint32_t recno = model_->RecnoAt(grid_->currentIndex().row());
    if (recno == 0) return;
    const auto folder = ExamFolderOfRow(ctx_.examRoot, ctx_.db.ExamFolderName(recno));
    if (!folder) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(kTextNoExam));
        return;
    }
    CompletionHooks hooks;
    hooks.loadAll = [this, f = *folder] { return ctx_.load && ctx_.load(f, LoadFiles::All); };
    hooks.setMode = [this](int mode) { ctx_.setupMode = mode; };
    hooks.runReview = [this] { return ctx_.runReview && ctx_.runReview(); };
    hooks.showReport = [this](ReportStep step) {
        // A report window not built yet is passed over, as in the exam loops.
        const auto answer = ctx_.showReport ? ctx_.showReport(step) : std::nullopt;
        return answer.value_or(StepAnswer::Ok);
    };
    hooks.askConclusion = [this] {
        const QString title = ctx_.texts.Text(kTextCaption), text = ctx_.texts.Text(kTextConclude);
        if (ctx_.ask) return ctx_.ask(title, text) ? ConclusionReply::Yes : ConclusionReply::No;
        return ctx_.errors.Ask(title, text) == Answer::Yes ? ConclusionReply::Yes : ConclusionReply::No;
    };
    const CompletionOutcome out = CompleteExam(via, ctx_.header, ctx_.results, hooks);
    if (!out.completed) return;
    completed_ = true;
    completedRecno_ = recno;
    accept();
}

}  // namespace zorv
