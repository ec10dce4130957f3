#include "exam/ramp_header.h"

#include <cmath>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

bool HeaderHasRampPlan(const ExamHeader& h) { return !FieldBytes(h.RampaVO2).empty(); }

RampInputs RampInputsFromHeader(const ExamHeader& h, std::string_view protocol, int model) {
    RampInputs in;
    in.kind = IsRampaLivre(protocol) ? RampKind::Free : RampKind::Fixed;
    in.model = model;
    in.vi = Finite(h.RampaVi);
    in.vf = Finite(h.RampaVf);
    in.gradeFinal = Finite(h.RampaIf);
    in.gradeInitial = in.kind == RampKind::Free ? Finite(h.RampaIi) : 0.0;
    in.minutes = h.RampaTempo >= 8 && h.RampaTempo <= 12 ? h.RampaTempo : 10;
    in.exercise = h.RampaExercicio == 1 ? RampExercise::Running : RampExercise::Walking;
    in.targetVo2 = LenientToDouble(FieldBytes(h.RampaVO2));
    return in;
}

void StoreRampInHeader(const RampInputs& in, ExamHeader& h) {
    h.RampaVi = in.vi;
    h.RampaVf = in.vf;
    h.RampaIf = in.gradeFinal;
    h.RampaTempo = static_cast<std::uint8_t>(in.minutes >= 8 && in.minutes <= 12 ? in.minutes : 10);
    if (in.kind == RampKind::Fixed) {
        h.RampaExercicio = static_cast<std::uint8_t>(in.exercise == RampExercise::Running ? 1 : 0);
        SetFieldBytes(h.RampaVO2, RampVo2Text(in.targetVo2));
    } else {
        h.RampaIi = in.gradeInitial;
        SetFieldBytes(h.RampaVO2, RampVo2Text(FreeRampFinalVo2(in)));
    }
}

PatientBody PatientBodyFromHeader(const ExamHeader& h, std::string_view femaleText) {
    PatientBody b;
    b.female = FieldBytes(h.Sexo) == femaleText;
    b.ageYears = LenientToDouble(FieldBytes(h.Idade));
    b.heightCm = LenientToDouble(FieldBytes(h.Estatura)) * 100.0;
    b.weightKg = LenientToDouble(FieldBytes(h.Peso));
    return b;
}

}  // namespace zorv
