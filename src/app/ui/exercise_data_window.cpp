// The exercise-data window of the exam set-up (TfrmDadosEx1).
#include "app/ui/exam_data_windows.h"
#include "app/ui/setup_form.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "common/error_display.h"
#include "common/cp1252.h"
#include "common/paths.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "lists/reference_lists.h"
#include "protocols/protocol_files.h"

namespace zorv {

using namespace setup_form;

// ---- TfrmDadosEx1 ---------------------------------------------------------------


TfrmDadosEx1::TfrmDadosEx1(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    // Lays the window out in two columns: the left group holds identification, purpose, clinical
    // data, medications and the responsible person, and the right column holds the test conditions
    // and the buttons. Every box is made through AddLine, AddCombo or AddMemo under its record
    // name, because Box, Fields and ShowFields find boxes by that name.
    setObjectName(QStringLiteral("frmDadosEx1"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QHBoxLayout(this);
    auto* left = new QGroupBox(this);
    left->setObjectName(QStringLiteral("gbPaciente"));
    auto* g = new QGridLayout(left);
    int row = 0;
    // The setup_form helper cannot call the protected Label member, so it gets this wrapper to
    // make labels bound to their boxes.
    auto label = [this](int n, QWidget* b) { return Label(n, b); };
    AddIdentification(g, row, ctx.lists, label, AddLine("ExameN", 10), AddCombo("Convenio", 15, true),
                      AddLine("Paciente", 40), AddCombo("Indicacao", 40, true), AddLine("Sexo", 9),
                      AddLine("Idade", 3, true), AddLine("Peso", 3, true), AddCombo("Marcapasso", 3, false),
                      AddLine("Estatura", 4));
    // These pacemaker items come from the UI table, so Retranslate sets them again on every
    // activation.
    TrItems(Box(QStringLiteral("Marcapasso")), {142, 148});
    // The exercise test has no patient-data window: the name is typed here
    // when "LIMPAR" emptied it or no patient table gives it.
    static_cast<QLineEdit*>(Box(QStringLiteral("Paciente")))->setReadOnly(false);
    QComboBox* individuo = AddCombo("Individuo", 10, false);
    TrItems(individuo, {117, 185});
    // The code reads row only after AddIdentification has moved it past its rows, so row - 1 puts
    // the subject combo in columns 2 and 3 beside the last identification row.
    g->addWidget(Label(183, individuo), row - 1, 2);
    g->addWidget(individuo, row - 1, 3);
    // Purpose with its phrase box.
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    g->addWidget(finalidade, row++, 1, 1, 3);
    // The purpose phrase row writes the phrase it reads into the single-line purpose box, keeping
    // to the box's 70 characters.
    phraseRows_[0] = PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70);
    g->addWidget(phraseRows_[0], row++, 1, 1, 3);
    // The memo keeps the clinical-data line and width limits; text 226 is its warning when pasted
    // text brings too many lines.
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    lbFatores_ = RiskFactorList(t, left);
    TrItems(lbFatores_, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, 1, 2, Qt::AlignTop);
    {
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(lbFatores_);
        g->addLayout(v, row++, 3);
    }
    phraseRows_[1] = PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth);
    g->addWidget(phraseRows_[1], row++, 1, 1, 2);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    lbMedicamentos_ = MedicationList(ctx.lists, left);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, 1, 2, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 3);
    QComboBox* responsavel = AddCombo("Responsavel", 35, true);
    // The responsible combo shows the shared model held by ReferenceLists instead of its own
    // items.
    responsavel->setModel(&ctx.lists.Model(ReferenceList::Responsaveis));
    g->addWidget(Label(199, responsavel), row, 0);
    g->addWidget(responsavel, row++, 1, 1, 3);
    layout->addWidget(left, 3);

