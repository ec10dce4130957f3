#pragma once
// The rules of the three protocol editors, without widgets: the choice
// lists, rows <-> records, and the library's select / save / delete.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "protocols/protocol_files.h"

namespace zorv {

// Speed list of the treadmill editor: index k is the stored speed k + 15
// (0.1 MPH). 85 entries (1.5-9.9 MPH); 135 for models above 4; 172 for model 6.
QStringList TreadmillSpeedList(int treadmillModel, bool kmh);
QStringList GradeList();     // "00.0" … "26.0", index = stored value (0.5 %)
QStringList DurationList();  // "0.5" … "9.5", stored value = index + 1

// An editor's rows as list selections (-1: none) and texts.
struct TreadmillRows {
    QString name;  // after "PROG_"
    std::array<int, 15> speed{}, grade{}, duration{};
};
struct CycleRows {
    QString name;  // after "PROB_"
    std::array<QString, 15> load;
    std::array<int, 15> duration{};
};
struct OtherExamRows {
    QString title;
    std::array<QString, 15> text;
    std::array<int, 15> duration{};
};

// `nameFromOffset5`: library records show the name from offset 5.
TreadmillRows RowsOf(const ProgrammedProtocol& p, int speedEntries);
// The rows of a programmed record beyond the choice lists of the model in
// use: a stored speed above the speed list's last entry (a record written
// for a faster treadmill) or a grade above 26.0 %. The editor shows them
// without a selection and refuses OK until they are chosen again.
std::array<bool, 15> RowsBeyondLists(const ProgrammedProtocol& p, int speedEntries);
// Name "PROG_" + name; an empty row is stored as speed 14, grade -1, duration 0.
void StoreRows(const TreadmillRows& rows, ProgrammedProtocol& p);
CycleRows RowsOf(const ProgrammedCycleProtocol& p);
// Loads: the digits of the field read as a number (empty: 0 W).
void StoreRows(const CycleRows& rows, ProgrammedCycleProtocol& p);
OtherExamRows RowsOf(const OtherExamProtocol& p);
void StoreRows(const OtherExamRows& rows, OtherExamProtocol& p);

// The library part shared by the three editors (window thread).
class LibraryEditing {
  public:
    LibraryEditing(ProtocolLibrary library, ErrorDisplay& errors, const UiTextTable& texts);

    const QStringList& Entries() const { return entries_; }
    const QString& Loaded() const { return loaded_; }
    void Reload() { entries_ = library_.List(); }
    void ForgetLoaded() { loaded_.clear(); }

    // Selecting an entry: when it differs from the one loaded last, its
    // record is read into `work` (left as it was when the file cannot be
    // read). True when `work` changed.
    bool Select(const QString& ident, void* work);

    enum class SaveOutcome { Refused, NoIdentifier, Written, Failed };
    // "Salvar": a refused identifier shows UiText 374 and nothing else
    // happens; otherwise `takeRows` puts the rows into the work record and
    // returns it; with an identifier the record is written (UiText 375 on
    // failure), a new file joins the list and becomes the loaded one.
    SaveOutcome Save(const QString& ident, const std::function<const void*()>& takeRows);
    // "Apagar": no selection shows UiText 373; otherwise the file is deleted
    // and the entry leaves the list (it stays while the file is still there).
    bool Delete(const QString& selected);

  private:
    ProtocolLibrary library_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    QStringList entries_;
    QString loaded_;
};

}  // namespace zorv
