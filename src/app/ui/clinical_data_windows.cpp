// The clinical-data windows: before the exam (TfrmDadosEx2) and during it
// (TfrmDadEx2Dur), on the same risk factors and medications.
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

// ---- TfrmDadosEx2 ---------------------------------------------------------------

TfrmDadosEx2::TfrmDadosEx2(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadosEx2"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    // The pre-evaluation combo and its caption share one row widget, so Activate can show or hide
    // both at once through preRow_.
    preRow_ = new QWidget(this);
    {
        auto* h = new QHBoxLayout(preRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* pre = AddCombo("Preavaliacao", 10, false);
        TrItems(pre, {211, 212});
        h->addWidget(Label(210, pre));
        h->addWidget(pre);
        h->addStretch();
    }
    // The pre-evaluation row spans all three grid columns.
    g->addWidget(preRow_, row++, 0, 1, 3);
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    g->addWidget(finalidade, row++, 1, 1, 2);
    // The phrase row for the purpose field sits under that field in columns 1 and 2, with the same
    // width of 70 as the line edit.
    g->addWidget(PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70), row++, 1, 1, 2);
    // The clinical memo and the risk-factor list share one grid row: row only advances when the
    // list's own layout is added in column 2.
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    lbFatores_ = RiskFactorList(t, this);
    TrItems(lbFatores_, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, Qt::AlignTop);
    {
        // The list's caption goes above it in a vertical layout, not in column 0, which holds the
        // memo's caption.
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(lbFatores_);
        g->addLayout(v, row++, 2);
    }
    // This phrase row spans only column 1, under the memo, leaving column 2 free below the
    // risk-factor list; it gets true where the purpose row got false.
    g->addWidget(PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth), row++, 1);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    // Here the medication list comes ready-made from the shared reference lists; the during-exam
    // window fills its own list each time it opens.
    lbMedicamentos_ = MedicationList(ctx.lists, this);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 2);
    QComboBox* responsavel = AddCombo("Responsavel", 35, true);
    // The responsible-person combo takes its items from the shared reference model and is
    // editable.
    responsavel->setModel(&ctx.lists.Model(ReferenceList::Responsaveis));
    g->addWidget(Label(199, responsavel), row, 0);
    g->addWidget(responsavel, row++, 1, 1, 2);
    g->setColumnStretch(1, 1);
    layout->addLayout(g);
    // The buttons get their captions now and are also bound with Tr to the same text numbers;
    // Activate calls Retranslate on every opening.
    AddButtons(t.Text(110), t.Text(111));
    Tr(btAvanca_, 110);
    Tr(btVolta_, 111);
    // Both lists, both memos and the advance and print callbacks are handed over together; the
    // advance callback's bool comes from Advance.
    FinishClinicalWindow(layout, lbFatores_, clinical_, lbMedicamentos_, medications_, [this] { return Advance(); },
                         [this] { Print(); });
}

void TfrmDadosEx2::Activate() {
    // Retranslate runs first, so the title and fields below appear in the current language.
    Retranslate();
    setWindowTitle(ctx_.texts.Text(173));
    // The fields are built for the DadosEx2 review step from the header, results and state, the
    // Deriv13 setting and today's date.
    ShowFields(ActivationFields(ReviewStep::DadosEx2, ctx_.header, ctx_.results, ctx_.state, ctx_.texts,
                                ctx_.config.Deriv13, QDate::currentDate()));
    const bool bicycle = IsBicycle(FieldText(ctx_.header.Ergometro), ctx_.texts);
    const std::string protocol(FieldBytes(ctx_.header.Protocolo));
    // The pre-evaluation row is shown only when PreEvaluationApplies. It is given whether the exam
    // type is kOtherExam, the protocol bytes and whether the ergometer text names a bicycle.
    preRow_->setVisible(PreEvaluationApplies(ctx_.header.Tipo == kOtherExam, protocol, bicycle));
}

bool TfrmDadosEx2::Advance() {
    // Texts that cannot be stored stop here, before the setup context is built.
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceClinicalData(Fields(), c);
    // A failed check is shown through Refuse and its false is returned, so the window does not
    // advance.
    if (!check.ok) Refuse(check);
    return check.ok;
}

void TfrmDadosEx2::Print() {
    if (!TextsStorable()) return;
    SetupContext c = Setup();
    // The same data step as Advance runs, but its check is ignored, so the sheet is printed even
    // where Advance would refuse.
    AdvanceClinicalData(Fields(), c);
    PrintDataSheet();
}

