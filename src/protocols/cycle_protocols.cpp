#include "protocols/cycle_protocols.h"

#include <cstdio>

namespace zorv {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct FixedCycle {
    const char* name;
    int minutes;
    int loads[7];
};
constexpr FixedCycle kFixedCycles[] = {
    {"Astrand", 3, {25, 50, 75, 100, 125, 150, 175}},
    {"_Balke", 2, {25, 50, 75, 100, 125, 150, 175}},
    {"Atleta Astrand", 3, {50, 100, 150, 200, 250, 300, 350}},
};

}  // namespace

std::string CycleStageLabel(int watts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3d WATTS", watts);
    return buf;
}

std::optional<StageTable> FixedCycleTable(std::string_view name) {
    for (const FixedCycle& f : kFixedCycles) {
        if (name != f.name) continue;
        StageTable t;
        t.count = 7;
        t.unit = DurationUnit::Minutes;
        for (int i = 0; i < 7; ++i) {
            SetFieldBytes(t.stage[static_cast<std::size_t>(i)].label, CycleStageLabel(f.loads[i]));
            t.SetDuration(i, f.minutes);
        }
        return t;
    }
    return std::nullopt;
}

ProgrammedCycleProtocol DefaultProgrammedCycleProtocol() {
    ProgrammedCycleProtocol p{};
    SetFieldBytes(p.Nome, "PROB_sem_nome");
    for (int i = 0; i < 15; ++i) {
        p.Potencia[i] = static_cast<std::int16_t>(25 * (i + 1));
        p.Duracao[i] = 2;
    }
    return p;
}

StageTable DeriveProgrammedCycleTable(const ProgrammedCycleProtocol& p) {
    StageTable t;
    t.count = 15;
    t.unit = DurationUnit::HalfMinutes;
    for (int i = 0; i < 15; ++i) {
        SetFieldBytes(t.stage[static_cast<std::size_t>(i)].label, CycleStageLabel(p.Potencia[i]));
        t.SetDuration(i, p.Duracao[i]);
    }
    return t;
}

bool NormaliseCycleProtocol(std::string& name, StageLabels& labels, const StageTable& programmed) {
    labels.Clear();
    const char* cut = nullptr;
    if (StartsWith(name, "Astrand"))
        cut = "Astrand";
    else if (StartsWith(name, "_Balke"))
        cut = "_Balke";
    else if (StartsWith(name, "Atleta Astrand"))
        cut = "Atleta Astrand";
    if (cut) {
        name = cut;
        const StageTable t = *FixedCycleTable(name);
        for (int i = 0; i < t.count; ++i) labels.Set(i, FieldBytes(t.stage[static_cast<std::size_t>(i)].label));
        return true;
    }
    if (StartsWith(name, "PROB_")) {
        for (int i = 0; i < programmed.count && i < kStageSlots; ++i)
            labels.Set(i, FieldBytes(programmed.stage[static_cast<std::size_t>(i)].label));
        return true;
    }
    return false;
}

bool PreEvaluationApplies(bool otherExam, std::string_view protocol, bool bicycle) {
    return !otherExam && bicycle && (protocol == "Astrand" || protocol == "_Balke");
}

PreEvaluationResult ApplyPreEvaluation(std::string_view choice, bool female, StageLabels& labels) {
    PreEvaluationResult r;
    if (choice == "Cardiopata") {
        r.stored = "Cardiopata";
        r.grupoVO2 = 1;
        r.grupoDC = 2;
        // Stages 2-7 keep 50 … 175 W: only the first stage changes.
        labels.Set(0, CycleStageLabel(10));
        return r;
    }
    r.stored = "Sadio";
    if (female) {
        r.grupoVO2 = 4;
        r.grupoDC = 3;
        return r;
    }
    r.grupoDC = 1;
    const int loads[7] = {50, 75, 100, 125, 150, 175, 200};
    for (int i = 0; i < 7; ++i) labels.Set(i, CycleStageLabel(loads[i]));
    return r;
}

StageTable OtherExamStageTable(const OtherExamProtocol& p, StageLabels& labels) {
    StageTable t;
    t.count = 15;
    t.unit = DurationUnit::HalfMinutes;
    for (int i = 0; i < 15; ++i) {
        labels.Set(i, FieldBytes(p.Estagio[i]));
        SetFieldBytes(t.stage[static_cast<std::size_t>(i)].label, FieldBytes(p.Estagio[i]));
        t.SetDuration(i, p.Duracao[i]);
    }
    if (!HasStageTable(p)) t.count = 0;
    return t;
}

std::string StartOtherExam(const StageTable& table, std::string& protocol, StageLabels& labels) {
    if (table.count > 0) return std::string(labels.Get(0));
    protocol.clear();
    labels.Clear();
    return {};
}

}  // namespace zorv