    // Test conditions, ergometer and protocol.
    auto* right = new QVBoxLayout;
    auto* cond = Tr(new QGroupBox(t.Text(200), this), 200);
    cond->setObjectName(QStringLiteral("gbCondicoes"));
    auto* c = new QGridLayout(cond);
    QLineEdit* data = AddLine("Data", 8);
    // The input masks allow digits only, in fixed positions, so the date always has the 99/99/99
    // shape and the time the 99:99 shape.
    data->setInputMask(QStringLiteral("99/99/99"));
    QLineEdit* hora = AddLine("Hora", 5);
    hora->setInputMask(QStringLiteral("99:99"));
    QLineEdit* temp = AddLine("Temperatura", 2, true);
    QLineEdit* fcmax = AddLine("FCMaxima", 3, true);
    QLineEdit* fcsub = AddLine("FCSubmaxima", 3, true);
    int r = 0;
    c->addWidget(Label(201, data), r, 0);
    c->addWidget(data, r++, 1);
    c->addWidget(Label(202, hora), r, 0);
    c->addWidget(hora, r++, 1);
    c->addWidget(Label(203, temp), r, 0);
    c->addWidget(temp, r, 1);
    c->addWidget(Label(204), r++, 2);
    c->addWidget(Label(205, fcmax), r, 0);
    c->addWidget(fcmax, r, 1);
    c->addWidget(new QLabel(QStringLiteral("bpm"), cond), r++, 2);
    c->addWidget(Label(206, fcsub), r, 0);
    c->addWidget(fcsub, r, 1);
    c->addWidget(new QLabel(QStringLiteral("bpm"), cond), r++, 2);
    QComboBox* ergometro = AddCombo("Ergometro", 9, false);
    TrItems(ergometro, {208, 209});
    c->addWidget(Label(207, ergometro), r, 0);
    c->addWidget(ergometro, r++, 1, 1, 2);
    QComboBox* protocolo = AddCombo("Protocolo", 24, true);
    c->addWidget(Label(213, protocolo), r, 0);
    c->addWidget(protocolo, r++, 1, 1, 2);
    btProgramar_ = Tr(new QPushButton(t.Text(214), cond), 214);
    btProgramar_->setObjectName(QStringLiteral("btProgramar"));
    c->addWidget(btProgramar_, r++, 1, 1, 2);
    // The pre-evaluation label and combo sit in one row widget, so ProtocolChanged can show or
    // hide both with a single call.
    preRow_ = new QWidget(cond);
    {
        auto* h = new QHBoxLayout(preRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* pre = AddCombo("Preavaliacao", 10, false);
        TrItems(pre, {211, 212});
        h->addWidget(Label(210, pre));
        h->addWidget(pre);
    }
    c->addWidget(preRow_, r++, 0, 1, 3);
    right->addWidget(cond);
    right->addStretch();
    AddButtons(t.Text(110), t.Text(111));
    // AddButtons makes btAvanca_ and btVolta_, so they can only be registered for retranslation
    // after that call.
    Tr(btAvanca_, 110);
    Tr(btVolta_, 111);
    btLimpar_ = Tr(new QPushButton(t.Text(676), this), 676);
    btLimpar_->setObjectName(QStringLiteral("btLimpar"));
    btImprime_ = Tr(new QPushButton(t.Text(215), this), 215);
    btImprime_->setObjectName(QStringLiteral("btImprime"));
    for (QPushButton* b : {btAvanca_, btVolta_, btLimpar_, btImprime_}) right->addWidget(b);
    layout->addLayout(right, 1);

    // The window closes with accept only when Advance succeeds; on a refusal it stays open with
    // the focus on the refused box.
    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, [this] { Back(); });
    connect(btLimpar_, &QPushButton::clicked, this, [this] { Clear(); });
    connect(btImprime_, &QPushButton::clicked, this, [this] { Print(); });
    connect(btProgramar_, &QPushButton::clicked, this, [this] { Program(); });
    connect(ergometro, &QComboBox::currentIndexChanged, this, [this] { ErgometerChanged(); });
    connect(protocolo, &QComboBox::currentTextChanged, this, [this] { ProtocolChanged(); });
    // textEdited fires only on the operator's edits, not on programmatic setText, so showing the
    // records in Activate does not recompute the heart-rate targets.
    connect(static_cast<QLineEdit*>(Box(QStringLiteral("Idade"))), &QLineEdit::textEdited, this,
            [this] { AgeChanged(); });
    connect(lbFatores_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clinical_->AppendItem(item->text()); });
    connect(lbMedicamentos_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { medications_->AppendItem(item->text() + QStringLiteral(", ")); });
}

// Refills the protocol list for the ergometer but keeps the typed text. clear() would empty the
// edit text, so a protocol such as "Bruce" that the operator typed survives the refill even when
// the new list does not hold it.
void TfrmDadosEx1::FillProtocols(bool bicycle) {
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    filling_ = true;
    const QString keep = protocolo->currentText();
    protocolo->clear();
    protocolo->addItems(ProtocolItems(bicycle, ctx_.protocols));
    protocolo->setEditText(keep);
    filling_ = false;
}

