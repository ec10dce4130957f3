#pragma once
// What each ergometer model (TipoEsteira 0..8) can be commanded: the highest
// belt speed and grade of the treadmills, the load field of the cycle
// ergometers. The exam start refuses a treadmill protocol with a stage
// beyond the range of the model in use, the treadmill protocol editor
// refuses such rows, and the ergometer control clamps every value to the
// range before it is encoded (a one-byte speed field would otherwise wrap
// round to a low speed, or a high one).

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "protocols/stage_table.h"

namespace zorv {

class UiTextTable;

struct ErgometerRange {
    bool treadmill = false;     // takes a speed and a grade (models 0..6)
    bool digits = false;        // speed and grade as digits (models 1 and 3)
    bool cycle = false;         // takes a load (models 7 and 8)
    int maxSpeedTenthsMph = 0;  // 99, 149 (model 5) or 186 (model 6)
    int maxSpeedCode = 0;       // the same speed in 1/15 km/h: 239, 360, 450
    int maxGradeTenths = 260;   // 26.0 %
    int maxGradeCode = 52;      // the same in 0.5 %
    int maxLoadWatts = 999;     // three digits
};

// The range of a model; a model outside 0..8 takes nothing.
ErgometerRange ErgometerRangeOf(int model);

// True when a speed (0.1 MPH) and a grade (0.1 %) as a protocol states them
// are within the model's range. Values below 0 are within it (they are sent
// as 0: a row left without a grade is stored as -1).
bool StageWithinRange(const ErgometerRange& range, int speedTenthsMph, int gradeTenths);

// The first stage of a treadmill protocol's table beyond the range of
// `model`, or nullopt when every stage is within it (also for a cycle or a
// free protocol, and for a model that takes no treadmill values).
struct StageOutOfRange {
    int stage = 0;      // 1-based
    std::string label;  // the stage label (cp1252)
};
std::optional<StageOutOfRange> FirstStageOutOfRange(int model, std::string_view protocol, const StageTable& table);

// The refusal naming the stage, in the language of `texts`: "O estágio 3
// (12.0MPH-10.0%) do protocolo excede a faixa da esteira configurada:
// velocidade até 9.9 MPH (15.9 km/h), inclinação até 26.0%.".
QString StageOutOfRangeText(const UiTextTable& texts, int stage, const QString& label, int maxSpeedTenthsMph);
// "E" pressed on the last stage of a protocol: the stage is kept.
QString LastStageKeptText(const UiTextTable& texts);

}  // namespace zorv
