#pragma once
// Where the next register goes on paper: quarter-sheet registers (quick
// 3-lead, four to a sheet), half-sheet registers (long 3-lead, two to a
// sheet) and full-page items share one sheet state. The state lives across a
// whole print job and across single-page prints made during an exam, so any
// print first learns whether a partial sheet is pending.
//
// Pure logic: it says what to do; the caller draws and starts pages.

namespace zorv::report {

enum class Placement { Full, Quarter, Half, Strip };

struct SheetDecision {
    bool newSheet = false;       // start a new sheet (after ending any open one)
    int slot = 0;                // quarter 0-3, half 0-1, strip 0-4
    bool sheetComplete = false;  // the sheet is full after this item
};

class SheetState {
  public:
    // Decides where an item of `placement` taken in exam phase `phase` goes
    // and moves the state on. A full-page item always starts a sheet of its
    // own and leaves nothing open.
    SheetDecision Place(Placement placement, int phase);
    // A pending partial sheet (quarter or half/strip), if any, is ended:
    // the next item starts on a new sheet.
    void ClosePartial();
    bool PartialOpen() const { return quarters_ > 0 || halfUnits_ > 0; }
    int Quarters() const { return quarters_; }
    int HalfUnits() const { return halfUnits_; }  // 0, or 3 after a half register, or strip count

  private:
    int quarters_ = 0;    // quarter registers on the open sheet (0 = none open)
    int halfUnits_ = 0;   // half-sheet state: 3 per half register, 1 per strip
    int phase_ = -1;      // phase of the registers on the open partial sheet
};

}  // namespace zorv::report
