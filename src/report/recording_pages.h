#pragma once
// The "Gravação" section of the print job: the first page of one lead's
// continuous recording, then every recorded segment (*.RGA) on a sheet of
// its own; and the lead list of the print dialog that chooses the lead.

#include <QStringList>

#include "exam/exam_header.h"
#include "report/print_job.h"

namespace zorv {
class ErrorDisplay;
class UiTextTable;
}  // namespace zorv

namespace zorv::report {

// Entries of the dialog's lead list: for an exercise test recorded in 3-lead
// mode the 13th lead's short name, "D2M", "V2M"; otherwise the 13th lead's
// label and the 12 standard labels.
QStringList RecordingLeadList(const ExamHeader& h, int deriv13);
// Recording file (1..13 for GRAVA.D01..D13) and lead position of an entry.
int RecordingFileForEntry(const ExamHeader& h, int entry);
int LeadPositionForEntry(const ExamHeader& h, int entry);

// Section pages this part draws itself (the recording section); the others
// are handed to `next` when given (summary, results and report pages).
class StandardSectionPages final : public SectionPages {
  public:
    StandardSectionPages(const ExamFiles& files, const ExamHeader& header, int deriv13, int leadEntry,
                         ErrorDisplay& errors, const UiTextTable& texts, SectionPages* next = nullptr);
    void Print(Section section, RegisterPrinter& printer) override;

  private:
    void PrintRecording(RegisterPrinter& printer);
    ExamFiles files_;
    ExamHeader header_;
    int deriv13_;
    int leadEntry_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    SectionPages* next_;
};

}  // namespace zorv::report
