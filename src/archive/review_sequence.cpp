#include "archive/review_sequence.h"

namespace zorv {
namespace {

constexpr int kResting = 0, kExercise = 2, kOther = 5;

ReviewTransition To(ReviewStep s) { return {s, false, false}; }
ReviewTransition ToMeasurements() { return {ReviewStep::Medidas, true, false}; }
ReviewTransition ToRegisterViewer() { return {ReviewStep::RegView, false, true}; }

}  // namespace

ReviewTransition FirstReviewStep(const ReviewFacts& f) {
    switch (f.kind) {
        case kResting: return To(ReviewStep::DadosPaciente);
        case kExercise: return To(ReviewStep::DadosEx1);
        case kOther: return To(ReviewStep::Outros);
        default: return To(ReviewStep::End);
    }
}

ReviewTransition NextReviewStep(ReviewStep s, bool ok, const ReviewFacts& f) {
    const bool snaps = f.snapshots > 0;
    const bool points = f.dataPoints > 0;
    using S = ReviewStep;
    if (f.kind == kResting) {
        switch (s) {
            case S::DadosPaciente: return To(ok ? S::AnaGrava : S::End);
            case S::AnaGrava: return ok ? (snaps ? ToMeasurements() : To(S::ResultR)) : To(S::DadosPaciente);
            case S::Medidas: return To(ok ? S::ResultR : S::AnaGrava);
            case S::ResultR: return ok ? To(S::End) : (snaps ? ToMeasurements() : To(S::AnaGrava));
            default: return To(S::End);
        }
    }
    if (f.kind == kExercise) {
        switch (s) {
            case S::DadosEx1: return To(ok ? S::AnaGrava : S::End);
            case S::AnaGrava:
                if (!ok) return To(S::DadosEx1);
                if (snaps) return points ? ToRegisterViewer() : ToMeasurements();
                return points ? ToRegisterViewer() : To(S::ResultT);
            case S::Medidas:
            case S::RegView: return To(ok ? S::ResultT : S::AnaGrava);
            case S::ResultT:
                if (ok) return To(S::Calculos);
                if (points) return ToRegisterViewer();
                return snaps ? ToMeasurements() : To(S::AnaGrava);
            case S::Calculos: return To(ok ? S::End : S::ResultT);
            default: return To(S::End);
        }
    }
    if (f.kind == kOther) {
        switch (s) {
            case S::Outros: return To(ok ? S::DadosPaciente : S::End);
            case S::DadosPaciente: return To(ok ? S::DadosEx2 : S::Outros);
            case S::DadosEx2: return To(ok ? S::AnaGrava : S::DadosPaciente);
            case S::AnaGrava: return ok ? (snaps ? ToMeasurements() : To(S::End)) : To(S::DadosEx2);
            case S::Medidas: return To(ok ? S::End : S::AnaGrava);
            default: return To(S::End);
        }
    }
    return To(S::End);
}

int RunReview(const ReviewFacts& facts, const std::function<bool(const ReviewTransition&)>& show) {
    int shown = 0;
    ReviewTransition t = FirstReviewStep(facts);
    while (t.next != ReviewStep::End) {
        const bool ok = show(t);
        ++shown;
        t = NextReviewStep(t.next, ok, facts);
    }
    return shown;
}

const char* ReviewStepWindow(ReviewStep step) {
    switch (step) {
        case ReviewStep::End: return "";
        case ReviewStep::DadosPaciente: return "TfrmDadosPaciente";
        case ReviewStep::DadosEx1: return "TfrmDadosEx1";
        case ReviewStep::DadosEx2: return "TfrmDadosEx2";
        case ReviewStep::Outros: return "TfrmOutros";
        case ReviewStep::AnaGrava: return "TfrmAnaGrava";
        case ReviewStep::Medidas: return "TfrmMedidas";
        case ReviewStep::RegView: return "TfrmRegView";
        case ReviewStep::ResultR: return "TfrmResultR";
        case ReviewStep::ResultT: return "TfrmResultT";
        case ReviewStep::Calculos: return "TfrmCalculos";
        case ReviewStep::Exame: return "TfrmExame";
    }
    return "";
}

namespace {

using P = ExamLoopTransition::Prepare;

ExamLoopTransition Go(ReviewStep s, P prepare = P::None) {
    ExamLoopTransition t;
    t.next = s;
    t.prepare = prepare;
    return t;
}
ExamLoopTransition Abandon() {
    ExamLoopTransition t;
    t.abandon = true;
    return t;
}
ExamLoopTransition GoMeasurements() {
    ExamLoopTransition t = Go(ReviewStep::Medidas);
    t.loadSnapshotZero = true;
    return t;
}
ExamLoopTransition GoRegisterViewer() {
    ExamLoopTransition t = Go(ReviewStep::RegView);
    t.prepareTrends = true;
    return t;
}

}  // namespace

ExamLoopTransition FirstExamLoopStep(int kind) {
    switch (kind) {
        case kResting: return Go(ReviewStep::DadosPaciente);
        case kExercise: return Go(ReviewStep::DadosEx1);
        case kOther: return Go(ReviewStep::Outros);
        default: return Go(ReviewStep::End);
    }
}

ExamLoopTransition NextExamLoopStep(int kind, ReviewStep s, StepResult result, const ReviewFacts& f) {
    using S = ReviewStep;
    const bool ok = result == StepResult::Ok;
    const bool snaps = f.snapshots > 0;
    const bool points = f.dataPoints > 0;
    if (kind == kResting) {
        switch (s) {
            case S::DadosPaciente: return ok ? Go(S::Exame, P::RestingRest) : Abandon();
            case S::Exame: {
                if (!ok) return Go(S::DadosPaciente);
                ExamLoopTransition t = Go(S::AnaGrava);
                t.copyRestingRate = true;
                return t;
            }
            case S::AnaGrava: return ok ? Go(S::ResultR) : Go(S::Exame, P::RestingRest);
            case S::ResultR: return ok ? Go(S::End) : Go(S::AnaGrava);
            default: return Go(S::End);
        }
    }
    if (kind == kExercise) {
        switch (s) {
            case S::DadosEx1: return ok ? Go(S::Exame, P::ExerciseRest) : Abandon();
            case S::Exame: return ok ? Go(S::AnaGrava) : Go(S::DadosEx1);
            case S::AnaGrava:
                if (result == StepResult::Finish) return Go(S::End);
                if (!ok) return Go(S::Exame, P::ExerciseRecovery);
                if (points) return GoRegisterViewer();
                return snaps ? GoMeasurements() : Go(S::ResultT);
            case S::Medidas:
            case S::RegView: return ok ? Go(S::ResultT) : Go(S::AnaGrava);
            case S::ResultT:
                if (ok) return Go(S::Calculos);
                if (points) return GoRegisterViewer();
                return snaps ? GoMeasurements() : Go(S::AnaGrava);
            case S::Calculos: return ok ? Go(S::End) : Go(S::ResultT);
            default: return Go(S::End);
        }
    }
    if (kind == kOther) {
        switch (s) {
            case S::Outros: return ok ? Go(S::DadosPaciente) : Abandon();
            case S::DadosPaciente: return ok ? Go(S::DadosEx2) : Go(S::Outros);
            case S::DadosEx2: return ok ? Go(S::Exame, P::OtherExam) : Go(S::DadosPaciente);
            case S::Exame: return ok ? Go(S::AnaGrava) : Go(S::DadosEx2);
            case S::AnaGrava: return ok ? Go(S::End) : Go(S::Exame, P::OtherExam);
            default: return Go(S::End);
        }
    }
    return Go(S::End);
}

ExamLoopOutcome RunExamLoop(int kind, const std::function<ReviewFacts()>& facts,
                            const std::function<StepResult(const ExamLoopTransition&)>& show) {
    ExamLoopTransition t = FirstExamLoopStep(kind);
    while (t.next != ReviewStep::End) {
        const StepResult r = show(t);
        t = NextExamLoopStep(kind, t.next, r, facts());
    }
    return t.abandon ? ExamLoopOutcome::Abandoned : ExamLoopOutcome::Finished;
}

}  // namespace zorv
