/*
 * Applies the exercise-results form's rules to an ExamResults record without any window.
 * OpenExerciseResults derives the layout from the exam header. Outside review mode, and when the
 * memo finds the data-point bytes changed, it proposes values from the live stage label and from
 * the graph data points, whose ST texts come from snapshot headers fetched through a
 * SnapshotHeaderReader. It then builds the entries to show with EntriesToShow, which also
 * refreshes VelMaxNum and IncMaxNum. StoreExerciseResults runs the reverse path: it checks the
 * speed first, then writes entries, pre-evaluation groups and scores back. Tables of pointers to
 * members let tools set entries and print stored fields by their record names.
 */
#include "analysis/exercise_results.h"

#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "analysis/field_format.h"
#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "exam/snapshot_record.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

constexpr int kTextFemale = 116;
constexpr int kTextCycle = 209;
constexpr int kTextHealthy = 211;
constexpr int kTextCardiac = 212;
constexpr int kTextRecovery = 293;
constexpr int kTextPreExercise = 294;
constexpr int kTextFileOpenError = 291;
constexpr double kKmhToMph = 0.6213688756330196;

template <std::size_t N>
double FieldNumber(const char (&field)[N]) {
    // Reads the field's bytes, as far as FieldBytes takes them, as a number with LenientToDouble
    // rather than failing on odd text.
    return LenientToDouble(FieldBytes(field));
}

// A text typed or proposed for a record field: cp1252 bytes, cut to the field.
template <std::size_t N>
void Store(char (&field)[N], const QString& text) {
    SetFieldBytes(field, Cp1252Encode(text).toStdString());
}

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The first four characters, or three when the fourth is not a digit
// ("1.7M" -> "1.7", "10.5" stays).
QString SpeedCut(const QString& text) {
    // A label shorter than four characters comes back whole; "2.5MPH-12.0%" gives "2.5M" here and
    // "2.5" after the check below.
    QString s = text.left(4);
    if (s.size() == 4 && !IsDigit(s.at(3))) s.truncate(3);
    return s;
}

// A prefix match, so any protocol name starting with these bytes also gets the fixed
// pre-evaluation label.
bool FixedPreEvaluation(const ExamHeader& h) {
    const std::string_view p = FieldBytes(h.Protocolo);
    return p.starts_with("Astrand") || p.starts_with("_Balke");
}

QString Trimmed(std::string_view bytes) { return Cp1252Decode(bytes).trimmed(); }

// "TMP\EXM.nnn", as the messages name it, and its file in the working set.
QString SnapshotName(int n) { return QStringLiteral("TMP\\EXM.%1").arg(n, 3, 10, QLatin1Char('0')); }
// The snapshot number is zero-padded to three digits, so 7 becomes ".../EXM.007".
QString SnapshotPath(const QString& workingSetHost, int n) {
    return workingSetHost + QStringLiteral("/EXM.%1").arg(n, 3, 10, QLatin1Char('0'));
}

}  // namespace

ExerciseResultsLayout ResultsLayoutFor(const ExamHeader& h, const UiTextTable& texts, bool speedKmh) {
    ExerciseResultsLayout l;
    // The cycle test compares the stored ergometer text with UiText kTextCycle, so a differently
    // worded ergometer falls to the treadmill branches.
    l.cycle = FieldText(h.Ergometro) == texts.Text(kTextCycle);
    // Anything not a cycle ergometer is the treadmill (UiText 208).
    l.bruce = !l.cycle && FieldBytes(h.Protocolo) == "Bruce";
    l.speedAndGrade = !l.cycle && !l.bruce;
    l.kmh = speedKmh;
    l.preEvaluationFixed = FixedPreEvaluation(h);
    l.female = FieldText(h.Sexo) == texts.Text(kTextFemale);
    return l;
}

// ---- ST of a data point ----------------------------------------------------------

int StLeadOf(const SnapshotRecord& s, bool threeLeadMode) {
    // Only the two 3-lead snapshot kinds, Quick3 and Long3, qualify for the first lead.
    const bool threeLeadSnapshot = s.Tipo == static_cast<std::int16_t>(SnapshotKind::Quick3) ||
                                   s.Tipo == static_cast<std::int16_t>(SnapshotKind::Long3);
    // Parsed as (threeLeadMode && threeLeadSnapshot) ? 0 : 12, so a 3-lead snapshot outside 3-lead
    // mode still reads index 12.
    return threeLeadMode && threeLeadSnapshot ? 0 : 12;
}