// Retranslating and ShowFields both change the ergometer combo, so both run under filling_.
// Otherwise ErgometerChanged would reset the stored protocol to Bruce or Astrand. The protocol
// list is filled for the stored ergometer before the fields are shown, so the stored protocol
// lands in the right list.
void TfrmDadosEx1::Activate() {
    filling_ = true;
    Retranslate();
    filling_ = false;
    const UiTextTable& t = ctx_.texts;
    setWindowTitle(t.Text(173));
    const SetupFields f = ActivationFields(ReviewStep::DadosEx1, ctx_.header, ctx_.results, ctx_.state, t,
                                           ctx_.config.Deriv13, QDate::currentDate());
    FillProtocols(IsBicycle(f.Ergometro, t));
    filling_ = true;
    ShowFields(f);
    filling_ = false;
    // Called explicitly, because the protocol text may not have changed, so no signal would update
    // the pre-evaluation row.
    ProtocolChanged();
    const int mode = ctx_.state.mode;
    // In review the identity boxes turn read-only, the other boxes are disabled, and the lists are
    // hidden so nothing can be appended. "LIMPAR" and "Programar" work only for a new exam.
    const bool review = mode == kSetupReview;
    for (const char* n : {"ExameN", "Paciente"}) static_cast<QLineEdit*>(Box(QString::fromLatin1(n)))->setReadOnly(review);
    for (const char* n : {"Convenio", "Indicacao", "Finalidade", "Responsavel", "Data", "Hora", "Temperatura",
                          "Ergometro", "Preavaliacao", "Protocolo", "Individuo"})
        Box(QString::fromLatin1(n))->setEnabled(!review);
    clinical_->setReadOnly(review);
    medications_->setReadOnly(review);
    lbFatores_->setVisible(!review);
    lbMedicamentos_->setVisible(!review);
    for (QWidget* phrases : phraseRows_) phrases->setEnabled(!review);
    for (const char* n : {"FCMaxima", "FCSubmaxima"})
        static_cast<QLineEdit*>(Box(QString::fromLatin1(n)))->setReadOnly(review);
    btLimpar_->setEnabled(mode == kSetupNew);
    btProgramar_->setEnabled(mode == kSetupNew);
}

// RecomputeTargets derives the targets from all the fields as the boxes hold them. Type writes the
// results back, so an age edit overwrites any heart rate the operator typed.
void TfrmDadosEx1::AgeChanged() {
    SetupFields f = Fields();
    RecomputeTargets(f);
    Type(QStringLiteral("FCMaxima"), f.FCMaxima);
    Type(QStringLiteral("FCSubmaxima"), f.FCSubmaxima);
}

// Ignored while boxes are being filled. Otherwise the protocol list is rebuilt, the first item is
// selected and then the edit text is replaced: Astrand for a bicycle, Bruce for the other
// ergometer.
void TfrmDadosEx1::ErgometerChanged() {
    if (filling_) return;
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    FillProtocols(bicycle);
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    protocolo->setCurrentIndex(0);
    protocolo->setEditText(bicycle ? QStringLiteral("Astrand") : QStringLiteral("Bruce"));
    ProtocolChanged();
}

// Shows the pre-evaluation row only for a bicycle with Astrand or _Balke. A treadmill with
// Astrand, for example, hides it.
void TfrmDadosEx1::ProtocolChanged() {
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    const QString p = BoxText(Box(QStringLiteral("Protocolo")));
    preRow_->setVisible(bicycle && (p == QLatin1String("Astrand") || p == QLatin1String("_Balke")));
}

// Does nothing when no editor is set or when the editor is not closed with OK. After OK the list
// is refilled, so the new protocol is listed, and its name is typed into the box.
void TfrmDadosEx1::Program() {
    if (!ctx_.programProtocol) return;
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    if (!ctx_.programProtocol(bicycle, this)) return;
    FillProtocols(bicycle);
    Type(QStringLiteral("Protocolo"),
         bicycle ? FieldText(ctx_.protocols.cycle.Nome) : FieldText(ctx_.protocols.treadmill.Nome));
    ProtocolChanged();
}

// Texts that Windows-1252 cannot store are refused before any set-up rule sees them. Refuse runs
// for every failed check, so the focus moves to the failing box even before the ramp-planner
// message is shown.
bool TfrmDadosEx1::Advance() {
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceExerciseData(Fields(), c);
    if (!check.ok) Refuse(check);
    // A ramp protocol needs its planner, which is not there yet: said so.
    if (!check.ok && check.message.isEmpty() && !ctx_.rampPlanner)
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
    return check.ok;
}

// Stores the typed fields into the header before closing with reject, so coming back to the window
// shows them again. A text that cannot be stored keeps the window open.
void TfrmDadosEx1::Back() {
    if (!TextsStorable()) return;
    StoreExerciseBack(Fields(), ctx_.header);
    reject();
}

// Empties the patient part of the header, then shows the fields again as the records now hold
// them.
void TfrmDadosEx1::Clear() {
    ClearExamPatient(ctx_.header);
    ShowFields(FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state));
}

// Stores the current fields before printing, because the data sheet is made from the stored
// records and not from the boxes.
void TfrmDadosEx1::Print() {
    if (!TextsStorable()) return;
    SetupContext c = Setup();
    StoreExerciseData(Fields(), c);
    PrintDataSheet();
}

}  // namespace zorv
