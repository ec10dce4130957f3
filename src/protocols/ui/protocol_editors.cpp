#include "protocols/ui/protocol_editors.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "protocols/ergometer_range.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

QComboBox* MakeList(QWidget* parent, const QString& name, const QStringList& items) {
    auto* cb = new QComboBox(parent);
    cb->setObjectName(name);
    cb->addItems(items);
    cb->setMaxVisibleItems(20);
    cb->setCurrentIndex(-1);
    return cb;
}

QLabel* Heading(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QString RowName(const char* prefix, int i) { return QString::fromLatin1(prefix) + QString::number(i + 1); }
QString RowName2(const char* prefix, int i) {
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

}  // namespace

ProtocolEditorBase::ProtocolEditorBase(const ProtocolEditorContext& ctx, ProtocolLibrary library, int identLength,
                                       QWidget* parent)
    : QDialog(parent), ctx_(ctx), editing_(std::move(library), ctx.errors, ctx.texts) {
    edNome = new QLineEdit(this);
    edNome->setObjectName(QStringLiteral("edNome"));
    lbProtocolos = new QListWidget(this);
    lbProtocolos->setObjectName(QStringLiteral("lbProtocolos"));
    edIdentProtocolo = new QLineEdit(this);
    edIdentProtocolo->setObjectName(QStringLiteral("edIdentProtocolo"));
    edIdentProtocolo->setMaxLength(identLength);
    btSalvar = new QPushButton(ctx.texts.Text(371), this);
    btSalvar->setObjectName(QStringLiteral("btSalvar"));
    btApagar = new QPushButton(ctx.texts.Text(372), this);
    btApagar->setObjectName(QStringLiteral("btApagar"));
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    btCancelar = new QPushButton(ctx.texts.Text(63), this);
    btCancelar->setObjectName(QStringLiteral("btCancelar"));
    for (int i = 0; i < 15; ++i) cbDur[static_cast<std::size_t>(i)] = MakeList(this, RowName("cbDur", i), DurationList());

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbProtocolos, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item) SelectEntry(item->text());
    });
    connect(lbProtocolos, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty()) SelectEntry(t);
    });
    connect(btSalvar, &QPushButton::clicked, this, [this] {
        const QString ident = edIdentProtocolo->text();
        const auto outcome = editing_.Save(ident, [this]() -> const void* {
            TakeRows();
            return Work();
        });
        if (outcome == LibraryEditing::SaveOutcome::Refused) edIdentProtocolo->setFocus();
        if (outcome == LibraryEditing::SaveOutcome::Written) RefreshList(ident);
    });
    connect(btApagar, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = lbProtocolos->currentItem();
        const QString selected = item && item->isSelected() ? item->text() : QString();
        editing_.Delete(selected);
        if (!selected.isEmpty()) {
            edIdentProtocolo->clear();
            RefreshList(QString());
        }
    });
}

void ProtocolEditorBase::Assemble(QWidget* rows, const QString& nameLabel) {
    auto* top = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    auto* lbNome = new QLabel(nameLabel, this);
    lbNome->setObjectName(QStringLiteral("lbNome"));
    nameRow->addWidget(lbNome);
    nameRow->addWidget(edNome, 1);
    top->addLayout(nameRow);

    auto* middle = new QHBoxLayout;
    middle->addWidget(rows, 1);
    auto* group = new QGroupBox(ctx_.texts.Text(370), this);
    group->setObjectName(QStringLiteral("gbArquivo"));
    auto* g = new QVBoxLayout(group);
    g->addWidget(lbProtocolos, 1);
    g->addWidget(edIdentProtocolo);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btSalvar);
    buttons->addWidget(btApagar);
    g->addLayout(buttons);
    middle->addWidget(group);
    top->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btOK);
    bottom->addWidget(btCancelar);
    top->addLayout(bottom);
    RefreshList(QString());
}

void ProtocolEditorBase::RefreshList(const QString& select) {
    const QSignalBlocker block(lbProtocolos);
    lbProtocolos->clear();
    lbProtocolos->addItems(editing_.Entries());
    if (!select.isEmpty()) {
        const auto found = lbProtocolos->findItems(select, Qt::MatchFixedString);
        if (!found.isEmpty()) lbProtocolos->setCurrentItem(found.front());
    }
}

void ProtocolEditorBase::SelectEntry(const QString& ident) {
    // Only an entry other than the one loaded last replaces the rows; a file
    // that cannot be read leaves the work record as it was, and its rows are shown.
    if (ident != editing_.Loaded()) {
        editing_.Select(ident, Work());
        ShowWork();
    }
    edIdentProtocolo->setText(ident);
}

