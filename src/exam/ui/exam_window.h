#pragma once
// The exam window (TfrmExame): the live sweep panels and lower strip drawn
// by the acquisition thread, the averaged-beat panels with their ST values,
// the heart-rate meter, the electrode picture, the per-trace and display
// controls, the command panel (clock, stage, ergometer keys, records,
// other windows), the protocol panel and the bottom toolbar, with the
// keyboard map. The live link is a MonitorSession, the exam's logic an
// ExamSession and its records (snapshots, marks, pressures, freeze, prints)
// an ExamRecordsPort on the same monitor, the three held by an ExamRun;
// what shows in each phase is computed by LayoutFor. The live monitor's
// panels and lead buttons come from acquisition/ui; this window places
// them, binds buttons and keys to the run and paints. While an exam runs,
// F1 stops the ergometer from every window of the application, dialogs
// included.
//
// Every control is placed in design units of a 1366 x 768 screen and the
// whole window is scaled to the screen it is shown on, keeping proportions.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/live_display.h"
#include "acquisition/monitor_session.h"
#include "acquisition/ui/lead_buttons.h"
#include "acquisition/ui/monitor_panels.h"
#include "exam/exam_run.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace zorv {

class QtUiThreadCaller;
struct ExamWindowLayout;
struct ExamWindowRun;  // exam_window_run.h
struct ExamWindowState;
struct LiveExamStatus;
enum class ExamCommand : int;
enum class ExamResult;

// The windows the exam window opens; an empty one is not available yet.
struct ExamWindowOpeners {
    std::function<void()> measurements;  // "Medidas": toggles the measurement window
    // The open measurement window shown again on the newest snapshot, or
    // redrawn ("Congela" while it is open).
    std::function<void()> reopenMeasurements;
    std::function<void()> refreshMeasurements;
    std::function<void()> text;          // "Texto"
    std::function<void()> data;          // "Dados"
    // The text report's format chosen from the "Texto" menu (0 fixed, 2
    // free), set before the text window opens.
    std::function<void(int)> setReportKind;
};

// What the exam window needs beyond its live link.
struct ExamWindowContext {
    MonitorContext monitor;
    LiveExamStatus& exam;  // exam kind and predicted rates for the meter, QRS beep
    int corMonit = 0;      // 0 colour, otherwise monochrome
    // The exam; nullptr for the bare monitor (no phases, no ergometer).
    const ExamWindowRun* run = nullptr;
    ExamWindowOpeners openers;
};

class TfrmExame final : public QWidget {
  public:
    explicit TfrmExame(const ExamWindowContext& context, QWidget* parent = nullptr);
    ~TfrmExame() override;
    // Shows the window borderless over the whole screen, as an exam runs.
    void ShowFullScreen();

    // One tick of the exam timer; the timer calls it every 100 ms.
    void Tick();
    int HeartRateShown() const { return session_->HeartRateShown(); }
    const LeadOffView& LeadOff() const { return session_->LeadOff(); }
    LiveDisplay& Display() { return *display_; }
    MonitorSession& Session() { return *session_; }
    // The monitor, records and session of this opening.
    ExamRun& Run() { return run_; }
    // The exam's logic; nullptr for the bare monitor.
    ExamSession* Exam() { return exam_; }
    // The exam's in-exam records; nullptr without an exam header.
    ExamRecordsPort* Records() { return records_; }
    ExamResult Result() const;

    // A command of the window, as its button or key gives it.
    void Command(ExamCommand command);
    // The state the controls show and the layout computed from it.
    const ExamWindowState& State() const { return state_; }
    const ExamWindowLayout& Layout() const { return layout_; }
    // Paper speed text of the display ("25" or "50").
    const QString& PaperSpeed() const { return paperSpeed_; }
    // The measurement window is open (commands that need it closed are refused).
    void SetMeasurementWindowOpen(bool open) { measurementOpen_ = open; }

    // Design size every control is placed in.
    static constexpr int kDesignWidth = 1366, kDesignHeight = 768;

    // Hooks for the remote monitor: called once the live link has started,
    // and when the window closes before the link stops.
    std::function<void()> onMonitoringStarted;
    std::function<void()> onMonitoringStopping;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Placement {
        QWidget* widget;
        QRect rect;  // design units
        int fontPx;
        bool bold;
    };

