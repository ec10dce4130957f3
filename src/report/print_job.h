#pragma once
// The print job of the exam print dialog: which snapshots go on paper and in
// what order, the partial-sheet rules, and the sections after the registers
// (continuous recording, histograms, numeric results, graphs, report) that
// other pages supply through SectionPages.

#include <QTime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "report/page_renderer.h"
#include "report/report_data.h"
#include "report/sheet_state.h"

namespace zorv {
class ErrorDisplay;
class UiTextTable;
}  // namespace zorv

namespace zorv::report {

struct PrintSections {
    bool restOther = true;  // "Repouso / Outros"
    bool pre = true;        // "Pré Esforço"
    bool during = true;     // "Durante Esforço"
    bool after = true;      // "Após Esforço"
    bool recording = true;  // "Gravação"
    int recordingLead = 0;  // entry of the lead list
    bool results = true;    // "Resultados Numéricos"
    bool histograms = true; // "Histogramas"
    bool graphs = true;     // "Gráficos"
    bool report = true;     // "Relatório"
};

// Whether snapshot n goes into the job and carries the values-corrected mark.
struct SnapshotVerdict {
    bool print = false;
    bool corrected = false;
};
SnapshotVerdict DecideSnapshot(const ExamResults& r, int n, int phase, const PrintSections& sections);

// Pages other parts of the report draw; each starts its own sheets through
// the printer it is given. The default draws nothing.
enum class Section { Cover, Recording, Histograms, NumericResults, Graphs, Report };
class RegisterPrinter;
class SectionPages {
  public:
    virtual ~SectionPages() = default;
    virtual void Print(Section section, RegisterPrinter& printer) = 0;
};

// Prints registers and full pages on one document with the shared sheet
// state: starts sheets, draws the page frame, and places quarter and half
// registers.
class RegisterPrinter {
  public:
    RegisterPrinter(ReportDocument& doc, const PageRenderer& renderer, SheetState& sheets, QTime now = QTime::currentTime());
    void PrintSnapshot(const SnapshotData& s, bool corrected);
    // A sheet for a full-page item (summary pages, recording page): a
    // pending partial sheet is completed first.
    QPainter& StartFullSheet();
    ReportDocument& Document() { return doc_; }
    const PageRenderer& Renderer() const { return renderer_; }

  private:
    QPainter& NewSheet(const SnapshotRecord* reg, bool corrected, bool longRegister);
    ReportDocument& doc_;
    const PageRenderer& renderer_;
    SheetState& sheets_;
    QTime now_;
};

struct PrintJobInput {
    ExamFiles files;
    ExamHeader header{};
    ExamResults results{};
    PrintSections sections;
    std::optional<int> onlySnapshot;  // that snapshot's page alone
    // These registers alone, in this order, as the exam prints them (no
    // cover, no other section): the registers that found no printer during
    // the exam. A file that cannot be read is said and left out.
    std::vector<int> registers;
};

// Runs one copy of the job on `doc` (which it ends). Missing snapshot files
// are reported with UiText 291 and the file name and drawn from whatever the
// buffers hold. Returns the number of register pages placed.
int RunPrintJob(ReportDocument& doc, const PageRenderer& renderer, const PrintJobInput& input, ErrorDisplay& errors,
                const UiTextTable& texts, SectionPages* sections = nullptr, QTime now = QTime::currentTime());

// Prints `copies` copies, each as a document of its own that `open` gives
// (so each starts at page 01). Returns false when a document could not be
// opened.
bool PrintCopies(int copies, const std::function<std::unique_ptr<ReportDocument>(int copy)>& open,
                 const PageRenderer& renderer, const PrintJobInput& input, ErrorDisplay& errors,
                 const UiTextTable& texts, SectionPages* sections = nullptr, QTime now = QTime::currentTime());

// Reads ROS and RES of an exam. False with a message when either is missing.
bool LoadExamRecords(const ExamFiles& files, ExamHeader& h, ExamResults& r, QString* error);

}  // namespace zorv::report
