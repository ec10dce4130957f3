// The other-exam window of the exam set-up (TfrmOutros).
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

// ---- TfrmOutros -----------------------------------------------------------------

TfrmOutros::TfrmOutros(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    // The advance button, text 110, accepts only when Advance passes; the back button, text 63,
    // rejects. Picking a protocol fills the title.
    setObjectName(QStringLiteral("frmOutros"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    QLineEdit* titulo = AddLine("Titulo", 40);
    g->addWidget(Label(362, titulo), 0, 0);
    g->addWidget(titulo, 0, 1, 1, 4);
    QComboBox* protocolo = AddCombo("Protocolo", 24, true);
    g->addWidget(Label(213, protocolo), 1, 0);
    g->addWidget(protocolo, 1, 1, 1, 4);
    g->addWidget(Label(363), 2, 0, 1, 5);
    // Field names of the 13 lead boxes; the loop bound below must stay equal to this array's size.
    static const char* kLeads[13] = {"Derivacao1", "Derivacao2",  "Derivacao3",  "Derivacao4", "Derivacao5",
                                     "Derivacao6", "Derivacao7",  "Derivacao8",  "Derivacao9", "Derivacao10",
                                     "Derivacao11", "Derivacao12", "Derivacao13"};
    // Lead names in a row of 13 boxes under their numbers.
    auto* leads = new QGridLayout;
    for (int i = 0; i < 13; ++i) {
        QLineEdit* e = AddLine(kLeads[i], 4);
        e->setMaximumWidth(60);
        // Column i gets its lead number, i + 1, above its four-character box.
        leads->addWidget(new QLabel(QString::number(i + 1), this), 0, i, Qt::AlignHCenter);
        leads->addWidget(e, 1, i);
    }
    layout->addLayout(g);
    layout->addLayout(leads);
    AddButtons(t.Text(110), t.Text(63));
    Tr(btAvanca_, 110);
    Tr(btVolta_, 63);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btAvanca_);
    buttons->addWidget(btVolta_);
    layout->addLayout(buttons);
    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        // When Advance refuses, the window stays open with the operator's input.
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
    connect(protocolo, &QComboBox::textActivated, this, [this] { ProtocolChosen(); });
}

void TfrmOutros::Activate() {
    Retranslate();
    setWindowTitle(ctx_.texts.Text(361));
    // The cast relies on "Protocolo" having been made by AddCombo as a combo box.
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    protocolo->clear();
    // The protocol list is read again on every activation, so protocols added since the last
    // showing appear.
    protocolo->addItems(ProtocolLibrary::OtherExam(ctx_.paths).List());
    // The fields come from the header, results and set-up state for the Outros step, using today's
    // date and the Deriv13 setting.
    ShowFields(ActivationFields(ReviewStep::Outros, ctx_.header, ctx_.results, ctx_.state, ctx_.texts,
                                ctx_.config.Deriv13, QDate::currentDate()));
}

void TfrmOutros::ProtocolChosen() {
    OtherExamProtocol p{};
    // p starts zeroed. If the chosen protocol cannot be read, the title is left as typed.
    if (ProtocolLibrary::OtherExam(ctx_.paths).Read(BoxText(Box(QStringLiteral("Protocolo"))), &p))
        Type(QStringLiteral("Titulo"), FieldText(p.Titulo));
}

bool TfrmOutros::Advance() {
    // Characters the stored texts cannot hold are refused first. Only then do the set-up rules
    // check the fields, and a refusal is shown through Refuse.
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceOtherExam(Fields(), c);
    if (!check.ok) Refuse(check);
    return check.ok;
}

}  // namespace zorv
