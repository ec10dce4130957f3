// The exam window's protocol panel ("VER"): the protocol's stages over the
// right sweep panel, the current one selected.
#include "exam/ui/exam_window.h"

#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <vector>
#include <QPushButton>
#include <QTableWidget>

#include "common/cp1252.h"
#include "common/ramp_texts.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {

// The frame and a read-only grid of 15 rows by 2 columns over the right sweep panel. Its rows
// stretch to fill the grid's height, and whole rows are selected. It starts hidden and is opened
// by "VER".
void TfrmExame::BuildProtocolPanel() {
    protocolPanel_ = new QFrame(this);
    protocolPanel_->setObjectName(QStringLiteral("pnProtocolo"));
    protocolPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    protocolPanel_->setAutoFillBackground(true);
    Place(protocolPanel_, {604, 30, 496, 499}, 14);
    // The grid and the close button are children of the window, not of the frame, so each must be
    // raised along with the frame when shown, as ShowProtocolPanel does.
    protocolGrid_ = new QTableWidget(15, 2, this);
    protocolGrid_->setObjectName(QStringLiteral("sgProtocolo"));
    protocolGrid_->verticalHeader()->hide();
    protocolGrid_->horizontalHeader()->hide();
    // The header is hidden but still sizes the columns: after FillProtocolGrid sets column 0 to a
    // fifth of the width, the label column takes the rest.
    protocolGrid_->horizontalHeader()->setStretchLastSection(true);
    protocolGrid_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    protocolGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    protocolGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Place(protocolGrid_, {612, 38, 480, 440}, 18);
    protocolClose_ = MakeButton(QStringLiteral("FECHAR"), "btFechar", {612, 484, 480, 38}, 17, ExamCommand::None);
    connect(protocolClose_, &QPushButton::clicked, this, [this] { ShowProtocolPanel(false); });
    // Called after the grid is placed: with a ramp it places the grid again, shorter, and the
    // later placement is the one ApplyGeometry leaves in force.
    BuildRampControls();
    // Only hides; nothing is filled or refreshed until the panel is shown.
    ShowProtocolPanel(false);
}

// The ramp's part of the panel under a shorter grid: "RAMPA" shows its
// target VO2 and METs with "AUMENTAR"/"DIMINUIR"; "RAMPA LIVRE" its final
// VO2 and METs with the " ALVO " box (speed and grade with their arrows).
void TfrmExame::BuildRampControls() {
    // Without a ramp the grid keeps its full height and every ramp widget pointer stays null.
    // ShowProtocolPanel and RefreshRampPanel skip null pointers.
    if (!exam_ || !exam_->HasRamp()) return;
    const UiTextTable& texts = context_.monitor.texts;
    // A second Place for the same widget adds another entry to placements_. ApplyGeometry applies
    // the entries in order, so this 330-unit height wins over the 440 set before.
    Place(protocolGrid_, {612, 38, 480, 330}, 18);
    rampVo2_ = new QLabel(this);
    rampVo2_->setObjectName(QStringLiteral("lbVO2max"));
    Place(rampVo2_, {612, 372, 236, 24}, 16, true);
    rampMets_ = new QLabel(this);
    rampMets_->setObjectName(QStringLiteral("lbMETs"));
    Place(rampMets_, {856, 372, 236, 24}, 16, true);
    // Each ramp button asks the session for a change, and the panel is redrawn only when
    // RampAdjust reports that the plan changed.
    auto adjust = [this](QPushButton* b, RampOp op) {
        connect(b, &QPushButton::clicked, this, [this, op] {
            if (exam_->RampAdjust(op)) RefreshRampPanel();
        });
    };
    // A Fixed ramp gets raise/lower buttons; any other kind gets the target box with speed and
    // grade arrows instead.
    if (exam_->Ramp().kind == RampKind::Fixed) {
        rampUp_ = MakeButton(RampText(texts, RampWord::Raise), "btAumentar", {612, 402, 236, 76}, 17, ExamCommand::None);
        rampDown_ =
            MakeButton(RampText(texts, RampWord::Lower), "btDiminuir", {856, 402, 236, 76}, 17, ExamCommand::None);
        adjust(rampUp_, RampOp::Up);
        adjust(rampDown_, RampOp::Down);
    } else {
        rampTargetBox_ = new QGroupBox(RampText(texts, RampWord::Target), this);
        rampTargetBox_->setObjectName(QStringLiteral("gbAlvo"));
        Place(rampTargetBox_, {612, 398, 480, 82}, 15, true);
        // Used only within this function, so capturing by reference is enough. Each call lays out
        // a caption at x, a sunken value box 72 units to its right, and two stacked arrow buttons
        // at x + 156. The caption and the buttons are kept in lists so the panel can show and hide
        // them.
        auto arrows = [&](int x, const char* up, const char* down, RampOp upOp, RampOp downOp, QLabel*& box,
                          const char* boxName, const QString& caption) {
            auto* title = new QLabel(caption, this);
            Place(title, {x, 420, 70, 26}, 15);
            box = new QLabel(this);
            box->setObjectName(QString::fromLatin1(boxName));
            box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            box->setAlignment(Qt::AlignCenter);
            Place(box, {x + 72, 420, 80, 48}, 20, true);
            QPushButton* u = MakeButton(QStringLiteral("\u25B2"), up, {x + 156, 418, 50, 26}, 14, ExamCommand::None);
            QPushButton* d = MakeButton(QStringLiteral("\u25BC"), down, {x + 156, 446, 50, 26}, 14, ExamCommand::None);
            adjust(u, upOp);
            adjust(d, downOp);
            rampTargetButtons_.push_back(u);
            rampTargetButtons_.push_back(d);
            rampTargetLabels_.push_back(title);
        };
        arrows(620, "btAlvoVelMais", "btAlvoVelMenos", RampOp::SpeedUp, RampOp::SpeedDown, rampTargetSpeed_,
               "stAlvoVel", RampText(texts, RampWord::Speed) + (exam_->Settings().speedKmh ? QStringLiteral(" km/h")
                                                                                           : QStringLiteral(" MPH")));
        arrows(858, "btAlvoIncMais", "btAlvoIncMenos", RampOp::GradeUp, RampOp::GradeDown, rampTargetGrade_,
               "stAlvoInc", RampText(texts, RampWord::Grade) + QStringLiteral(" %"));
    }
}

