#include "protocols/treadmill_protocols.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/cp1252.h"

namespace zorv {
namespace {

// One fixed protocol: speeds and grades in tenths (MPH, %), durations in
// minutes, and the two digit texts that differ from the label.
struct FixedProtocol {
    const char* name;
    int count;
    int speedTenths[9];
    int gradeTenths[9];
    int minutes[9];
    struct DigitsOverride {
        int stage;  // 0-based, -1 for none
        const char* speedDigits;
        const char* gradeDigits;
    } override;
};

constexpr FixedProtocol kFixed[kFixedTreadmillCount] = {
    {"Bruce", 7, {17, 25, 34, 42, 50, 55, 60}, {100, 120, 140, 160, 180, 200, 220}, {3, 3, 3, 3, 3, 3, 3}, {-1, nullptr, nullptr}},
    {"Bruce modificado", 7, {17, 17, 25, 34, 42, 50, 55}, {0, 100, 120, 140, 160, 180, 200}, {3, 3, 3, 3, 3, 3, 3},
     {-1, nullptr, nullptr}},
    {"Ellestad", 7, {17, 30, 40, 50, 60, 70, 80}, {100, 100, 100, 100, 150, 150, 150}, {3, 2, 2, 3, 2, 2, 2},
     {-1, nullptr, nullptr}},
    {"Memorial Hospital", 7, {17, 30, 40, 50, 50, 60, 70}, {100, 100, 100, 100, 150, 150, 150}, {3, 2, 2, 2, 2, 2, 2},
     {-1, nullptr, nullptr}},
    // Stage 1 runs the belt at 1.5 MPH on digit-command treadmills, which take no less.
    {"Naughton", 7, {10, 20, 20, 20, 20, 20, 20}, {0, 0, 35, 70, 105, 140, 175}, {3, 3, 3, 3, 3, 3, 3}, {0, "0015", nullptr}},
    {"Kattus", 7, {15, 20, 25, 30, 35, 40, 40}, {100, 100, 100, 100, 100, 100, 140}, {3, 3, 3, 3, 3, 3, 3}, {-1, nullptr, nullptr}},
    {"Balke-Ware", 7, {34, 34, 34, 34, 34, 34, 34}, {20, 40, 60, 80, 100, 120, 140}, {2, 2, 2, 2, 2, 2, 2}, {-1, nullptr, nullptr}},
    // Stage 7 is sent as 22.0 % on digit-command treadmills, which take no more.
    {"Balke", 7, {15, 20, 20, 20, 20, 20, 20}, {0, 0, 50, 100, 150, 200, 250}, {2, 2, 2, 2, 2, 2, 2}, {6, nullptr, "0220"}},
    {"Est. Astrand", 7, {70, 70, 70, 70, 70, 70, 70}, {0, 25, 50, 75, 100, 125, 150}, {2, 2, 2, 2, 2, 2, 2}, {-1, nullptr, nullptr}},
    {"Servier", 9, {17, 17, 17, 25, 34, 42, 50, 55, 60}, {0, 50, 100, 120, 140, 160, 180, 200, 220}, {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {-1, nullptr, nullptr}},
};

// Speed codes of the fixed tables: MPH × 1.60935 × 15 rounded to the nearest.
int FixedSpeedCode(int tenths) { return static_cast<int>(std::lround(tenths * 0.1 * 1.60935 * 15.0)); }

void SetDigits(char (&out)[5], int value) {
    if (value < 0) value = 0;
    if (value > 9999) value = 9999;
    std::snprintf(out, sizeof out, "%04d", value);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

const char* const kFixedTreadmillNormalisationOrder[kFixedTreadmillCount] = {
    "Bruce modificado", "Bruce", "Ellestad", "Memorial Hospital", "Naughton",
    "Kattus", "Balke-Ware", "Balke", "Est. Astrand", "Servier"};

const char* ProtocolFamilyName(ProtocolFamily family) {
    switch (family) {
        case ProtocolFamily::FixedTreadmill: return "fixed";
        case ProtocolFamily::ProgrammedTreadmill: return "programmed";
        case ProtocolFamily::Ramp: return "ramp";
        case ProtocolFamily::Cycle: return "cycle";
        case ProtocolFamily::Free: return "free";
    }
    return "free";
}

ProtocolFamily ProtocolFamilyOf(std::string_view name) {
    for (const FixedProtocol& f : kFixed)
        if (name == f.name) return ProtocolFamily::FixedTreadmill;
    if (StartsWith(name, "PROG_")) return ProtocolFamily::ProgrammedTreadmill;
    if (StartsWith(name, "RAMPA")) return ProtocolFamily::Ramp;
    if (name == "Astrand" || name == "_Balke" || name == "Atleta Astrand" || StartsWith(name, "PROB_"))
        return ProtocolFamily::Cycle;
    return ProtocolFamily::Free;
}

int ProtocolStageCount(std::string_view name) {
    if (StartsWith(name, "PROG_") || StartsWith(name, "PROB_") || StartsWith(name, "RAMPA")) return 15;
    if (name == "Servier") return 9;
    return ProtocolFamilyOf(name) == ProtocolFamily::Free ? 0 : 7;
}

std::string StageLabelFor(double mph, double gradePercent) {
    char buf[64];
    std::snprintf(buf, sizeof buf, mph < 10.0 ? "%3.1fMPH-%04.1f%%" : "%4.1fMPH-%04.1f%%", mph, gradePercent);
    return buf;
}

std::optional<StageTable> FixedTreadmillTable(std::string_view name) {
    for (const FixedProtocol& f : kFixed) {
        if (name != f.name) continue;
        StageTable t;
        t.count = f.count;
        t.unit = DurationUnit::Minutes;
        for (int i = 0; i < f.count; ++i) {
            StageValues& s = t.stage[static_cast<std::size_t>(i)];
            SetFieldBytes(s.label, StageLabelFor(f.speedTenths[i] / 10.0, f.gradeTenths[i] / 10.0));
            s.speedCode = static_cast<std::uint16_t>(FixedSpeedCode(f.speedTenths[i]));
            s.gradeCode = static_cast<std::uint8_t>(f.gradeTenths[i] / 5);
            SetDigits(s.speedDigits, f.speedTenths[i]);
            SetDigits(s.gradeDigits, f.gradeTenths[i]);
            s.speedTenths = static_cast<std::int16_t>(f.speedTenths[i]);
            s.gradeTenths = static_cast<std::int16_t>(f.gradeTenths[i]);
            if (f.override.stage == i) {
                if (f.override.speedDigits) std::memcpy(s.speedDigits, f.override.speedDigits, 5);
                if (f.override.gradeDigits) std::memcpy(s.gradeDigits, f.override.gradeDigits, 5);
            }
            t.SetDuration(i, f.minutes[i]);
        }
        return t;
    }
    return std::nullopt;
}

ProgrammedProtocol DefaultProgrammedProtocol() {
    ProgrammedProtocol p{};
    SetFieldBytes(p.Nome, "PROG_sem_nome");
    for (int i = 0; i < 15; ++i) {
        p.Velocidade[i] = static_cast<std::int16_t>(20 + 5 * i);
        p.Inclinacao[i] = static_cast<std::int16_t>(2 + 2 * i);
        p.Duracao[i] = 2;
    }
    return p;
}

StageTable DeriveProgrammedTable(const ProgrammedProtocol& p) {
    StageTable t;
    t.count = 15;
    t.unit = DurationUnit::HalfMinutes;
    for (int i = 0; i < 15; ++i) {
        StageValues& s = t.stage[static_cast<std::size_t>(i)];
        const int speed = p.Velocidade[i];
        const int grade = p.Inclinacao[i];
        SetFieldBytes(s.label, StageLabelFor(speed / 10.0, grade / 2.0));
        // speed × 0.1 × 1.60935 × 15, truncated toward zero, in exact integers.
        long code = static_cast<long>(speed) * 2414025L / 1000000L;
        if (code > 450) code = 450;
        if (code < 0) code = 0;  // a damaged record never commands a negative speed
        s.speedCode = static_cast<std::uint16_t>(code);
        // A row left without a grade is stored as -1; it is sent as level.
        s.gradeCode = static_cast<std::uint8_t>(grade > 52 ? 52 : (grade < 0 ? 0 : grade));
        if (speed >= 100)
            std::memcpy(s.speedDigits, "0099", 5);
        else
            SetDigits(s.speedDigits, speed);
        SetDigits(s.gradeDigits, grade * 5);
        s.speedTenths = static_cast<std::int16_t>(speed);
        s.gradeTenths = static_cast<std::int16_t>(std::clamp(grade * 5, -32768, 32767));
        t.SetDuration(i, p.Duracao[i]);
    }
    return t;
}

QString StageLabelToKmh(const QString& label) {
    int speedChars = 0;
    if (label.mid(3, 3) == QLatin1String("MPH"))
        speedChars = 3;
    else if (label.mid(4, 3) == QLatin1String("MPH"))
        speedChars = 4;
    else
        return label;
    const double mph = LenientToDouble(label.left(speedChars).toLatin1().toStdString());
    double v = mph * 1.60935;
    const double n = std::trunc(v);
    if (v - n > 0.9)
        v = n + 1;
    else if (v - n < 0.1)
        v = n;
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 10.0 ? "%3.1fkm/h" : "%4.1fkm/h", v);
    const int dash = label.indexOf(QLatin1Char('-'), speedChars);
    return QString::fromLatin1(buf) + (dash >= 0 ? label.mid(dash) : QString());
}

ProtocolFamily NormaliseTreadmillProtocol(std::string& name, StageLabels& labels, const StageTable& programmed,
                                          const StageLabels* rampLabels) {
    labels.Clear();
    for (const char* fixed : kFixedTreadmillNormalisationOrder) {
        if (!StartsWith(name, fixed)) continue;
        name = fixed;
        const StageTable t = *FixedTreadmillTable(name);
        for (int i = 0; i < t.count; ++i) labels.Set(i, FieldBytes(t.stage[static_cast<std::size_t>(i)].label));
        return ProtocolFamily::FixedTreadmill;
    }
    if (StartsWith(name, "RAMPA")) {
        if (rampLabels) labels = *rampLabels;
        return ProtocolFamily::Ramp;
    }
    if (StartsWith(name, "PROG_")) {
        for (int i = 0; i < programmed.count && i < kStageSlots; ++i)
            labels.Set(i, FieldBytes(programmed.stage[static_cast<std::size_t>(i)].label));
        return ProtocolFamily::ProgrammedTreadmill;
    }
    return ProtocolFamilyOf(name);
}

}  // namespace zorv
