#pragma once
// Cycle-ergometer protocols (three fixed, one programmed: PRPRGBIC.DAT and
// <ident>.PPB), the pre-evaluation of the patient, and the other-exam
// protocols (<ident>.POE) with their stage table.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_record.h"
#include "protocols/stage_table.h"

namespace zorv {

// " 25 WATTS", "100 WATTS": "%3d WATTS".
std::string CycleStageLabel(int watts);

// The stage table of "Astrand", "_Balke" or "Atleta Astrand" (whole names);
// nullopt for any other name. Only labels and durations (minutes) are set.
std::optional<StageTable> FixedCycleTable(std::string_view name);

#pragma pack(push, 1)
struct ProgrammedCycleProtocol {
    char Nome[25];             // "PROB_" + up to 19 characters
    std::int16_t Potencia[15]; // W
    std::int16_t Duracao[15];  // half minutes
};
#pragma pack(pop)
ZORV_RECORD_SIZE(ProgrammedCycleProtocol, 85);
ZORV_FIELD(ProgrammedCycleProtocol, Nome, 0, 25);
ZORV_FIELD(ProgrammedCycleProtocol, Potencia, 25, 30);
ZORV_FIELD(ProgrammedCycleProtocol, Duracao, 55, 30);

// "PROB_sem_nome", 25 … 375 W, 1 minute each.
ProgrammedCycleProtocol DefaultProgrammedCycleProtocol();
// 15 "%3d WATTS" labels and the half-minute duration table.
StageTable DeriveProgrammedCycleTable(const ProgrammedCycleProtocol& p);

// Cycle stage table at set-up: the labels are emptied, then "Astrand…" and
// "_Balke…" are cut to that name with the 25…175 W labels, "Atleta Astrand…"
// likewise with 50…350 W, "PROB_…" keeps its name with the programmed labels,
// any other name leaves the labels empty. Returns true for a known protocol.
bool NormaliseCycleProtocol(std::string& name, StageLabels& labels, const StageTable& programmed);

// Pre-evaluation of the patient for "Astrand" and "_Balke" on the bicycle.
struct PreEvaluationResult {
    std::string stored;             // "Sadio" or "Cardiopata" (ExamResults.Preavaliacao)
    std::optional<int> grupoVO2;    // nullopt: unchanged
    std::optional<int> grupoDC;
};
// True when the pre-evaluation applies to this exam.
bool PreEvaluationApplies(bool otherExam, std::string_view protocol, bool bicycle);
// Applies the choice to the labels (slots 0…6) and tells the patient groups.
// `female` is ExamHeader.Sexo being "Feminino".
PreEvaluationResult ApplyPreEvaluation(std::string_view choice, bool female, StageLabels& labels);

#pragma pack(push, 1)
struct OtherExamProtocol {
    char Titulo[41];
    char Estagio[15][13];
    std::int16_t Duracao[15];  // half minutes
};
#pragma pack(pop)
ZORV_RECORD_SIZE(OtherExamProtocol, 266);
ZORV_FIELD(OtherExamProtocol, Titulo, 0, 41);
ZORV_FIELD(OtherExamProtocol, Estagio, 41, 195);
ZORV_FIELD(OtherExamProtocol, Duracao, 236, 30);

// The stage table of the running other exam: all 15 texts into `labels`
// and the durations into the half-minute table. count is 15 when stage 1's
// duration is not 0 (the exam has a stage table), else 0.
StageTable OtherExamStageTable(const OtherExamProtocol& p, StageLabels& labels);
inline bool HasStageTable(const OtherExamProtocol& p) { return p.Duracao[0] != 0; }

// The exam start of an other exam: with a stage table the current label is
// the first stage text; without one the protocol name (ExamHeader.Protocolo),
// all labels and the current label are emptied. Returns the current label.
std::string StartOtherExam(const StageTable& table, std::string& protocol, StageLabels& labels);

}  // namespace zorv
