// The exam window's pressure controls: "Pressão", the PS and PD boxes,
// their step buttons and keys, kept in step with the in-exam records.
#include "exam/ui/exam_window.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cstring>

#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_records_port.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "exam/ui/exam_window_run.h"

namespace zorv {

// The pressure button, the PS and PD boxes with their step buttons and unit
// under the heart-rate meter.
void TfrmExame::BuildPressureControls() {
    const UiTextTable& texts = context_.monitor.texts;
    pressure_ = MakeButton(texts.Text(235), "btPressao", {920, 540, 176, 38}, 18, ExamCommand::Pressure);
    auto makePressure = [this](const char* name, int x) {
        auto* e = new QLineEdit(QStringLiteral("000"), this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(3);
        e->setAlignment(Qt::AlignCenter);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), e));
        Place(e, {x, 582, 84, 60}, 34, true);
        return e;
    };
    systolic_ = makePressure("edPS", 920);
    diastolic_ = makePressure("edPD", 1012);
    // The small step buttons: a click steps once, held down they repeat
    // with the exam timer.
    const char* stepNames[4] = {"sbtPSup", "sbtPSdown", "sbtPDup", "sbtPDdown"};
    for (int b = 0; b < 4; ++b) {
        auto* step = MakeButton(b % 2 == 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), stepNames[b],
                                {920 + (b / 2) * 92 + (b % 2) * 43, 646, 41, 26}, 13, ExamCommand::None);
        const auto button = static_cast<PressureEntry::Button>(b);
        connect(step, &QPushButton::pressed, this, [this, button] {
            if (!records_) return;
            CommitPressures(false);  // the step starts from what the box shows
            records_->Records().Pressures().SetRepeat(button, true);
        });
        connect(step, &QPushButton::released, this, [this, button] {
            if (records_) records_->Records().Pressures().SetRepeat(button, false);
        });
        connect(step, &QPushButton::clicked, this, [this, button] {
            if (!records_) return;
            records_->Records().Pressures().Click(button);
            ShowPressures();
        });
        pressureSteps_[b] = step;
    }
    // A box left (or Enter): both values as shown are stored and checked.
    for (QLineEdit* box : {systolic_, diastolic_})
        connect(box, &QLineEdit::editingFinished, this, [this] { CommitPressures(true); });
    auto* unit = new QLabel(QStringLiteral("mmHg"), this);
    unit->setAlignment(Qt::AlignCenter);
    Place(unit, {920, 674, 176, 22}, 15);
    // Pressures are records of an exam: the bare monitor has none.
    if (!context_.run || !context_.run->header) {
        for (QWidget* w : {static_cast<QWidget*>(pressure_), static_cast<QWidget*>(systolic_),
                           static_cast<QWidget*>(diastolic_), static_cast<QWidget*>(unit)})
            w->hide();
        for (QPushButton* b : pressureSteps_) b->hide();
    }
}

// PS and PD as the records hold them. What a box showed was stored before
// anything changed them; a box with the focus has its new text selected,
// so that typing replaces it.
void TfrmExame::ShowPressures() {
    if (!records_) return;
    const ExamHeader& h = *context_.run->header;
    auto show = [](QLineEdit* box, const char* field, std::size_t size) {
        const QString value = QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, size)));
        if (box->text() == value) return;
        box->setText(value);
        if (box->hasFocus()) box->selectAll();
    };
    show(systolic_, h.PS, sizeof h.PS);
    show(diastolic_, h.PD, sizeof h.PD);
}

// Both boxes as they show into PS and PD; `check`: a box was left, the
// order is checked even when nothing changed.
void TfrmExame::CommitPressures(bool check) {
    if (!records_ || !exam_ || exam_->Result() != ExamResult::Open) return;
    records_->EnterShownPressures(systolic_->text(), diastolic_->text(), check);
}

// Tab or Enter in the systolic box goes on to the diastolic box, its text
// selected; in the diastolic box they end the entry (the window takes the
// keys again), Shift+Tab goes back. Leaving a box stores both values.
bool TfrmExame::PressureBoxKey(QObject* watched, QKeyEvent* key) {
    if (watched != systolic_ && watched != diastolic_) return false;
    const int k = key->key();
    const bool forward = k == Qt::Key_Tab || k == Qt::Key_Return || k == Qt::Key_Enter;
    if (!forward && k != Qt::Key_Backtab) return false;
    if (watched == systolic_ && forward) {
        diastolic_->setFocus(Qt::TabFocusReason);
    } else if (watched == diastolic_ && !forward) {
        systolic_->setFocus(Qt::BacktabFocusReason);
    } else if (watched == diastolic_) {
        setFocus(Qt::TabFocusReason);
    } else {
        setFocus(Qt::BacktabFocusReason);
    }
    return true;
}

}  // namespace zorv
