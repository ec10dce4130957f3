#pragma once
// What the exam window shows and which of its commands act, as functions of
// the exam's state, without any widget: the controls of each phase, the
// captions they carry (as UI text numbers), the keyboard map and the
// refusals of the window's own commands. The window binds its controls to
// these results; the exam's rules are the ExamSession's.

#include "exam/exam_session.h"

namespace zorv {

// The exam as the window's controls depend on it.
struct ExamWindowState {
    int examKind = 0;  // Tipo of the exam header: 2 exercise test, 5 other exam, else resting ECG
    ExamPhase phase = ExamPhase::Rest;
    ProtocolFamily family = ProtocolFamily::Free;
    bool hasStageTable = false;  // an other exam's stage table
    ExamSettings inForce;        // the automatic settings as the exam runs with them now
    ExamSettings inFile;         // as read again from the configuration file
};

// Which controls show, with their captions as UI text numbers (0: none).
struct ExamWindowLayout {
    int stagePanelText = 0;         // UI text shown in the stage panel on entry (0: a number or nothing)
    bool clockButtons = false;      // "Inicia"/"Inibe" and "Zera"
    bool stagePanel = false;        // pnEstagio
    bool narrowStagePanel = false;  // the stage number panel of the exercise
    bool stageButton = false;       // "E"
    bool stageLabel = false;        // lbEstagio
    bool stageBoxes = false;        // edEstagioNum / edEstagio (free protocol)
    bool subMax = false;            // "Sub:… Max:…"
    bool totalTime = false;         // "Tot:" / "Te:"
    bool remainingTime = false;     // "Res:"
    bool treadmill = false;         // the picture with F1 and F5
    int f1Text = 0, f5Text = 0;     // their captions
    bool f2 = false;                // "PAUSA"
    bool speedControls = false;     // speed box with its unit and the two step buttons
    bool autoBox = false;           // "AUTO"
    bool autoChecked = false;
    bool protocolButton = false;   // "VER"
    bool graphButton = false;      // "Gráfico"
    bool textDataButtons = false;  // "Texto" and "Dados"
    bool f2Key = false;            // the keys F2 and F5 act (F1 always acts)
    bool f5Key = false;
};

ExamWindowLayout LayoutFor(const ExamWindowState& state);

// Commands of the window, by key or by button.
enum class ExamCommand : int {
    None,
    Back,        // " volta " (Esc)
    Forward,     // "Fim" (F)
    PaperSpeed,  // "Vel" (V)
    Zero,        // "O"
    Calibrate,   // "Q"
    Beep,        // "Bip" (B)
    Freeze,      // "Congela" (C)
    StartPause,  // "Inicia"/"Inibe" (I)
    ResetClock,  // "Zera" (Z)
    NextStage,   // "E"
    PrevStage,   // Shift+E
    Stop,        // F1
    Pause,       // F2
    Start,       // F5
    Pressure,    // "Pressão" (P)
    Quick,       // "Rápido" (R)
    Long,        // "Longo" (L)
    Graph,       // "Gráfico" (G)
    Measure,     // "Medidas" (M)
    Text,        // "Texto" (T)
    Data,        // "Dados" (no key)
};

// The command of a key (Qt key code, upper-case letters and function keys);
// None while the stage-name box has the focus, except F1, which stops the
// ergometer from anywhere.
ExamCommand KeyCommand(int qtKey, bool shift, bool stageNameFocused);

// Whether a command acts now: F2 and F5 only where the layout allows their
// keys; "Gráfico", "Texto" and "Dados" only where their buttons show.
bool CommandActs(ExamCommand command, const ExamWindowLayout& layout);

// The UI text that refuses a command (0: allowed): 276 for "Gráfico",
// "Texto" and "Dados" while the measurement window is open.
int CommandRefusal(ExamCommand command, bool measurementWindowOpen);

}  // namespace zorv