PointSt StOfSnapshot(const SnapshotRecord& s, bool threeLeadMode) {
    const int lead = StLeadOf(s, threeLeadMode);
    PointSt st;
    // "%5.1f" in the 6-byte ST fields; a value beyond +-99.9 mm loses its
    // decimal rather than run past the field.
    st.value = QString::fromStdString(FitNumber(s.Valor1[lead] * 0.1, NumberFormat{false, 5, 1}, 6));
    // The lead name is cut to four bytes before decoding, so a multibyte-looking name cannot
    // exceed four characters.
    st.lead = Cp1252Decode(FieldBytes(s.Display.NomesDeriv[lead]).substr(0, 4));
    return st;
}

SnapshotHeaderReader WorkingSetSnapshotReader(const QString& workingSetHost, ErrorDisplay& errors,
                                              const UiTextTable& texts) {
    // Shared by every copy of the returned std::function, so copies also report each snapshot only
    // once.
    auto said = std::make_shared<std::set<int>>();
    // errors and texts are captured by reference and must outlive the reader; the host path is
    // copied.
    return [workingSetHost, &errors, &texts, said](int n, SnapshotRecord& header) {
        // A number outside 0-999 is never opened; it is reported like an unreadable file.
        if (n >= 0 && n <= 999 &&
            ReadSnapshotHeader(ResolveCaseInsensitive(SnapshotPath(workingSetHost, n)), header))
            return true;
        // The snapshot-file error: the message and the file name cut to 16.
        if (said->insert(n).second)
            errors.ShowErrorMessage(texts.Text(kTextFileOpenError) + SnapshotName(n).left(16));
        return false;
    };
}

// ---- proposals -------------------------------------------------------------------

void ProposeFromExerciseEnd(ExamResults& r, const ExerciseResultsLayout& layout, const LiveExerciseValues& live) {
    if (layout.cycle) {
        // "%3d WATTS": the load of its first three characters, without the padding.
        Store(r.CargaMax, live.stageLabel.left(3).trimmed());
    } else if (layout.speedAndGrade) {
        Store(r.VelMax, SpeedCut(live.stageLabel));
        const qsizetype mph = live.stageLabel.indexOf(QLatin1String("MPH-"));
        // In "2.5MPH-12.0%" the marker starts at 3, so the grade is mid(7, 4), "12.0"; without the
        // marker the grade is left as it was.
        if (mph >= 0) Store(r.IncMax, live.stageLabel.mid(mph + 4, 4));
    } else if (layout.bruce) {
        char buf[16];
        // Precision 2 on %d pads with zeros, so 5 minutes becomes "05".
        std::snprintf(buf, sizeof buf, "%-.02d", live.minutes);
        SetFieldBytes(r.Durmin, buf);
        std::snprintf(buf, sizeof buf, "%-.02d", live.seconds);
        SetFieldBytes(r.Durseg, buf);
    }
}

