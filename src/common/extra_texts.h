#pragma once
// Operator texts the numbered interface table does not hold, in Portuguese
// and Spanish, picked by the language of the table in use. Library code that
// must say something the table has no number for takes its text from here.

#include <QString>
#include <QStringList>

namespace zorv {

class UiTextTable;

// Whether `texts` is (or currently selects) the Spanish table.
bool IsSpanishTable(const UiTextTable& texts);

// A save found snapshot files missing in the working set: their numbers
// ("003, 004") and that the graph points linked to them lose their ECG.
QString MissingSnapshotsText(const UiTextTable& texts, const QStringList& numbers);

// The exam number proposed or typed is already used by an exam of the
// shared exam table; the exam takes `next` instead.
QString ExamNumberTakenText(const UiTextTable& texts, const QString& taken, const QString& next);

// SANEXAME.TXT (the last exam number) could not be written.
QString LastNumberNotWrittenText(const UiTextTable& texts, const QString& path);

// What a load or a print left out of an exam and why, one line per reason.
QString LeftOutText(const UiTextTable& texts, const QStringList& reasons);
// The reasons, each naming what was left out.
QString SnapshotCountOutOfRangeText(const UiTextTable& texts, int stored, int used);
QString PointCountOutOfRangeText(const UiTextTable& texts, int stored, int used);
QString SnapshotUnreadableText(const UiTextTable& texts, const QString& file);
QString SnapshotDamagedText(const UiTextTable& texts, const QString& file);
QString RecordingOddLengthText(const UiTextTable& texts, const QString& file);

// The exam in the working set was not saved: save it, discard it, or go
// back (cancel). `number` is its exam number.
QString UnsavedExamQuestionText(const UiTextTable& texts, const QString& number, const QString& patient);
QString SaveButtonText(const UiTextTable& texts);
QString DiscardButtonText(const UiTextTable& texts);

// The continuous recording's disk stalled longer than its queue holds:
// part of the recording is the zero line (follows "Gravação: ").
QString RecordingBehindText(const UiTextTable& texts);

}  // namespace zorv