    void BuildControls();
    void BuildTraceControls();
    void BuildIndicators();
    void BuildPressureControls();
    void BuildCommandPanel();
    void BuildProtocolPanel();
    void BuildRampControls();
    void RefreshRampPanel();
    void BuildToolbar();
    QPushButton* MakeButton(const QString& text, const char* name, const QRect& rect, int fontPx, ExamCommand command);
    QWidget* Place(QWidget* widget, const QRect& rect, int fontPx, bool bold = false);
    void Move(QWidget* widget, const QRect& rect);
    void ApplyGeometry();
    void PlaceTraceControls();
    void RefreshControls();
    void RefreshExam();
    void ApplyLayout();
    void StartMonitoring();
    void StopMonitoring();
    void RepaintChanged();
    QTransform CanvasTransform() const;
    double Scale() const;
    void ReadExamState();
    void AfterCommand();
    void SyncFreeze();
    void ShowPressures();
    void CommitPressures(bool check);
    bool PressureBoxKey(QObject* watched, QKeyEvent* key);
    void ReturnFocus();
    void Refuse(int uiText);
    void NotYetAvailable();
    void ChooseLeadCount(const QString& offer);
    void ShowProtocolPanel(bool show);
    void FillProtocolGrid();

    ExamWindowContext context_;
    LeadDisplayState& leads_;
    // What the run is given outlives it: declared before it, destroyed after.
    std::unique_ptr<LiveDisplay> display_;
    class WindowUi;
    std::unique_ptr<WindowUi> examUi_;
    std::unique_ptr<QtUiThreadCaller> printCaller_;
    ExamRun run_;
    // The run's parts (nullptr where it has none).
    MonitorSession* session_ = nullptr;
    ExamRecordsPort* records_ = nullptr;
    ExamSession* exam_ = nullptr;
    // The live monitor's panels and per-trace controls, on the run's monitor.
    std::unique_ptr<MonitorPanels> panels_;
    std::unique_ptr<LeadButtons> leadButtons_;
    bool closing_ = false;
    QTimer* timer_ = nullptr;
    QTimer* repaint_ = nullptr;
    bool started_ = false;

    std::unique_ptr<ExamWindowState> statePtr_;
    std::unique_ptr<ExamWindowLayout> layoutPtr_;
    ExamWindowState& state_;
    ExamWindowLayout& layout_;
    QString paperSpeed_ = QStringLiteral("25");
    bool measurementOpen_ = false;
    std::vector<Placement> placements_;

    // Indicators.
    QLabel* header_ = nullptr;
    QLabel* patient_ = nullptr;
    QComboBox* rateLead_ = nullptr;
    QLabel* subMax_ = nullptr;
    QPushButton* pressure_ = nullptr;
    QLineEdit* systolic_ = nullptr;
    QLineEdit* diastolic_ = nullptr;
    std::array<QPushButton*, 4> pressureSteps_{};  // PS up, PS down, PD up, PD down
    // Command panel.
    QLabel* clock_ = nullptr;
    QLabel* totalTime_ = nullptr;
    QLabel* remainingTime_ = nullptr;
    QPushButton* startPause_ = nullptr;
    QPushButton* reset_ = nullptr;
    QCheckBox* auto_ = nullptr;
    QLabel* stagePanel_ = nullptr;
    QPushButton* stageButton_ = nullptr;
    QLabel* stageLabel_ = nullptr;
    QLineEdit* stageNumber_ = nullptr;
    QLineEdit* stageName_ = nullptr;
    QPushButton* protocolButton_ = nullptr;
    QWidget* treadmill_ = nullptr;
    QPushButton* f1_ = nullptr;
    QPushButton* f2_ = nullptr;
    QPushButton* f5_ = nullptr;
    QPushButton* speedUp_ = nullptr;
    QPushButton* speedDown_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* speedUnit_ = nullptr;
    QPushButton* graph_ = nullptr;
    QPushButton* text_ = nullptr;
    QPushButton* textMenu_ = nullptr;
    QPushButton* data_ = nullptr;
    // Protocol panel.
    QFrame* protocolPanel_ = nullptr;
    QTableWidget* protocolGrid_ = nullptr;
    QPushButton* protocolClose_ = nullptr;
    // The ramp's controls on the protocol panel.
    QLabel* rampVo2_ = nullptr;
    QLabel* rampMets_ = nullptr;
    QPushButton* rampUp_ = nullptr;
    QPushButton* rampDown_ = nullptr;
    QGroupBox* rampTargetBox_ = nullptr;
    QLabel* rampTargetSpeed_ = nullptr;
    QLabel* rampTargetGrade_ = nullptr;
    std::vector<QLabel*> rampTargetLabels_;
    std::vector<QPushButton*> rampTargetButtons_;
    // Bottom toolbar.
    QPushButton* baseline_ = nullptr;
    QPushButton* freeze_ = nullptr;
    QPushButton* beep_ = nullptr;
    QLabel* paperSpeedLabel_ = nullptr;
    QComboBox* leadCount_ = nullptr;
};

}  // namespace zorv