void ProposeFromDataPoints(ExamResults& r, const UiTextTable& texts, bool threeLeadMode,
                           const SnapshotHeaderReader& readSnapshot) {
    // All ST texts and leads are emptied first, so a step whose snapshot cannot be read leaves
    // them blank, not stale.
    for (char* f : {r.STPre, r.STEsf, r.STApos}) SetFieldBytes(f, 6, {});
    for (char* f : {r.STPreDeriv, r.STEsfDeriv, r.STAposDeriv}) SetFieldBytes(f, 5, {});
    // A recovery minute without its ST would be a stale minute of an earlier proposal.
    SetFieldBytes(r.STTempo, {});
    // NumGraf is read as a signed count; zero or a negative value means no data points.
    const int count = r.NumGraf;
    if (count <= 0) {
        for (char* f : {r.FreqMax, r.PSPre, r.PSmaxEsf}) SetFieldBytes(f, 4, "000");
        return;
    }
    const QString pre = texts.Text(kTextPreExercise);
    const QString recovery = texts.Text(kTextRecovery);
    // The ST of point i; nullopt when its snapshot could not be read.
    auto stOf = [&](int i) -> std::optional<PointSt> {
        const int n = r.GrafECG[i];
        // A negative snapshot number means the point has no linked snapshot: the ST is "0.0" with
        // no lead, and nothing is read.
        if (n < 0) return PointSt{QStringLiteral("0.0"), QString()};
        auto snapshot = std::make_unique<SnapshotRecord>();
        // A missing reader counts as a failed read, so the caller keeps the previously stored ST
        // texts for that step.
        if (!readSnapshot || !readSnapshot(n, *snapshot)) return std::nullopt;
        return StOfSnapshot(*snapshot, threeLeadMode);
    };
    // Only point 0 is taken as the pre-exercise point; a pre-exercise label elsewhere is merely
    // skipped in the loop.
    if (FieldText(r.GrafFase[0]) == pre) {
        SetFieldBytes(r.PSPre, FieldBytes(r.GrafPS[0]));
        if (const auto st = stOf(0)) {
            Store(r.STPre, st->value);
            Store(r.STPreDeriv, st->lead);
        }
    }
    // Points beyond kPrimaryDataPoints are never proposed from, even when NumGraf counts them.
    for (int i = 0; i < count && i < kPrimaryDataPoints; ++i) {
        const QString phase = FieldText(r.GrafFase[i]);
        if (phase == pre) continue;
        if (phase == recovery) {
            const auto st = stOf(i);
            // Magnitudes are compared, so -1.5 beats an earlier 1.2; the comparison is strict, so
            // a tie keeps the earlier recovery point.
            if (st && std::fabs(LenientToDouble(Cp1252Encode(st->value).toStdString())) >
                          std::fabs(FieldNumber(r.STApos))) {
                Store(r.STApos, st->value);
                SetFieldBytes(r.STTempo, FieldBytes(r.GrafMin[i]));
                Store(r.STAposDeriv, st->lead);
            }
            continue;
        }
        // An exercise point: the last one wins. The rate is stored "%3d";
        // the entry takes digits, so its blanks are dropped.
        Store(r.FreqMax, Trimmed(FieldBytes(r.GrafFC[i])));
        Store(r.PSmaxEsf, Trimmed(FieldBytes(r.GrafPS[i])));
        SetFieldBytes(r.Durmin, FieldBytes(r.GrafMin[i]));
        SetFieldBytes(r.Durseg, FieldBytes(r.GrafSeg[i]));
        if (const auto st = stOf(i)) {
            Store(r.STEsf, st->value);
            Store(r.STEsfDeriv, st->lead);
        }
    }
}

// The bytes the memo compares: NumGraf, the contiguous span from GrafFase up to STPre, GrafECG,
// GrafAlterado and everything from GrafFase2 to the record's end. This relies on the field order
// in ExamResults.
QByteArray DataPointBytes(const ExamResults& r) {
    const char* base = reinterpret_cast<const char*>(&r);
    QByteArray b;
    b.append(reinterpret_cast<const char*>(&r.NumGraf), sizeof r.NumGraf);
    // Labels, times, rates and pressures of points 0-31, their snapshots,
    // edit marks, and the extra arrays of points 32-39.
    b.append(base + offsetof(ExamResults, GrafFase), offsetof(ExamResults, STPre) - offsetof(ExamResults, GrafFase));
    b.append(reinterpret_cast<const char*>(r.GrafECG), sizeof r.GrafECG);
    b.append(reinterpret_cast<const char*>(r.GrafAlterado), sizeof r.GrafAlterado);
    b.append(base + offsetof(ExamResults, GrafFase2), sizeof(ExamResults) - offsetof(ExamResults, GrafFase2));
    return b;
}

// Due when nothing has been remembered yet or any compared byte differs from the snapshot taken by
// Made.
bool ResultsProposalMemo::Due(const ExamResults& r) const { return !points_ || *points_ != DataPointBytes(r); }
void ResultsProposalMemo::Made(const ExamResults& r) { points_ = DataPointBytes(r); }

// ---- the entries -----------------------------------------------------------------

QString KmhEntryForMph(double mph, double grade) {
    char label[48];
    // The speed is formatted as the stage labels are, wider above 9.9 MPH, so StageLabelToKmh sees
    // the same text a live label would give.
    std::snprintf(label, sizeof label, mph > 9.9 ? "%4.1fMPH-%4.1f%%" : "%3.1fMPH-%4.1f%%", mph, grade);
    return SpeedCut(StageLabelToKmh(QString::fromLatin1(label)));
}

