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

}  // namespace zorv
