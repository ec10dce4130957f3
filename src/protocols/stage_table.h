#pragma once
// The stage table of the running exam: 15 stage labels (StageLabels) and,
// per stage, the duration and the values sent to the ergometer. Shared by
// treadmill, cycle and other-exam protocols.

#include <QString>
#include <array>
#include <cstdint>
#include <string_view>

namespace zorv {

inline constexpr int kStageSlots = 15;
inline constexpr int kStageLabelBytes = 14;  // 13 characters and NUL

// The 15 stage labels of the running exam, 14 bytes each (cp1252, NUL-terminated).
struct StageLabels {
    char slot[kStageSlots][kStageLabelBytes] = {};

    void Clear() { *this = StageLabels{}; }
    // Sets slot i (0-based) to at most 13 bytes of text; out-of-range i is ignored.
    void Set(int i, std::string_view bytes);
    std::string_view Get(int i) const;  // "" for an out-of-range i
    QString Text(int i) const;
};

// How a stage's duration is counted.
enum class DurationUnit { Minutes, HalfMinutes };

struct StageValues {
    char label[kStageLabelBytes] = {};
    std::uint16_t speedCode = 0;  // 1/15 km/h
    std::uint8_t gradeCode = 0;   // 0.5 %
    char speedDigits[5] = {};     // 0.1 MPH, four ASCII digits
    char gradeDigits[5] = {};     // 0.1 %, four ASCII digits
    // The speed and grade as the protocol states them (0.1 MPH, 0.1 %),
    // before any code or digit form: what the model's range is checked on.
    std::int16_t speedTenths = 0;
    std::int16_t gradeTenths = 0;
};

// A protocol's stages as the running exam reads them. durationSlot holds the
// duration of stage i at slot (i + 1) mod count, so that the exam looks a
// stage up by its `nextStage` value (k + 1, wrapped).
struct StageTable {
    int count = 0;  // 0: no stage table (free protocol)
    DurationUnit unit = DurationUnit::Minutes;
    std::array<StageValues, kStageSlots> stage{};
    std::array<int, kStageSlots> durationSlot{};

    // Duration of stage index k (0-based), looked up at nextStage = k + 1 mod count.
    int DurationOfStage(int k) const;
    // Duration at slot `nextStage` of the duration table.
    int DurationAtNextStage(int nextStage) const;
    // Puts the duration of stage k into its slot.
    void SetDuration(int k, int duration);
    // True when `stageSeconds` of stage time (whole seconds) reach the
    // duration of stage k: minutes for fixed tables, half minutes
    // (seconds / 30, truncated) for the others.
    bool StageEnded(int k, int stageSeconds) const;
};

}  // namespace zorv