ExerciseResultsEntries EntriesToShow(ExamResults& r, const ExerciseResultsLayout& layout, const UiTextTable& texts) {
    ExerciseResultsEntries e;
    if (layout.cycle) {
        e.CargaMax = FieldText(r.CargaMax);
    } else if (layout.speedAndGrade) {
        // Refreshes the numeric copies from the texts on every showing, so the record is changed
        // even before OK.
        r.VelMaxNum = static_cast<float>(FieldNumber(r.VelMax));
        r.IncMaxNum = static_cast<float>(FieldNumber(r.IncMax));
        // In km/h the stored MPH is converted for display; StoreExerciseResults compares against
        // this same text to notice an untouched speed.
        e.VelMax = layout.kmh ? KmhEntryForMph(r.VelMaxNum, r.IncMaxNum) : FieldText(r.VelMax);
        e.IncMax = FieldText(r.IncMax);
    } else {
        e.Durmin = FieldText(r.Durmin);
        e.Durseg = FieldText(r.Durseg);
    }
    e.Preavaliacao = FieldText(r.Preavaliacao);
    if (!layout.preEvaluationFixed)
        e.Preavaliacao = PreEvaluationItems(texts).at(PreEvaluationIndex(e.Preavaliacao, texts));
    e.FreqMax = FieldText(r.FreqMax);
    e.PSPre = FieldText(r.PSPre);
    e.PSmaxEsf = FieldText(r.PSmaxEsf);
    e.STEsf = FieldText(r.STEsf);
    e.Angina = r.Angina;
    e.HICCDig = r.HICCDig;
    e.HistDor = r.HistDor;
    e.Diabetes = r.Diabetes;
    e.Hipercol = r.Hipercol;
    e.Fumo = r.Fumo;
    e.Estrogeno = r.Estrogeno;
    return e;
}

QStringList PreEvaluationItems(const UiTextTable& texts) {
    return {texts.Text(kTextHealthy), texts.Text(kTextCardiac)};
}

int PreEvaluationIndex(const QString& stored, const UiTextTable& texts) {
    const int i = static_cast<int>(PreEvaluationItems(texts).indexOf(stored));
    // indexOf gives -1 for an unknown text; that is mapped to the first item.
    return i < 0 ? 0 : i;
}

ResultsRefusal StoreExerciseResults(const ExerciseResultsEntries& e, const ExerciseResultsLayout& layout,
                                    ExamResults& r, const UiTextTable& texts) {
    // The speed is checked before anything is stored: a refused OK leaves
    // the record as it was.
    float speedMph = 0;
    // Holds the MPH text that will be stored, chosen below before anything is written.
    QString speedText;
    if (layout.speedAndGrade) {
        const double typed = LenientToDouble(Cp1252Encode(e.VelMax).toStdString());
        const double storedMph = FieldNumber(r.VelMax);
        // When the km/h entry still equals what EntriesToShow would display, the stored MPH text
        // and value are kept unchanged.
        if (layout.kmh && storedMph != 0 && e.VelMax == KmhEntryForMph(storedMph, FieldNumber(r.IncMax))) {
            // The speed shown and left as it was: the stored MPH stays, not
            // its km/h text converted back a little off.
            speedMph = static_cast<float>(storedMph);
            speedText = FieldText(r.VelMax);
        } else if (layout.kmh) {
            // Typed km/h is converted: 10 gives 6.21 MPH, stored "6.2"; 20 gives 12.43, stored
            // "12.4" with the wider format.
            speedMph = static_cast<float>(typed * kKmhToMph);
            char buf[32];
            std::snprintf(buf, sizeof buf, speedMph > 9.9f ? "%4.1f" : "%3.1f", static_cast<double>(speedMph));
            speedText = QString::fromLatin1(buf);
        } else {
            speedMph = static_cast<float>(typed);
            speedText = e.VelMax;
        }
        // Returned before any store, so a refused OK leaves every field, including the groups,
        // untouched.
        if (speedMph == 0) return {538, QStringLiteral("VelMax")};
    }
    if (!layout.preEvaluationFixed) {
        Store(r.Preavaliacao, e.Preavaliacao);
        // Any pre-evaluation other than the healthy text sets both groups to 1 and 2, whatever the
        // sex.
        if (e.Preavaliacao != texts.Text(kTextHealthy)) {
            r.GrupoVO2 = 1;
            r.GrupoDC = 2;
        } else if (layout.female) {
            r.GrupoVO2 = 4;
            r.GrupoDC = 3;
        } else {
            r.GrupoDC = 1;  // a man's VO2 group stays as his activity class set it
        }
    }
    if (layout.cycle) {
        Store(r.CargaMax, e.CargaMax);
    } else if (layout.speedAndGrade) {
        Store(r.VelMax, speedText);
        // VelMaxNum takes the unrounded MPH, which may carry more decimals than the stored text.
        r.VelMaxNum = speedMph;
        Store(r.IncMax, e.IncMax);
        // The grade number is parsed from the typed text, not from the stored field, which Store
        // may cut.
        r.IncMaxNum = static_cast<float>(LenientToDouble(Cp1252Encode(e.IncMax).toStdString()));
    } else {
        Store(r.Durmin, e.Durmin);
        Store(r.Durseg, e.Durseg);
    }
    // The calculations take the duration from Durmin and Durseg.
    Store(r.FreqMax, e.FreqMax);
    Store(r.PSPre, e.PSPre);
    Store(r.PSmaxEsf, e.PSmaxEsf);
    Store(r.STEsf, e.STEsf);
    r.Angina = static_cast<std::int16_t>(e.Angina);
    r.HICCDig = static_cast<std::int16_t>(e.HICCDig);
    r.HistDor = static_cast<std::int16_t>(e.HistDor);
    r.Diabetes = static_cast<std::int16_t>(e.Diabetes);
    r.Hipercol = static_cast<std::int16_t>(e.Hipercol);
    r.Fumo = static_cast<std::int16_t>(e.Fumo);
    // A man's stored estrogen answer is left as it was.
    if (layout.female) r.Estrogeno = static_cast<std::int16_t>(e.Estrogeno);
    return {};
}

