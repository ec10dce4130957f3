#pragma once
// Beat-interval text files of the running exam and the exam status the
// parser needs to choose them. The exam session keeps LiveExamStatus in step
// with the exam header and phase; the parser reads it on the acquisition
// thread.

#include <QString>
#include <atomic>
#include <cstdint>

namespace zorv {

struct LiveExamStatus {
    std::atomic<bool> qrsBeep{false};  // the "Bip" setting
    std::atomic<int> examKind{0};      // Tipo of the exam header (2 exercise test, 5 other exam)
    std::atomic<int> phase{0};         // 0 rest .. 5 other exam
    std::atomic<int> stageIndex{0};    // current stage of an other-exam protocol
    std::atomic<int> fcSubmaxima{0};   // predicted heart rates of the exam header (0: not set)
    std::atomic<int> fcMaxima{0};
};

class BeatIntervalLog {
  public:
    // workingSet: host path of the exam's working folder (TMP).
    void SetWorkingSet(const QString& workingSetHostPath);

    // File name for an exam kind and phase ("RRESF.TXT", "RROUT03.TXT"), or
    // false when that exam state writes no file. Allocation-free.
    static bool FileNameFor(int examKind, int phase, int stageIndex, char* out, std::size_t size);

    // Appends one line with the interval in milliseconds (interval * 10 / 3,
    // rounded) to the file chosen by the exam state. A file that cannot be
    // opened skips that beat silently. Allocation-free.
    void Append(std::uint16_t interval, const LiveExamStatus& exam) const;
    // The same for an exam state taken at the time of the beat.
    void Append(std::uint16_t interval, int examKind, int phase, int stageIndex) const;

    // An interval of sample periods in milliseconds, rounded (240 -> 800).
    static unsigned IntervalMs(std::uint16_t interval) { return (static_cast<unsigned>(interval) * 10u + 1u) / 3u; }
    // Milliseconds text of an interval, as written ("800\n" for 240).
    static int FormatMs(std::uint16_t interval, char* out, std::size_t size);

  private:
    char dir_[4096] = {};  // working set path with a trailing '/', or empty
};

}  // namespace zorv