// ---------------------------------------------------------------- treadmill

TfrmProtocolo::TfrmProtocolo(const ProtocolEditorContext& ctx, QWidget* parent)
    : ProtocolEditorBase(ctx, ProtocolLibrary::Treadmill(ctx.paths), 8, parent), work_(ctx.state.treadmill) {
    setObjectName(QStringLiteral("TfrmProtocolo"));
    setWindowTitle(ctx.texts.Text(376));
    edNome->setMaxLength(19);
    const QStringList speeds = TreadmillSpeedList(ctx.treadmillModel, ctx.kmh);
    speedEntries_ = static_cast<int>(speeds.size());
    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    grid->addWidget(Heading(rows, ctx.texts.Text(367)), 0, 0);
    grid->addWidget(Heading(rows, ctx.texts.Text(377) + (ctx.kmh ? QStringLiteral("(km/h)") : QStringLiteral("(MPH)"))), 0,
                    1);
    grid->addWidget(Heading(rows, ctx.texts.Text(378)), 0, 2);
    grid->addWidget(Heading(rows, ctx.texts.Text(369)), 0, 3);
    const QStringList grades = GradeList();
    for (int i = 0; i < 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        grid->addWidget(new QLabel(QString::number(i + 1), rows), i + 1, 0, Qt::AlignCenter);
        cbVel[k] = MakeList(rows, RowName("cbVel", i), speeds);
        cbInc[k] = MakeList(rows, RowName("cbInc", i), grades);
        grid->addWidget(cbVel[k], i + 1, 1);
        grid->addWidget(cbInc[k], i + 1, 2);
        grid->addWidget(cbDur[k], i + 1, 3);
    }
    Assemble(rows, ctx.texts.Text(366) + QStringLiteral(": PROG_"));
    ShowWork();
}

void TfrmProtocolo::ShowWork() {
    ShowRows(RowsOf(work_, speedEntries_));
    beyond_ = RowsBeyondLists(work_, speedEntries_);
    int first = -1;
    for (std::size_t i = 0; i < 15; ++i) {
        beyondLabels_[i] = beyond_[i] ? QString::fromLatin1(StageLabelFor(work_.Velocidade[i] / 10.0,
                                                                          work_.Inclinacao[i] / 2.0))
                                      : QString();
        if (beyond_[i] && first < 0) first = static_cast<int>(i);
    }
    if (first >= 0) RefuseRow(first);
}

void TfrmProtocolo::RefuseRow(int i) {
    const auto k = static_cast<std::size_t>(i);
    ctx_.errors.ShowErrorMessage(StageOutOfRangeText(ctx_.texts, i + 1, beyondLabels_[k], speedEntries_ + 14));
    (cbVel[k]->currentIndex() < 0 ? cbVel[k] : cbInc[k])->setFocus(Qt::OtherFocusReason);
}

void TfrmProtocolo::accept() {
    for (int i = 0; i < 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (beyond_[k] && (cbVel[k]->currentIndex() < 0 || cbInc[k]->currentIndex() < 0)) {
            RefuseRow(i);
            return;
        }
    }
    QDialog::accept();
}

TreadmillRows TfrmProtocolo::Rows() const {
    TreadmillRows r;
    r.name = edNome->text();
    for (std::size_t i = 0; i < 15; ++i) {
        r.speed[i] = cbVel[i]->currentIndex();
        r.grade[i] = cbInc[i]->currentIndex();
        r.duration[i] = cbDur[i]->currentIndex();
    }
    return r;
}

void TfrmProtocolo::ShowRows(const TreadmillRows& rows) {
    edNome->setText(rows.name);
    for (std::size_t i = 0; i < 15; ++i) {
        cbVel[i]->setCurrentIndex(rows.speed[i]);
        cbInc[i]->setCurrentIndex(rows.grade[i]);
        cbDur[i]->setCurrentIndex(rows.duration[i]);
    }
}

// -------------------------------------------------------------------- cycle

TfrmProtBic::TfrmProtBic(const ProtocolEditorContext& ctx, QWidget* parent)
    : ProtocolEditorBase(ctx, ProtocolLibrary::Cycle(ctx.paths), 8, parent), work_(ctx.state.cycle) {
    setObjectName(QStringLiteral("TfrmProtBic"));
    setWindowTitle(ctx.texts.Text(365));
    edNome->setMaxLength(19);
    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    grid->addWidget(Heading(rows, ctx.texts.Text(367)), 0, 0);
    grid->addWidget(Heading(rows, ctx.texts.Text(368)), 0, 1);
    grid->addWidget(Heading(rows, ctx.texts.Text(369)), 0, 2);
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (int i = 0; i < 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        grid->addWidget(new QLabel(QString::number(i + 1), rows), i + 1, 0, Qt::AlignCenter);
        edPot[k] = new QLineEdit(rows);
        edPot[k]->setObjectName(RowName2("edPot", i));
        edPot[k]->setMaxLength(3);
        edPot[k]->setValidator(digits);  // pasted text too
        edPot[k]->installEventFilter(this);
        grid->addWidget(edPot[k], i + 1, 1);
        grid->addWidget(cbDur[k], i + 1, 2);
    }
    Assemble(rows, ctx.texts.Text(366) + QStringLiteral(": PROB_"));
    ShowWork();
}