// ---- opening and names -----------------------------------------------------------

ExerciseResultsEntries OpenExerciseResults(const ExamHeader& h, ExamResults& r, const ExerciseResultsOpening& o,
                                           const UiTextTable& texts, ExerciseResultsLayout* layoutOut) {
    const ExerciseResultsLayout layout = ResultsLayoutFor(h, texts, o.speedKmh);
    if (layoutOut) *layoutOut = layout;
    // Review mode never proposes; the record is only shown.
    if (o.mode != kResultsReview) {
        // The live exam is this run's only in set-up mode 0: completing an
        // archived exam keeps its stored load, speed, grade and duration.
        // Both proposals are made once per run (again only when the data
        // points change): the way back from the calculations shows what was
        // stored, with the operator's corrections, not the live values again.
        if (!o.memo || o.memo->Due(r)) {
            // Live stage values feed only a new exam, and only when supplied; the data points
            // propose in both other non-review modes.
            if (o.mode == kResultsNew && o.live) ProposeFromExerciseEnd(r, layout, *o.live);
            ProposeFromDataPoints(r, texts, o.threeLeadMode, o.readSnapshot);
            if (o.memo) o.memo->Made(r);
        }
    }
    // The entries reflect any proposals just written into r.
    return EntriesToShow(r, layout, texts);
}

namespace {

struct TextEntry {
    const char* name;
    // Pointer to the QString member, applied with .* in SetExerciseEntry.
    QString ExerciseResultsEntries::*member;
};
// Shared by ExerciseEntryNames and SetExerciseEntry, so an entry added here is both listed and
// settable.
constexpr TextEntry kTextEntries[] = {
    {"CargaMax", &ExerciseResultsEntries::CargaMax}, {"VelMax", &ExerciseResultsEntries::VelMax},
    {"IncMax", &ExerciseResultsEntries::IncMax},     {"Durmin", &ExerciseResultsEntries::Durmin},
    {"Durseg", &ExerciseResultsEntries::Durseg},     {"Preavaliacao", &ExerciseResultsEntries::Preavaliacao},
    {"FreqMax", &ExerciseResultsEntries::FreqMax},   {"PSPre", &ExerciseResultsEntries::PSPre},
    {"PSmaxEsf", &ExerciseResultsEntries::PSmaxEsf}, {"STEsf", &ExerciseResultsEntries::STEsf},
};
struct IndexEntry {
    const char* name;
    int ExerciseResultsEntries::*member;
};
// Score entries hold integers; SetExerciseEntry accepts only -1 to 2 for them.
constexpr IndexEntry kIndexEntries[] = {
    {"Angina", &ExerciseResultsEntries::Angina},       {"HICCDig", &ExerciseResultsEntries::HICCDig},
    {"HistDor", &ExerciseResultsEntries::HistDor},     {"Diabetes", &ExerciseResultsEntries::Diabetes},
    {"Hipercol", &ExerciseResultsEntries::Hipercol},   {"Fumo", &ExerciseResultsEntries::Fumo},
    {"Estrogeno", &ExerciseResultsEntries::Estrogeno},
};

}  // namespace

