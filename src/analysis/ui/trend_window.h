#pragma once
// TfrmHistograma: the trend graphs of the exam (ST level, ST slope and R
// amplitude of three leads over the data points). The menu chooses the lead
// triple, opens the measurement window on a data point's snapshot, prints
// the charts, and continues (OK) or goes back (Cancel).

#include <QDialog>
#include <functional>

#include "analysis/trend_chart.h"
#include "analysis/trend_table.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace zorv {

class ErrorDisplay;
class UiTextTable;

// How the measurement window closed.
enum class MeasurementClose { Ok, Cancel, Histograms };

// The windows this one opens. An unset hook says the window is not
// available yet.
struct TrendWindowHooks {
    // The measurement window in analysis mode on snapshot n, starting on
    // lead `lead`; it leaves its current lead there when it closes.
    std::function<MeasurementClose(int snapshot, int& lead)> openMeasurements;
    // Prints the measured-values page (the charts).
    std::function<void()> printCharts;
};

struct TrendWindowContext {
    const ExamHeader& header;
    const ExamResults& results;
    const TrendTable& table;  // built by the caller before opening
    int deriv13 = 0;          // the configured 13th lead
    const UiTextTable& texts;
    ErrorDisplay& errors;
    TrendWindowHooks hooks;
};

class TfrmHistograma final : public QDialog {
  public:
    explicit TfrmHistograma(TrendWindowContext ctx, QWidget* parent = nullptr);

    int CurrentTriple() const { return triple_; }
    int CurrentLead() const { return lead_; }
    // The menu commands, as the menu items call them.
    void ChooseTriple(int index);
    void ChooseMeasurements(int item);  // item 1..32
    const QImage& Image() const { return image_; }

    QMenuBar* menu;
    QMenu* miDeriv;
    QMenu* miMedidas;
    QAction* miImprimir;
    QAction* miFim;
    QAction* miVolta;
    QList<QAction*> derivItems;
    QList<QAction*> medidasItems;
    QPushButton* btVolta;
    QPushButton* btAvanca;
    QLabel* imGraf;

  private:
    void Redraw();
    TrendWindowContext ctx_;
    bool threeLead_;
    std::array<TrendTriple, kTrendTriples> triples_;
    int triple_ = 0;
    int lead_ = 12;
    QImage image_;
};

}  // namespace zorv