bool TfrmProtBic::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString t = key->text();
        // Digits and control keys pass; any other character is refused with a beep.
        if (!t.isEmpty() && !t.at(0).isDigit() && t.at(0).unicode() >= 0x20 && t.at(0).unicode() != 0x7f) {
            ctx_.sound.Beep(1000, 50);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

CycleRows TfrmProtBic::Rows() const {
    CycleRows r;
    r.name = edNome->text();
    for (std::size_t i = 0; i < 15; ++i) {
        r.load[i] = edPot[i]->text();
        r.duration[i] = cbDur[i]->currentIndex();
    }
    return r;
}

void TfrmProtBic::ShowRows(const CycleRows& rows) {
    edNome->setText(rows.name);
    for (std::size_t i = 0; i < 15; ++i) {
        edPot[i]->setText(rows.load[i]);
        cbDur[i]->setCurrentIndex(rows.duration[i]);
    }
}

// --------------------------------------------------------------- other exam

TfrmProtOutr::TfrmProtOutr(const ProtocolEditorContext& ctx, QWidget* parent)
    : ProtocolEditorBase(ctx, ProtocolLibrary::OtherExam(ctx.paths), 24, parent) {
    setObjectName(QStringLiteral("TfrmProtOutr"));
    setWindowTitle(QStringLiteral("ZORV - ") + ctx.texts.Text(118) + QStringLiteral(" - ") + ctx.texts.Text(361));
    edNome->setMaxLength(40);
    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    grid->addWidget(Heading(rows, ctx.texts.Text(367)), 0, 0);
    grid->addWidget(Heading(rows, ctx.texts.Text(127)), 0, 1);
    grid->addWidget(Heading(rows, ctx.texts.Text(369)), 0, 2);
    for (int i = 0; i < 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        grid->addWidget(new QLabel(QString::number(i + 1), rows), i + 1, 0, Qt::AlignCenter);
        edPot[k] = new QLineEdit(rows);
        edPot[k]->setObjectName(RowName2("edPot", i));
        edPot[k]->setMaxLength(12);
        grid->addWidget(edPot[k], i + 1, 1);
        grid->addWidget(cbDur[k], i + 1, 2);
    }
    Assemble(rows, ctx.texts.Text(362));
    editing_.ForgetLoaded();
    ShowWork();
    // With a library and no title, the first entry is shown at once.
    if (lbProtocolos->count() > 0 && edNome->text().isEmpty()) lbProtocolos->setCurrentRow(0);
}

OtherExamRows TfrmProtOutr::Rows() const {
    OtherExamRows r;
    r.title = edNome->text();
    for (std::size_t i = 0; i < 15; ++i) {
        r.text[i] = edPot[i]->text();
        r.duration[i] = cbDur[i]->currentIndex();
    }
    return r;
}

void TfrmProtOutr::ShowRows(const OtherExamRows& rows) {
    edNome->setText(rows.title);
    for (std::size_t i = 0; i < 15; ++i) {
        edPot[i]->setText(rows.text[i]);
        cbDur[i]->setCurrentIndex(rows.duration[i]);
    }
}

// ------------------------------------------------------------------ callers

bool RunTreadmillProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent) {
    TfrmProtocolo dlg(ctx, parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    StoreRows(dlg.Rows(), ctx.state.treadmill);
    if (!SaveProgrammedTreadmill(ctx.state.treadmill, ctx.paths)) ctx.errors.ShowErrorMessage(ctx.texts.Text(33));
    ctx.state.Derive();
    return true;
}

bool RunCycleProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent) {
    TfrmProtBic dlg(ctx, parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    StoreRows(dlg.Rows(), ctx.state.cycle);
    if (!SaveProgrammedCycle(ctx.state.cycle, ctx.paths)) ctx.errors.ShowErrorMessage(ctx.texts.Text(53));
    ctx.state.Derive();
    return true;
}

void RunOtherExamProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent) {
    TfrmProtOutr dlg(ctx, parent);
    dlg.exec();
}

}  // namespace zorv