const std::vector<const char*>& ExerciseEntryNames() {
    // Built once on the first call, text entries first and then score entries, in table order.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const TextEntry& t : kTextEntries) v.push_back(t.name);
        for (const IndexEntry& i : kIndexEntries) v.push_back(i.name);
        return v;
    }();
    return names;
}

bool SetExerciseEntry(ExerciseResultsEntries& e, const QString& name, const QString& value) {
    for (const TextEntry& t : kTextEntries)
        if (name == QLatin1String(t.name)) {
            // A text entry takes the value as given, without trimming or length checks.
            e.*(t.member) = value;
            return true;
        }
    for (const IndexEntry& i : kIndexEntries)
        if (name == QLatin1String(i.name)) {
            bool ok = false;
            const int v = value.trimmed().toInt(&ok);
            // A non-number or a value outside -1 to 2 is refused and the entry keeps its old
            // value.
            if (!ok || v < -1 || v > 2) return false;
            e.*(i.member) = v;
            return true;
        }
    return false;
}

const std::vector<const char*>& ExerciseResultsFieldNames() {
    // The order in which results tools print the fields.
    static const std::vector<const char*> names = {
        "FreqMax",  "PSPre",      "PSmaxEsf", "Durmin",      "Durseg",  "VelMax",      "IncMax",
        "VelMaxNum", "IncMaxNum", "CargaMax", "STPre",       "STPreDeriv", "STEsf",    "STEsfDeriv",
        "STApos",   "STAposDeriv", "STTempo", "Preavaliacao", "GrupoVO2", "GrupoDC",   "Angina",
        "HICCDig",  "HistDor",    "Diabetes", "Hipercol",    "Fumo",    "Estrogeno"};
    return names;
}

QString ExerciseResultsFieldText(const ExamResults& r, const char* name) {
    const std::string_view n(name);
    // "%g" drops trailing zeros, so 2.5 prints "2.5" and 12.0 prints "12".
    auto number = [](double v) { return QString::asprintf("%g", v); };
    if (n == "FreqMax") return FieldText(r.FreqMax);
    if (n == "PSPre") return FieldText(r.PSPre);
    if (n == "PSmaxEsf") return FieldText(r.PSmaxEsf);
    if (n == "Durmin") return FieldText(r.Durmin);
    if (n == "Durseg") return FieldText(r.Durseg);
    if (n == "VelMax") return FieldText(r.VelMax);
    if (n == "IncMax") return FieldText(r.IncMax);
    if (n == "VelMaxNum") return number(r.VelMaxNum);
    if (n == "IncMaxNum") return number(r.IncMaxNum);
    if (n == "CargaMax") return FieldText(r.CargaMax);
    if (n == "STPre") return FieldText(r.STPre);
    if (n == "STPreDeriv") return FieldText(r.STPreDeriv);
    if (n == "STEsf") return FieldText(r.STEsf);
    if (n == "STEsfDeriv") return FieldText(r.STEsfDeriv);
    if (n == "STApos") return FieldText(r.STApos);
    if (n == "STAposDeriv") return FieldText(r.STAposDeriv);
    if (n == "STTempo") return FieldText(r.STTempo);
    if (n == "Preavaliacao") return FieldText(r.Preavaliacao);
    if (n == "GrupoVO2") return QString::number(r.GrupoVO2);
    if (n == "GrupoDC") return QString::number(r.GrupoDC);
    if (n == "Angina") return QString::number(r.Angina);
    if (n == "HICCDig") return QString::number(r.HICCDig);
    if (n == "HistDor") return QString::number(r.HistDor);
    if (n == "Diabetes") return QString::number(r.Diabetes);
    if (n == "Hipercol") return QString::number(r.Hipercol);
    if (n == "Fumo") return QString::number(r.Fumo);
    if (n == "Estrogeno") return QString::number(r.Estrogeno);
    // An unknown name gives an empty string, indistinguishable from an empty stored field.
    return {};
}

}  // namespace zorv
