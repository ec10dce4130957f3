#pragma once
// Treadmill protocols: identity by name, the ten fixed stage tables, the
// programmed protocol record (PROTPROG.DAT, <ident>.PRP) with the tables
// derived from it, the name normalisation of the exam set-up and the
// MPH -> km/h conversion of stage labels for display.

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/byte_record.h"
#include "protocols/stage_table.h"

namespace zorv {

enum class ProtocolFamily { FixedTreadmill, ProgrammedTreadmill, Ramp, Cycle, Free };

// "fixed", "programmed", "ramp", "cycle", "free".
const char* ProtocolFamilyName(ProtocolFamily family);

// The family a protocol name selects, by the same string comparisons the
// whole system makes: fixed treadmill and fixed cycle names whole, "PROG_",
// "PROB_" and "RAMPA" by their first five characters.
ProtocolFamily ProtocolFamilyOf(std::string_view name);
inline bool IsRampaLivre(std::string_view name) { return name == "RAMPA LIVRE"; }

// Stages a protocol runs before its stage index wraps: 9 for "Servier",
// 15 for "PROG_", "PROB_" and "RAMPA" names, 7 for the other known ones,
// 0 for a free protocol.
int ProtocolStageCount(std::string_view name);

// The fixed treadmill protocols, in the order the set-up compares them.
inline constexpr int kFixedTreadmillCount = 10;
extern const char* const kFixedTreadmillNormalisationOrder[kFixedTreadmillCount];

// The stage table of a fixed treadmill protocol (whole-name match); nullopt
// for any other name.
std::optional<StageTable> FixedTreadmillTable(std::string_view name);

// The stage label of a speed (MPH) and grade (%): "%3.1fMPH-%04.1f%%", or
// "%4.1fMPH-%04.1f%%" from 10.0 MPH.
std::string StageLabelFor(double mph, double gradePercent);

#pragma pack(push, 1)
struct ProgrammedProtocol {
    char Nome[25];               // "PROG_" + up to 19 characters
    std::int16_t Velocidade[15]; // 0.1 MPH
    std::int16_t Inclinacao[15]; // 0.5 %
    std::int16_t Duracao[15];    // half minutes
};
#pragma pack(pop)
ZORV_RECORD_SIZE(ProgrammedProtocol, 115);
ZORV_FIELD(ProgrammedProtocol, Nome, 0, 25);
ZORV_FIELD(ProgrammedProtocol, Velocidade, 25, 30);
ZORV_FIELD(ProgrammedProtocol, Inclinacao, 55, 30);
ZORV_FIELD(ProgrammedProtocol, Duracao, 85, 30);

// "PROG_sem_nome", 2.0 … 9.0 MPH, 1 … 15 %, 1 minute each.
ProgrammedProtocol DefaultProgrammedProtocol();

// The 15 stages derived from a programmed record: labels, speed codes
// (truncated, at most 450), grade codes (at most 52), digits ("0099" from
// 10.0 MPH) and half-minute durations.
StageTable DeriveProgrammedTable(const ProgrammedProtocol& p);

// The label converted for display in km/h ("1.7MPH-10.0%" -> "2.7km/h-10.0%");
// a label that is not a speed label is returned unchanged.
QString StageLabelToKmh(const QString& label);

// Name normalisation at the exam set-up. `name` is the protocol name
// (ExamHeader.Protocolo bytes). All 15 labels are emptied first; a fixed
// protocol matched by prefix cuts the name to exactly that protocol's name
// and fills its labels; "RAMPA…" takes `rampLabels` (when given), "PROG_…"
// the programmed labels; any other name leaves the labels empty. Returns the
// family of the (possibly cut) name.
ProtocolFamily NormaliseTreadmillProtocol(std::string& name, StageLabels& labels, const StageTable& programmed,
                                          const StageLabels* rampLabels);

}  // namespace zorv
