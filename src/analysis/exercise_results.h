#pragma once
// The rules of the exercise-test results form without its window: which
// entries the form shows for the ergometer and protocol, the values it
// proposes from the end of the exercise and from the exam's graph data
// points and ECG snapshots, the texts its entries show, and what its OK
// stores into ExamResults (or why it refuses to). The window and the
// headless runs (`exam run`, `zorv88-tool results exercise`) use the same
// functions.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;
struct SnapshotRecord;

// ---- layout ----------------------------------------------------------------------

struct ExerciseResultsLayout {
    bool cycle = false;             // load in watts; duration and grade hidden
    bool bruce = false;             // treadmill "Bruce": the test duration
    bool speedAndGrade = false;     // any other treadmill protocol: speed and grade
    bool kmh = false;               // the speed is shown and typed in km/h
    bool preEvaluationFixed = false;  // "Astrand"/"_Balke": shown as a label, not chosen
    bool female = false;            // the estrogen answer is asked
};
ExerciseResultsLayout ResultsLayoutFor(const ExamHeader& h, const UiTextTable& texts, bool speedKmh);

// ---- proposals -------------------------------------------------------------------

// The ST level of a data point's linked snapshot: "%5.1f" mm (shortened to
// its 6-byte field when it would not fit) and the 4-character name of the
// lead it was read in; "0.0" and no lead without a linked snapshot.
struct PointSt {
    QString value;
    QString lead;
};
// The lead the ST is read in: the 13th lead (12), or the first (0) for a
// 3-lead snapshot (kind 5 or 6) taken in the 3-lead operating mode.
int StLeadOf(const SnapshotRecord& snapshot, bool threeLeadMode);
PointSt StOfSnapshot(const SnapshotRecord& snapshot, bool threeLeadMode);

// Reads the header of snapshot n; false when it cannot be read (the reader
// says so itself).
using SnapshotHeaderReader = std::function<bool(int n, SnapshotRecord& header)>;
// The working set's TMP\EXM.nnn; an unreadable file shows UiText 291 and
// its name, once per snapshot and reader.
SnapshotHeaderReader WorkingSetSnapshotReader(const QString& workingSetHost, ErrorDisplay& errors,
                                              const UiTextTable& texts);

// The values of the running exam at the end of its exercise (set-up mode 0).
struct LiveExerciseValues {
    QString stageLabel;  // e.g. "2.5MPH-12.0%" or "150 WATTS"
    int minutes = 0, seconds = 0;
};
// Proposals from the end of the exercise: the cycle's load from the first
// three characters of the stage label; a treadmill's speed (first four
// characters, three when the fourth is not a digit) and grade (the four
// characters after "MPH-"); Bruce's duration from the exam clock.
void ProposeFromExerciseEnd(ExamResults& r, const ExerciseResultsLayout& layout, const LiveExerciseValues& live);

// Proposals from the data points 0-31: the ST texts emptied; with no point
// "000" for the peak rate and both pressures; the pre-exercise point's
// pressure and ST; the last exercise point's rate, pressure, time and ST;
// the recovery point of strictly the largest ST magnitude with its minute.
// An unreadable snapshot leaves the ST texts of that step as they were.
void ProposeFromDataPoints(ExamResults& r, const UiTextTable& texts, bool threeLeadMode,
                           const SnapshotHeaderReader& readSnapshot);

// Proposals are made once per exam run, and again only when the data
// points changed since; otherwise the form shows what is stored, so an
// operator's corrections survive a way back from the calculations.
class ResultsProposalMemo {
  public:
    bool Due(const ExamResults& r) const;
    void Made(const ExamResults& r);
    void Reset() { points_.reset(); }

  private:
    std::optional<QByteArray> points_;
};
QByteArray DataPointBytes(const ExamResults& r);

// ---- the entries -----------------------------------------------------------------

struct ExerciseResultsEntries {
    QString CargaMax, VelMax, IncMax, Durmin, Durseg;
    QString Preavaliacao;  // the chosen item (or the fixed label)
    QString FreqMax, PSPre, PSmaxEsf, STEsf;
    int Angina = -1, HICCDig = -1, HistDor = -1, Diabetes = -1, Hipercol = -1, Fumo = -1, Estrogeno = -1;
};

// Entry lengths: what the record fields hold.
inline constexpr int kLoadDigits = 3, kDurationDigits = 2, kRateDigits = 3, kPressureDigits = 3, kStChars = 5;
inline constexpr int kSpeedChars = 4, kGradeChars = 4;

// The entries as the form shows them (sets VelMaxNum and IncMaxNum from
// the speed and grade texts of a treadmill exam, as the form's opening does).
// In km/h the speed is the stored MPH converted for display.
// The pre-evaluation shown is the combo's: the stored item, or "Sadio" when
// the record holds neither item (the fixed label shows the text as stored).
ExerciseResultsEntries EntriesToShow(ExamResults& r, const ExerciseResultsLayout& layout, const UiTextTable& texts);
// The pre-evaluation items (UiText 211, 212) and the one shown for a stored text.
QStringList PreEvaluationItems(const UiTextTable& texts);
int PreEvaluationIndex(const QString& stored, const UiTextTable& texts);

// The speed of the km/h entry for a speed in MPH: the stage-label text of
// the speed converted as the stage labels are, cut to four characters (three
// when the fourth is not a digit).
QString KmhEntryForMph(double mph, double grade);

// What OK stores, or why it does not.
struct ResultsRefusal {
    int text = 0;     // UiText shown (538), 0 when stored
    QString field;    // the entry to focus (record name)
};
// The form's OK: groups from the pre-evaluation (unless "Astrand"/"_Balke"),
// load, speed (km/h converted to MPH and rewritten "%4.1f" above 9.9, else
// "%3.1f") and grade or duration by layout, rate, pressures and peak ST,
// the score answers (estrogen for women only). A zero speed refuses with
// UiText 538 and stores nothing.
ResultsRefusal StoreExerciseResults(const ExerciseResultsEntries& e, const ExerciseResultsLayout& layout,
                                    ExamResults& r, const UiTextTable& texts);

// ---- the whole opening and OK, by field name -------------------------------------

enum ResultsMode : int { kResultsNew = 0, kResultsIncomplete = 1, kResultsReview = 2 };

struct ExerciseResultsOpening {
    int mode = kResultsNew;
    bool speedKmh = false;
    bool threeLeadMode = false;
    std::optional<LiveExerciseValues> live;  // used in mode 0 only
    // The data points propose when the memo says they are due (always
    // without a memo); the memo then remembers them.
    ResultsProposalMemo* memo = nullptr;
    SnapshotHeaderReader readSnapshot;
};
// The opening: layout, the proposals outside review mode, and the entries.
ExerciseResultsEntries OpenExerciseResults(const ExamHeader& h, ExamResults& r, const ExerciseResultsOpening& o,
                                           const UiTextTable& texts, ExerciseResultsLayout* layout = nullptr);

// The record names of the form's entries ("CargaMax", "VelMax", …, "Estrogeno").
const std::vector<const char*>& ExerciseEntryNames();
// Sets an entry by record name (scores by index, -1 = unanswered); false
// for an unknown name or an index that is not a number.
bool SetExerciseEntry(ExerciseResultsEntries& e, const QString& name, const QString& value);

// The names the results tools print, in order, and the stored text of each
// (indices as numbers, VelMaxNum/IncMaxNum as "%g").
const std::vector<const char*>& ExerciseResultsFieldNames();
QString ExerciseResultsFieldText(const ExamResults& r, const char* name);

}  // namespace zorv
