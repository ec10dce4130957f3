/*
 * Shows the exam's trend chart for one lead triple at a time. Its menu switches triples, opens the
 * measurement window on a data point's snapshot, prints, or closes with OK or Cancel. The triples
 * and whether each is enabled are computed once at construction. The constructor, ChooseTriple and
 * ChooseMeasurements all end in Redraw, which rebuilds the image from the caller's TrendTable and
 * triple_ and re-checks the matching menu item.
 */
#include "analysis/ui/trend_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/error_display.h"
#include "common/ui/dialog_texts.h"
#include "common/ui_text.h"

namespace zorv {

// threeLead_ and triples_ read ctx_, so they depend on ctx_ being declared before them in the
// class.
TfrmHistograma::TfrmHistograma(TrendWindowContext ctx, QWidget* parent)
    : QDialog(parent), ctx_(std::move(ctx)), threeLead_(ctx_.header.Modop == 1),
      triples_(TrendTriples(ctx_.deriv13, threeLead_)) {
    const UiTextTable& t = ctx_.texts;
    setObjectName(QStringLiteral("TfrmHistograma"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + t.Text(295));
    setModal(true);

    menu = new QMenuBar(this);
    miDeriv = menu->addMenu(t.Text(296));
    for (int k = 0; k < kTrendTriples; ++k) {
        const TrendTriple& tr = triples_[static_cast<std::size_t>(k)];
        QAction* a = miDeriv->addAction(tr.caption);
        a->setEnabled(tr.enabled);
        connect(a, &QAction::triggered, this, [this, k] { ChooseTriple(k); });
        derivItems << a;
    }
    miMedidas = menu->addMenu(t.Text(297));
    const int items = TrendPointCount(ctx_.results);
    // All kPoints items are created, but only those up to the current point count are shown.
    for (int k = 1; k <= TrendTable::kPoints; ++k) {
        QAction* a = miMedidas->addAction(QString::number(k));
        a->setVisible(k <= items);
        connect(a, &QAction::triggered, this, [this, k] { ChooseMeasurements(k); });
        medidasItems << a;
    }
    miImprimir = menu->addAction(t.Text(68));
    miFim = menu->addAction(t.Text(71));
    miVolta = menu->addAction(t.Text(72));
    connect(miImprimir, &QAction::triggered, this, [this] {
        if (ctx_.hooks.printCharts) ctx_.hooks.printCharts();
        else ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
    });
    connect(miFim, &QAction::triggered, this, &QDialog::accept);
    connect(miVolta, &QAction::triggered, this, &QDialog::reject);

    imGraf = new QLabel(this);
    imGraf->setObjectName(QStringLiteral("imGraf"));
    imGraf->setFixedSize(kTrendImageWidth, kTrendImageHeight);
    btVolta = new QPushButton(t.Text(111), this);
    btAvanca = new QPushButton(t.Text(110), this);
    connect(btVolta, &QPushButton::clicked, this, &QDialog::reject);
    connect(btAvanca, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btVolta);
    buttons->addWidget(btAvanca);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addWidget(imGraf);
    layout->addLayout(buttons);

    // The starting lead is the first lead of triple 0, where triple_ also starts.
    lead_ = triples_[0].leads[0];
    Redraw();
}

void TfrmHistograma::ChooseTriple(int index) {
    // Indexes out of range and disabled triples are ignored, and the current chart stays.
    if (index < 0 || index >= kTrendTriples || !triples_[static_cast<std::size_t>(index)].enabled) return;
    triple_ = index;
    lead_ = triples_[static_cast<std::size_t>(index)].leads[0];
    Redraw();
}

void TfrmHistograma::ChooseMeasurements(int item) {
    // Menu items count from 1, so item 1 is data point 0.
    const int point = item - 1;
    if (point < 0 || point >= TrendPointCount(ctx_.results)) return;
    const int snapshot = ctx_.results.GrafECG[point];
    // A point whose GrafECG entry is negative is refused with UiText 303.
    if (snapshot < 0) {
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), ctx_.texts.Text(303));
        return;
    }
    if (!ctx_.hooks.openMeasurements) {
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
        return;
    }
    // The lead is passed by reference. The measurement window leaves its current lead there, and
    // that lead is kept only when it returns to the trend graphs.
    int lead = lead_;
    switch (ctx_.hooks.openMeasurements(snapshot, lead)) {
        case MeasurementClose::Ok: accept(); return;
        case MeasurementClose::Cancel: reject(); return;
        case MeasurementClose::Histograms:
            lead_ = lead;
            triple_ = TrendTripleOfLead(lead, threeLead_);
            Redraw();
            return;
    }
}

void TfrmHistograma::Redraw() {
    TrendChartInput in;
    in.table = &ctx_.table;
    in.pointCount = TrendPointCount(ctx_.results);
    in.triple = triples_[static_cast<std::size_t>(triple_)];
    in.columnNames = TrendColumnNames(in.triple, ctx_.deriv13, threeLead_);
    image_ = DrawTrendChart(in, ctx_.texts);
    imGraf->setPixmap(QPixmap::fromImage(image_));
    for (int k = 0; k < derivItems.size(); ++k) {
        // Items are made checkable on every redraw, so only the current triple's item is checked.
        derivItems[k]->setCheckable(true);
        derivItems[k]->setChecked(k == triple_);
    }
}

}  // namespace zorv
