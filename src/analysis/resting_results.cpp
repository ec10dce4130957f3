/*
 * Converts between the fixed-width text fields of ExamHeader and ExamResults and the QString
 * entries of the resting-ECG form, and applies the form's rules. Reading goes through FieldText
 * and turns the conclusions' line breaks into LF. Storing encodes each entry as CP1252 through
 * Store, and writes the conclusions with CR LF between lines. The kEntries table ties each record
 * name to its member, so the by-name accessors and the name list share one order. The line and
 * length rules of the conclusions work on the LF form that Lines produces.
 */
#include "analysis/resting_results.h"

#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv {
namespace {

template <std::size_t N>
void Store(char (&field)[N], const QString& text) {
    // N is deduced from the field's array, so SetFieldBytes receives both the destination array
    // and the CP1252 bytes.
    SetFieldBytes(field, Cp1252Encode(text).toStdString());
}

// Only CR LF pairs become LF; a lone CR is left as it is. Text read from the record and text typed
// in the memo therefore compare and count alike.
QString Lines(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// An empty text counts as 0 lines, not 1. A trailing break counts as a further line, so "a\r\nb"
// and "a\n" both give 2.
int LineCount(const QString& text) {
    if (text.isEmpty()) return 0;
    return static_cast<int>(Lines(text).count(QLatin1Char('\n'))) + 1;
}

// The memo's text as stored: CR LF between lines.
QByteArray StoredBytes(const QString& text) {
    // The text is normalised first so that a CR LF already present is not turned into CR CR LF.
    QString t = Lines(text);
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return Cp1252Encode(t);
}

struct EntryRef {
    const char* name;
    QString RestingResultsEntries::*member;
};
// This order is the order of RestingEntryNames and the order in which the by-name lookups search.
constexpr EntryRef kEntries[] = {
    {"SegmentoP", &RestingResultsEntries::SegmentoP},     {"SegmentoPR", &RestingResultsEntries::SegmentoPR},
    {"SegmentoQRS", &RestingResultsEntries::SegmentoQRS}, {"SegmentoQT", &RestingResultsEntries::SegmentoQT},
    {"SAP", &RestingResultsEntries::SAP},                 {"SAQRS", &RestingResultsEntries::SAQRS},
    {"Ritmo", &RestingResultsEntries::Ritmo},             {"PS", &RestingResultsEntries::PS},
    {"PD", &RestingResultsEntries::PD},                   {"Frequencia", &RestingResultsEntries::Frequencia},
    {"ConCom", &RestingResultsEntries::ConCom},           {"Responsavel", &RestingResultsEntries::Responsavel},
};

}  // namespace

RestingResultsEntries RestingEntriesFromRecords(const ExamHeader& h, const ExamResults& r) {
    RestingResultsEntries e;
    e.SegmentoP = FieldText(r.SegmentoP);
    e.SegmentoPR = FieldText(r.SegmentoPR);
    e.SegmentoQRS = FieldText(r.SegmentoQRS);
    e.SegmentoQT = FieldText(r.SegmentoQT);
    e.SAP = FieldText(r.SAP);
    e.SAQRS = FieldText(r.SAQRS);
    e.Ritmo = FieldText(h.Ritmo);
    e.PS = FieldText(h.PS);
    e.PD = FieldText(h.PD);
    e.Frequencia = FieldText(h.Frequencia);
    // The stored CR LF breaks become LF here, which matches what the memo and LineCount expect.
    e.ConCom = Lines(FieldText(h.ConCom));
    e.Responsavel = FieldText(h.Responsavel);
    return e;
}

void StoreRestingResults(const RestingResultsEntries& e, ExamHeader& h, ExamResults& r) {
    Store(r.SegmentoP, e.SegmentoP);
    Store(r.SegmentoPR, e.SegmentoPR);
    Store(r.SegmentoQRS, e.SegmentoQRS);
    Store(r.SegmentoQT, e.SegmentoQT);
    Store(r.SAP, e.SAP);
    Store(r.SAQRS, e.SAQRS);
    Store(h.Ritmo, e.Ritmo);
    Store(h.PS, e.PS);
    Store(h.PD, e.PD);
    Store(h.Frequencia, e.Frequencia);
    // The conclusions skip Store so that their line breaks are written as CR LF rather than LF.
    SetFieldBytes(h.ConCom, StoredBytes(e.ConCom).toStdString());
    Store(h.Responsavel, e.Responsavel);
}

int RestingAdvanceRefusal(const RestingResultsEntries& e, bool reviewMode) {
    // A physician name made only of blanks counts as empty. Review mode never refuses, whatever
    // the name.
    return !reviewMode && e.Responsavel.trimmed().isEmpty() ? 679 : 0;
}

const std::vector<const char*>& RestingEntryNames() {
    // The list is built once, on the first call, from kEntries.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const EntryRef& e : kEntries) v.push_back(e.name);
        return v;
    }();
    return names;
}

// Matching is exact and case-sensitive. An unknown name returns false and leaves the entries
// unchanged.
bool SetRestingEntry(RestingResultsEntries& e, const QString& name, const QString& value) {
    for (const EntryRef& r : kEntries)
        if (name == QLatin1String(r.name)) {
            e.*(r.member) = value;
            return true;
        }
    return false;
}

QString RestingEntry(const RestingResultsEntries& e, const QString& name) {
    for (const EntryRef& r : kEntries)
        if (name == QLatin1String(r.name)) return e.*(r.member);
    // An unknown name gives an empty string, which looks the same as an entry that is empty.
    return {};
}

// At 5 lines Enter is still allowed and makes 6; at 6 it is refused. With exactly 6 lines,
// ConclusionTooManyLines is false.
bool ConclusionEnterAllowed(const QString& text) { return LineCount(text) < kConclusionLines; }
bool ConclusionTooManyLines(const QString& text) { return LineCount(text) > kConclusionLines; }

QString ConclusionWithPhrase(const QString& text, const QString& phrase, int modoFrase) {
    // The phrase replaces the text when modoFrase is 1 or the text is empty; otherwise it follows
    // the text after an LF.
    const QString joined = modoFrase == 1 || text.isEmpty() ? phrase : Lines(text) + QLatin1Char('\n') + phrase;
    // The cut counts CP1252 bytes with CR LF breaks, so each break uses 2 of the 425. For example,
    // 420 characters, a break and then a phrase leave the phrase only 3 bytes.
    QByteArray bytes = StoredBytes(joined).left(kConclusionChars);
    // A cut through a CR LF pair leaves no lone CR behind.
    if (bytes.endsWith('\r')) bytes.chop(1);
    // The result is decoded and normalised back to LF, the form the memo holds.
    return Lines(Cp1252Decode(bytes));
}

}  // namespace zorv