// The ramp's texts and the grid after a plan was redrawn.
void TfrmExame::RefreshRampPanel() {
    // rampVo2_ exists only when BuildRampControls created the ramp widgets.
    if (!exam_ || !exam_->HasRamp() || !rampVo2_) return;
    rampVo2_->setText(exam_->RampVo2Text());
    rampMets_->setText(exam_->RampMetsText());
    // The target boxes exist only for the non-Fixed ramp.
    if (rampTargetSpeed_) rampTargetSpeed_->setText(exam_->RampTargetSpeedText().trimmed());
    if (rampTargetGrade_) rampTargetGrade_->setText(exam_->RampTargetGradeText().trimmed());
    FillProtocolGrid();
    // A negative stage means none is running, and the current selection is left as it is.
    const int running = exam_->RampRunningStage();
    if (running >= 0) protocolGrid_->selectRow(running);
}

// The protocol's stages: number and label (in km/h when that unit is chosen).
void TfrmExame::FillProtocolGrid() {
    const ExamSetup& setup = exam_->Setup();
    const bool kmh = exam_->Settings().speedKmh;
    // One pass per grid row. A row whose label trims to empty gets a blank number as well, so
    // unused stages show nothing; row 0 with a label shows "1".
    for (int row = 0; row < 15; ++row) {
        const std::string_view bytes = setup.labels.Get(row);
        QString label = Cp1252Decode(bytes.data(), bytes.size()).trimmed();
        if (kmh) label = StageLabelToKmh(label);
        auto* number = new QTableWidgetItem(label.isEmpty() ? QString() : QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        protocolGrid_->setItem(row, 0, number);
        protocolGrid_->setItem(row, 1, new QTableWidgetItem(label));
    }
    // Recomputed on every fill from the grid's current width; the stretched last column takes what
    // remains.
    protocolGrid_->setColumnWidth(0, protocolGrid_->width() / 5);
}

void TfrmExame::ShowProtocolPanel(bool show) {
    // Ramp widgets that were never built are null here and are skipped in the loop.
    std::vector<QWidget*> widgets{protocolPanel_, protocolGrid_, protocolClose_, rampVo2_, rampMets_, rampUp_,
                                  rampDown_, rampTargetBox_, rampTargetSpeed_, rampTargetGrade_};
    widgets.insert(widgets.end(), rampTargetLabels_.begin(), rampTargetLabels_.end());
    widgets.insert(widgets.end(), rampTargetButtons_.begin(), rampTargetButtons_.end());
    for (QWidget* w : widgets) {
        if (!w) continue;
        w->setVisible(show);
        // Raised because the panel covers sibling widgets of the sweep panel.
        if (show) w->raise();
    }
    // Brings the ramp's texts and plan up to date on each opening; without a ramp this returns at
    // once.
    if (show) RefreshRampPanel();
}

}  // namespace zorv
