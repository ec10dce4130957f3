#pragma once
// TImpThread: prints the exam's snapshots while the exam goes on. At the
// lowest priority the system grants, it watches the two snapshot counters;
// when a snapshot is waiting and printing during the exam is on, it reads
// the file into its own print buffers and has the window thread print it
// (the page renderer only ever runs there); a file that cannot be opened is
// reported and skipped. The printed counter advances whether or not
// anything was printed. It ends when told to (window close).
//
// Thread contract: `stored` is written by the window thread and only read
// here; `printed` is advanced here and set by the window thread only when
// it drops the waiting prints ("Fim"). The print sink runs on the window
// thread, called through the UiThreadCaller, while this thread waits.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "exam/snapshot_record.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;

// Prints one snapshot according to its kind (window thread); `number` is
// its file's number (EXM.nnn).
class SnapshotPrintSink {
  public:
    virtual ~SnapshotPrintSink() = default;
    virtual void PrintSnapshot(int number, const SnapshotFile& snapshot) = 0;
};

// Runs a function on the window thread and waits until it has run. Returns
// false without running it when `stop` is requested before it started.
class UiThreadCaller {
  public:
    virtual ~UiThreadCaller() = default;
    virtual bool Call(const std::function<void()>& fn, std::stop_token stop) = 0;
};

// Runs the function on the calling thread (tests, headless tools).
class DirectUiThreadCaller final : public UiThreadCaller {
  public:
    bool Call(const std::function<void()>& fn, std::stop_token) override {
        fn();
        return true;
    }
};

// Posts to the thread of `context` (the window) and waits; a call still
// queued when stop is requested is abandoned, so a window that joins this
// thread never waits on a call its own event loop would have to run.
// `context` must outlive the thread that calls (stop the thread first).
class QtUiThreadCaller final : public UiThreadCaller {
  public:
    explicit QtUiThreadCaller(QObject* context) : context_(context) {}
    bool Call(const std::function<void()>& fn, std::stop_token stop) override;

  private:
    QObject* context_;
};

struct PrintThreadContext {
    const std::atomic<int>& stored;
    std::atomic<int>& printed;
    QString workingSet;  // host folder of TMP
    ErrorDisplay& errors;
    const UiTextTable& texts;
    SnapshotPrintSink& sink;
    UiThreadCaller& caller;
};

class TImpThread {
  public:
    explicit TImpThread(const PrintThreadContext& context);
    ~TImpThread();
    TImpThread(const TImpThread&) = delete;
    TImpThread& operator=(const TImpThread&) = delete;

    // ImpRegDurExame = 0: print during the exam. May change while running.
    void SetPrintDuringExam(bool on) { printDuringExam_.store(on, std::memory_order_release); }

    void Start();
    // Ends the loop and waits for it (window thread).
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // One turn of the loop: false when nothing was waiting (the loop then
    // sleeps 100 ms).
    bool Pass(std::stop_token stop = {});

    // "idle", "nice" or "normal": what the system granted.
    const char* PriorityGranted() const { return priority_.load(); }

    static constexpr int kIdleSleepMs = 100;

  private:
    void Run(std::stop_token stop);
    void LowerPriority();

    PrintThreadContext context_;
    std::atomic<bool> printDuringExam_{true};
    std::unique_ptr<SnapshotFile> buffers_;  // the print buffers (this thread)
    std::atomic<const char*> priority_{"normal"};
    std::jthread thread_;
};

}  // namespace zorv
