// The patient-data window of the exam set-up (TfrmDadosPaciente).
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

// ---- TfrmDadosPaciente -----------------------------------------------------------


TfrmDadosPaciente::TfrmDadosPaciente(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadosPaciente"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("gbDados"));
    auto* g = new QGridLayout(group_);
    int row = 0;
    // Adapts Label to the callable that AddIdentification expects for captioning each box.
    auto label = [this](int n, QWidget* b) { return Label(n, b); };
    AddIdentification(g, row, ctx.lists, label, AddLine("ExameN", 10), AddCombo("Convenio", 15, true),
                      AddLine("Paciente", 40), AddCombo("Indicacao", 40, true), AddLine("Sexo", 9),
                      AddLine("Idade", 3, true), AddLine("Peso", 3, true), AddCombo("Marcapasso", 3, false),
                      AddLine("Estatura", 4));
    // The pacemaker box gets texts 142 and 148 as its items.
    TrItems(Box(QStringLiteral("Marcapasso")), {142, 148});
    // The activity row and the date row are separate widgets so that Activate can show exactly one
    // of them for the exam's kind.
    activityRow_ = new QWidget(group_);
    {
        auto* h = new QHBoxLayout(activityRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* individuo = AddCombo("Individuo", 10, false);
        // The Individuo box gets texts 117 and 185 as its items.
        TrItems(individuo, {117, 185});
        h->addWidget(Label(183, individuo));
        h->addWidget(individuo);
        h->addStretch();
    }
    g->addWidget(activityRow_, row++, 0, 1, 4);
    dateRow_ = new QWidget(group_);
    {
        auto* h = new QHBoxLayout(dateRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QLineEdit* data = AddLine("Data", 8);
        // A two-digit year, matching the length of 8; the time below is HH:MM in 5 characters.
        data->setInputMask(QStringLiteral("99/99/99"));
        data->setMaximumWidth(90);
        QLineEdit* hora = AddLine("Hora", 5);
        hora->setInputMask(QStringLiteral("99:99"));
        hora->setMaximumWidth(60);
        h->addWidget(Label(201, data));
        h->addWidget(data);
        h->addWidget(Label(202, hora));
        h->addWidget(hora);
        h->addStretch();
    }
    g->addWidget(dateRow_, row++, 0, 1, 4);
    layout->addWidget(group_);
    // The advance button starts as OK; Activate relabels it with text 110 in review mode.
    AddButtons(QStringLiteral("OK"), t.Text(63));
    Tr(btVolta_, 63);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btAvanca_);
    buttons->addWidget(btVolta_);
    layout->addLayout(buttons);
    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmDadosPaciente::Activate() {
    Retranslate();
    const UiTextTable& t = ctx_.texts;
    const ExamKind kind = ctx_.state.kind;
    // Caption 364 is for a resting ECG and 176 for an other exam; every other kind, the exercise
    // test included, gets 173.
    const int caption = kind == kRestingEcg ? 364 : kind == kOtherExam ? 176 : 173;
    setWindowTitle(t.Text(caption));
    // Only the exercise test shows the Individuo row; every other kind shows date and time
    // instead.
    activityRow_->setVisible(kind == kExerciseTest);
    dateRow_->setVisible(kind != kExerciseTest);
    const bool review = ctx_.state.mode == kSetupReview;
    // In review the whole data group is disabled, so the fields can only be looked at and advanced
    // past.
    group_->setEnabled(!review);
    btAvanca_->setText(review ? t.Text(110) : QStringLiteral("OK"));
    ShowFields(ActivationFields(ReviewStep::DadosPaciente, ctx_.header, ctx_.results, ctx_.state, t,
                                ctx_.config.Deriv13, QDate::currentDate()));
}

bool TfrmDadosPaciente::Advance() {
    // Characters the stored texts cannot hold are refused first. The patient-data rules then check
    // the fields against the set-up context, and a refusal is shown through Refuse.
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvancePatientData(Fields(), c);
    if (!check.ok) Refuse(check);
    return check.ok;
}

}  // namespace zorv
