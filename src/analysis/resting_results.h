#pragma once
// The rules of the resting-ECG results form without its window: the
// entries it shows from ExamHeader and ExamResults, what it stores, the
// responsible-physician check of "AVANÇA", the conclusions memo's line rule
// and the phrase put into it.

#include <QString>
#include <vector>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

struct RestingResultsEntries {
    QString SegmentoP, SegmentoPR, SegmentoQRS, SegmentoQT;  // ms
    QString SAP, SAQRS;                                      // degrees
    QString Ritmo, PS, PD, Frequencia;
    QString ConCom;  // lines separated by "\n"
    QString Responsavel;
};

// Entry lengths: what the record fields hold.
inline constexpr int kIntervalChars = 4, kAxisChars = 4, kRhythmChars = 20, kRestPressureChars = 3,
                     kRestRateChars = 3, kConclusionChars = 425, kResponsibleChars = 35;
// Lines of the conclusions that are printed.
inline constexpr int kConclusionLines = 6;

RestingResultsEntries RestingEntriesFromRecords(const ExamHeader& h, const ExamResults& r);
// The four intervals and two axes into ExamResults; rhythm, pressures,
// rate, conclusions (line breaks as CR LF) and physician into ExamHeader.
void StoreRestingResults(const RestingResultsEntries& e, ExamHeader& h, ExamResults& r);
// "AVANÇA": UiText 679 when the physician is empty outside review mode, else 0.
int RestingAdvanceRefusal(const RestingResultsEntries& e, bool reviewMode);

// The record names of the entries ("SegmentoP" … "Responsavel") and access by name.
const std::vector<const char*>& RestingEntryNames();
bool SetRestingEntry(RestingResultsEntries& e, const QString& name, const QString& value);
QString RestingEntry(const RestingResultsEntries& e, const QString& name);

// The conclusions memo: Enter opens another line only below 6 lines; more
// than 6 lines (pasted) are kept but only the first 6 are printed.
bool ConclusionEnterAllowed(const QString& text);
bool ConclusionTooManyLines(const QString& text);
// A phrase read into the conclusions: ModoFrase 1 replaces the text,
// otherwise the phrase goes on a new line after it; cut to 425 characters
// as stored (a line break counts 2).
QString ConclusionWithPhrase(const QString& text, const QString& phrase, int modoFrase);

}  // namespace zorv
