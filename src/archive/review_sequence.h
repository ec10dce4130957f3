#pragma once
// The review of an opened exam as a table of steps: which window follows
// which on OK and on Cancel for each exam kind, and what is prepared before
// a window opens. The windows connect to it as they exist; RunReview drives
// the sequence through a callback that shows one window.

#include <functional>

namespace zorv {

enum class ReviewStep {
    End,
    DadosPaciente,  // patient data
    DadosEx1,       // exercise exam data
    DadosEx2,       // other-exam data
    Outros,         // other-exam choice
    AnaGrava,       // recording analysis (recording files opened around it)
    Medidas,        // measurement window
    RegView,        // register viewer
    ResultR,        // resting results
    ResultT,        // exercise results
    Calculos,       // calculations
    Exame,          // the exam window (exam loops only)
};

struct ReviewFacts {
    int kind = 0;        // Tipo of the header
    int snapshots = 0;   // NumRegistros
    int dataPoints = 0;  // NumGraf (the register table)
};

struct ReviewTransition {
    ReviewStep next = ReviewStep::End;
    bool loadSnapshotZero = false;  // snapshot 0 is loaded for the window
    bool prepareTrends = false;     // the trend data are prepared for the register viewer
    bool operator==(const ReviewTransition&) const = default;
};

// The first window of the review of an exam kind (End for unknown kinds).
ReviewTransition FirstReviewStep(const ReviewFacts& facts);
// The window after `current` when it closes with OK (`ok`) or Cancel.
ReviewTransition NextReviewStep(ReviewStep current, bool ok, const ReviewFacts& facts);

// Runs the review: `show` opens the window of a step (after the transition's
// preparations, which it carries out) and returns true for OK, false for
// Cancel. Returns the number of windows shown.
int RunReview(const ReviewFacts& facts, const std::function<bool(const ReviewTransition&)>& show);

const char* ReviewStepWindow(ReviewStep step);  // "TfrmAnaGrava", …

// ---- the exam loops ------------------------------------------------------------
// The chain of windows of a new exam, on the same steps: each window's
// result picks the next one.

enum class StepResult {
    Ok,
    Cancel,
    Finish,  // the recording analysis' "finish" (exercise test: straight to the end)
};

struct ExamLoopTransition {
    enum class Prepare {
        None,
        ExerciseRest,      // exam window of an exercise test in rest (after the exam data)
        ExerciseRecovery,  // exam window of an exercise test back in recovery
        OtherExam,         // exam window of an other exam
        RestingRest,       // exam window of a resting ECG (phase Rest, its header text)
    };
    ReviewStep next = ReviewStep::End;
    bool abandon = false;            // End reached by cancelling the first window
    bool loadSnapshotZero = false;   // snapshot 0 is loaded for the window
    bool prepareTrends = false;      // the trend data are prepared for the register viewer
    bool copyRestingRate = false;    // the last snapshot's heart rate into ExamHeader.Frequencia
    Prepare prepare = Prepare::None;
    bool operator==(const ExamLoopTransition&) const = default;
};

ExamLoopTransition FirstExamLoopStep(int kind);
// The step after `current` closed with `result`; `facts` as they are now.
ExamLoopTransition NextExamLoopStep(int kind, ReviewStep current, StepResult result, const ReviewFacts& facts);

enum class ExamLoopOutcome { Finished, Abandoned };
// Runs the loop: `show` carries out the transition's preparations, opens
// the window and returns its result; `facts` reads the records after each
// window. Ends at the end of the exam or when it is abandoned.
ExamLoopOutcome RunExamLoop(int kind, const std::function<ReviewFacts()>& facts,
                            const std::function<StepResult(const ExamLoopTransition&)>& show);

}  // namespace zorv
