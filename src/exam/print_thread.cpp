#include "exam/print_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "exam/in_exam_records.h"

namespace zorv {

Q_LOGGING_CATEGORY(lcPrintThread, "zorv.exam")

bool QtUiThreadCaller::Call(const std::function<void()>& fn, std::stop_token stop) {
    if (!context_ || QThread::currentThread() == context_->thread()) {
        fn();
        return true;
    }
    enum State { Queued, Running, Done, Abandoned };
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any cv;
        State state = Queued;
    };
    auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(
        context_,
        [shared, fn] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->state == Abandoned) return;
                shared->state = Running;
            }
            fn();
            std::lock_guard lock(shared->mutex);
            shared->state = Done;
            shared->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, stop, [&] { return shared->state == Done; });
    if (shared->state == Done) return true;
    if (shared->state == Queued) {
        shared->state = Abandoned;
        return false;
    }
    // Already running on the window thread: fn uses our buffers, so wait.
    shared->cv.wait(lock, [&] { return shared->state == Done; });
    return true;
}

TImpThread::TImpThread(const PrintThreadContext& context)
    : context_(context), buffers_(std::make_unique<SnapshotFile>()) {}

TImpThread::~TImpThread() { Stop(); }

void TImpThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TImpThread::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

bool TImpThread::Pass(std::stop_token stop) {
    const int printed = context_.printed.load(std::memory_order_acquire);
    if (printed >= context_.stored.load(std::memory_order_acquire)) return false;
    if (printDuringExam_.load(std::memory_order_acquire)) {
        // A file that cannot be opened is reported and not printed: the
        // buffers still hold the previous register (or nothing), and a page
        // drawn from them would show an ECG that is not this snapshot's.
        if (ReadSnapshotInto(context_.workingSet, printed, *buffers_, context_.errors, context_.texts)) {
            const SnapshotFile& buffers = *buffers_;
            if (!context_.caller.Call([&] { context_.sink.PrintSnapshot(printed, buffers); }, stop)) return false;
        }
    }
    // "Fim" may have dropped the waiting prints meanwhile: never move back.
    int expected = printed;
    context_.printed.compare_exchange_strong(expected, printed + 1, std::memory_order_acq_rel);
    return true;
}

void TImpThread::Run(std::stop_token stop) {
    LowerPriority();
    std::mutex mutex;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        if (Pass(stop)) continue;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, stop, std::chrono::milliseconds(kIdleSleepMs), [] { return false; });
    }
}

void TImpThread::LowerPriority() {
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) {
        priority_.store("idle");
    } else if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19) == 0) {
        priority_.store("nice");
    }
    qCInfo(lcPrintThread) << "print thread priority:" << priority_.load();
}

}  // namespace zorv
