#include "protocols/stage_table.h"

#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv {

void StageLabels::Set(int i, std::string_view bytes) {
    if (i < 0 || i >= kStageSlots) return;
    SetFieldBytes(slot[i], bytes);
}

std::string_view StageLabels::Get(int i) const {
    if (i < 0 || i >= kStageSlots) return {};
    return FieldBytes(slot[i]);
}

QString StageLabels::Text(int i) const { return Cp1252Decode(Get(i)); }

int StageTable::DurationOfStage(int k) const {
    if (count <= 0 || k < 0 || k >= count) return 0;
    return durationSlot[static_cast<std::size_t>((k + 1) % count)];
}

int StageTable::DurationAtNextStage(int nextStage) const {
    if (nextStage < 0 || nextStage >= kStageSlots) return 0;
    return durationSlot[static_cast<std::size_t>(nextStage)];
}

void StageTable::SetDuration(int k, int duration) {
    if (count <= 0 || k < 0 || k >= count) return;
    durationSlot[static_cast<std::size_t>((k + 1) % count)] = duration;
}

bool StageTable::StageEnded(int k, int stageSeconds) const {
    const int d = DurationOfStage(k);
    if (unit == DurationUnit::Minutes) return stageSeconds / 60 >= d;
    // Half minutes: seconds / 30 + minutes × 2, whole seconds truncated.
    return (stageSeconds % 60) / 30 + (stageSeconds / 60) * 2 >= d;
}

}  // namespace zorv
