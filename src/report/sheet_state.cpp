#include "report/sheet_state.h"

namespace zorv::report {

void SheetState::ClosePartial() {
    quarters_ = 0;
    halfUnits_ = 0;
    phase_ = -1;
}

SheetDecision SheetState::Place(Placement placement, int phase) {
    SheetDecision d;
    switch (placement) {
        case Placement::Full:
            ClosePartial();
            d.newSheet = true;
            d.sheetComplete = true;
            return d;
        case Placement::Quarter:
            // Half registers or strips pending, or a change of phase, end the sheet.
            if (halfUnits_ > 0 || (quarters_ > 0 && phase != phase_)) ClosePartial();
            d.newSheet = quarters_ == 0;
            d.slot = quarters_;
            phase_ = phase;
            if (++quarters_ == 4) {
                d.sheetComplete = true;
                ClosePartial();
            }
            return d;
        case Placement::Half:
            if (quarters_ > 0 || (halfUnits_ > 0 && phase != phase_)) ClosePartial();
            if (halfUnits_ == 0) {
                d.newSheet = true;
                d.slot = 0;
                halfUnits_ = 3;
                phase_ = phase;
            } else {
                // Second half at state 3; the first half when only one or two
                // strips are on the sheet. Either way the sheet is complete.
                d.slot = halfUnits_ / 3;
                d.sheetComplete = true;
                ClosePartial();
            }
            return d;
        case Placement::Strip:
            if (quarters_ > 0) ClosePartial();
            d.newSheet = halfUnits_ == 0;
            d.slot = halfUnits_;
            phase_ = phase;
            if (++halfUnits_ == 5) {
                d.sheetComplete = true;
                ClosePartial();
            }
            return d;
    }
    return d;
}

}  // namespace zorv::report