// ---- TfrmDadEx2Dur --------------------------------------------------------------

TfrmDadEx2Dur::TfrmDadEx2Dur(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadEx2Dur"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    // This window uses four grid columns: captions in 0, fields across 1 to 3, and the lists in
    // column 3 beside memos that span 1 and 2.
    g->addWidget(finalidade, row++, 1, 1, 3);
    g->addWidget(PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70), row++, 1, 1, 3);
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    auto* fatores = RiskFactorList(t, this);
    TrItems(fatores, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, 1, 2, Qt::AlignTop);
    {
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(fatores);
        g->addLayout(v, row++, 3);
    }
    g->addWidget(PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth), row++, 1, 1, 2);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    // The medication list is a plain QListWidget here, left empty until Activate fills it; its
    // height is capped at 110 pixels.
    lbMedicamentos_ = new QListWidget(this);
    lbMedicamentos_->setObjectName(QStringLiteral("lbMedicamentos"));
    lbMedicamentos_->setMaximumHeight(110);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, 1, 2, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 3);
    // Only the weight gets the extra true argument; both boxes are capped at 60 pixels wide.
    QLineEdit* peso = AddLine("Peso", 3, true);
    QLineEdit* estatura = AddLine("Estatura", 4);
    peso->setMaximumWidth(60);
    estatura->setMaximumWidth(60);
    {
        // Weight and height on one row, each with its unit.
        auto* measures = new QWidget(this);
        auto* h = new QHBoxLayout(measures);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(peso);
        h->addWidget(new QLabel(QStringLiteral("kg"), measures));
        h->addSpacing(24);
        h->addWidget(Label(182, estatura));
        h->addWidget(estatura);
        h->addWidget(new QLabel(QStringLiteral("m"), measures));
        h->addStretch();
        // The weight caption goes in column 0, while the height caption sits inside the measures
        // row after a 24-pixel gap.
        g->addWidget(Label(181, peso), row, 0);
        g->addWidget(measures, row++, 1, 1, 3);
    }
    QComboBox* convenio = AddCombo("Convenio", 15, true);
    QComboBox* indicacao = AddCombo("Indicacao", 40, true);
    g->addWidget(Label(174, convenio), row, 0);
    g->addWidget(convenio, row++, 1, 1, 3);
    g->addWidget(Label(175, indicacao), row, 0);
    g->addWidget(indicacao, row++, 1, 1, 3);
    g->setColumnStretch(1, 1);
    layout->addLayout(g);
    // Only the back button is bound with Tr, so the OK caption stays as written in every language.
    AddButtons(QStringLiteral("OK"), t.Text(63));
    Tr(btVolta_, 63);
    FinishClinicalWindow(layout, fatores, clinical_, lbMedicamentos_, medications_, [this] { return Advance(); },
                         [this] { Print(); });
}

void TfrmDadEx2Dur::Activate() {
    Retranslate();
    setWindowTitle(QStringLiteral("ZORV88 - ") + ctx_.texts.Text(228));
    // This window reads its lists whenever it opens.
    ctx_.lists.Refill(ReferenceList::Medicamentos);
    ctx_.lists.Refill(ReferenceList::Convenio);
    ctx_.lists.Refill(ReferenceList::Indicantes);
    // The list is cleared before adding, or each opening would append the medications again.
    lbMedicamentos_->clear();
    lbMedicamentos_->addItems(ctx_.lists.Model(ReferenceList::Medicamentos).Entries());
    // The Box lookups use the names given to AddCombo in the constructor, which is what makes the
    // casts to QComboBox hold.
    static_cast<QComboBox*>(Box(QStringLiteral("Convenio")))->setModel(&ctx_.lists.Model(ReferenceList::Convenio));
    static_cast<QComboBox*>(Box(QStringLiteral("Indicacao")))->setModel(&ctx_.lists.Model(ReferenceList::Indicantes));
    // Unlike the before-exam window, the fields come straight from the records, with no review
    // step.
    ShowFields(FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state));
}

bool TfrmDadEx2Dur::Advance() {
    // Once the texts are storable there is no further check: the data is stored in the header and
    // true is returned.
    if (!TextsStorable()) return false;
    StoreDuringExamData(Fields(), ctx_.header);
    return true;
}

void TfrmDadEx2Dur::Print() {
    if (!TextsStorable()) return;
    // Printing stores the same data first, so the sheet shows what is on screen.
    StoreDuringExamData(Fields(), ctx_.header);
    PrintDataSheet();
}

}  // namespace zorv
