// The exam window's protocol panel ("VER"): the protocol's stages over the
// right sweep panel, the current one selected.
#include "exam/ui/exam_window.h"

#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "common/cp1252.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {

void TfrmExame::BuildProtocolPanel() {
    protocolPanel_ = new QFrame(this);
    protocolPanel_->setObjectName(QStringLiteral("pnProtocolo"));
    protocolPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    protocolPanel_->setAutoFillBackground(true);
    Place(protocolPanel_, {604, 30, 496, 499}, 14);
    protocolGrid_ = new QTableWidget(15, 2, this);
    protocolGrid_->setObjectName(QStringLiteral("sgProtocolo"));
    protocolGrid_->verticalHeader()->hide();
    protocolGrid_->horizontalHeader()->hide();
    protocolGrid_->horizontalHeader()->setStretchLastSection(true);
    protocolGrid_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    protocolGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    protocolGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Place(protocolGrid_, {612, 38, 480, 440}, 18);
    protocolClose_ = MakeButton(QStringLiteral("FECHAR"), "btFechar", {612, 484, 480, 38}, 17, ExamCommand::None);
    connect(protocolClose_, &QPushButton::clicked, this, [this] { ShowProtocolPanel(false); });
    ShowProtocolPanel(false);
}

// The protocol's stages: number and label (in km/h when that unit is chosen).
void TfrmExame::FillProtocolGrid() {
    const ExamSetup& setup = exam_->Setup();
    const bool kmh = exam_->Settings().speedKmh;
    for (int row = 0; row < 15; ++row) {
        const std::string_view bytes = setup.labels.Get(row);
        QString label = Cp1252Decode(bytes.data(), bytes.size()).trimmed();
        if (kmh) label = StageLabelToKmh(label);
        auto* number = new QTableWidgetItem(label.isEmpty() ? QString() : QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        protocolGrid_->setItem(row, 0, number);
        protocolGrid_->setItem(row, 1, new QTableWidgetItem(label));
    }
    protocolGrid_->setColumnWidth(0, protocolGrid_->width() / 5);
}

void TfrmExame::ShowProtocolPanel(bool show) {
    for (QWidget* w : {static_cast<QWidget*>(protocolPanel_), static_cast<QWidget*>(protocolGrid_),
                       static_cast<QWidget*>(protocolClose_)}) {
        w->setVisible(show);
        if (show) w->raise();
    }
}

}  // namespace zorv
