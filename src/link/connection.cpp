#include "link/connection.h"

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"

Q_LOGGING_CATEGORY(zorvLink, "zorv.link")

namespace zorv {
namespace {

constexpr const char* kAmplifierV2 = "ZORV88 V2 - QTL";
constexpr const char* kAmplifierV1 = "Zorv USB - QTL";
constexpr int kMaxProgramWords = 16384;
// How close to a full ring the reader may fall before the oldest frames are
// given up rather than read while the parser overwrites them.
constexpr std::uint32_t kRingMargin = 48;
constexpr std::int64_t kFramesPerSecond = 300;
// Longest gap written for one outage: a day of frames.
constexpr std::int64_t kMaxGapFrames = kFramesPerSecond * 86400;

}  // namespace

AmplifierConnection::AmplifierConnection(LinkState& link, LinkStores& stores, PacketParser& parser,
                                         LinkProtocol& protocol, UsbConverter& converter, ErrorDisplay& errors,
                                         const UiTextTable& texts, Sleeper& sleeper, const Clock& clock)
    : link_(link),
      stores_(stores),
      parser_(parser),
      protocol_(protocol),
      converter_(converter),
      errors_(errors),
      texts_(texts),
      sleeper_(sleeper),
      clock_(clock) {
    protocol_.SetWriter(this);
    protocol_.SetErrorReporter(this);
}

void AmplifierConnection::SetProgramFile(const QString& hostPath, const QString& shownName) {
    programPath_ = hostPath;
    programName_ = shownName;
}

bool AmplifierConnection::OpenLink() {
    if (everOpened_) ++counters_.reopens;
    everOpened_ = true;
    if (link_.linkOpen.load(std::memory_order_acquire)) {
        {
            std::unique_lock lock(handle_);  // waits for a read in progress
            converter_.Close();
            link_.linkOpen.store(false, std::memory_order_release);
        }
        sleeper_.SleepMs(1000);
    }
    int deviceType = 0;
    int status = FT_OK;
    {
        std::unique_lock lock(handle_);
        for (int index = 0; index < 4 && deviceType == 0; ++index) {
            status = converter_.Open(index);
            if (status != FT_OK) continue;
            std::string description = "USB Serial Converter";
            status = converter_.ReadDescription(&description);
            if (status != FT_OK) {
                converter_.Close();
                continue;
            }
            if (description == kAmplifierV2)
                deviceType = 2;
            else if (description == kAmplifierV1)
                deviceType = 1;
            else
                status = converter_.Close();
            qCInfo(zorvLink) << "converter" << index << "is" << description.c_str()
                             << (deviceType ? "(amplifier)" : "(not an amplifier)");
        }
        link_.deviceType.store(deviceType, std::memory_order_release);
        link_.linkOpen.store(deviceType != 0, std::memory_order_release);
        if (deviceType != 0) {
            converter_.SetUsbParameters(256, 0);
            converter_.SetLatencyTimer(3);
            converter_.SetTimeouts(500, 500);
        }
    }
    if (deviceType != 0) {
        qCInfo(zorvLink) << "link open on" << converter_.Name().c_str() << "device type" << deviceType;
        shownStatus_ = -1;
        return true;
    }
    qCWarning(zorvLink) << "no amplifier found on" << converter_.Name().c_str() << "last status" << status;
    ReportLinkError(status, QString::fromStdString(converter_.OpenProblem()));
    return false;
}

void AmplifierConnection::CloseLink() {
    std::unique_lock lock(handle_);
    if (!link_.linkOpen.load(std::memory_order_acquire)) return;
    converter_.Close();
    link_.linkOpen.store(false, std::memory_order_release);
}

QString AmplifierConnection::LinkErrorText(int status, const UiTextTable& texts) {
    switch (status) {
        case 1: return QStringLiteral("USB ERROR: Invalid Handle");
        case 2: return texts.Text(558);
        case 3: return QStringLiteral("USB ERROR: Device not opened");
        case 4: return QStringLiteral("USB ERROR: I/O error");
        case 5: return QStringLiteral("USB ERROR: Insufficient Resources");
        case 6: return QStringLiteral("USB ERROR: Invalid Parameter");
        case 21: return texts.Text(75);
        default: return QStringLiteral("USB ERROR: %1").arg(status);
    }
}

bool AmplifierConnection::LinkErrorReopens(int status) {
    return status == 1 || status == 3 || status == 4 || status == 5;
}

void AmplifierConnection::ReportLinkError(int status) { ReportLinkError(status, QString()); }

void AmplifierConnection::ReportLinkError(int status, const QString& detail) {
    QString message = LinkErrorText(status, texts_);
    if (!detail.isEmpty()) message += QStringLiteral(" - ") + detail;
    qCWarning(zorvLink) << "link error" << status << message;
    // A reopen started here that fails again reports without reopening once
    // more, so a dead converter cannot chain reopens without end.
    if (LinkErrorReopens(status) && !reopening_) {
        reopening_ = true;
        OpenLink();
        reopening_ = false;
    }
    if (status == shownStatus_) {
        qCInfo(zorvLink) << "same failure as already shown; not shown again";
        return;
    }
    shownStatus_ = status;
    errors_.ShowErrorMessage(message);
}

int AmplifierConnection::Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) {
    std::shared_lock lock(handle_);
    *written = 0;
    if (!link_.linkOpen.load(std::memory_order_acquire)) return FT_INVALID_HANDLE;
    return converter_.Write(data, length, written);
}

int AmplifierConnection::ReadAndParse(std::uint32_t max, std::uint32_t* got) {
    *got = 0;
    int status = FT_OK;
    {
        std::shared_lock lock(handle_);
        std::lock_guard parse(stores_.parseMutex);
        std::uint32_t waiting = 0;
        converter_.GetQueueStatus(&waiting);
        const std::uint32_t count = std::min(waiting, max);
        if (count == 0) return FT_OK;
        status = converter_.Read(loaderBuffer_, count, got);
        if (status == FT_OK) parser_.Parse(loaderBuffer_, *got);
    }
    parser_.RunDeferredWork();
    return status;
}

bool AmplifierConnection::LoadProgram(int retries) {
    if (!link_.linkOpen.load(std::memory_order_acquire)) return false;
    bool timedOut = false;
    while (retries > 0) {
        timedOut = false;
        link_.programLoading.store(true, std::memory_order_release);
        {
            std::shared_lock lock(handle_);
            std::lock_guard parse(stores_.parseMutex);
            converter_.Purge(FT_PURGE_RX);
        }
        link_.programRunning.store(true, std::memory_order_release);

        // Probe: does anything answer a single zero byte?
        bool answered = false;
        for (int i = 0; i < 4 && !answered; ++i) {
            const std::uint8_t zero = 0;
            std::uint32_t written = 0;
            Write(&zero, 1, &written);
            sleeper_.SleepMs(25);
            std::uint32_t waiting = 0;
            {
                std::shared_lock lock(handle_);
                converter_.GetQueueStatus(&waiting);
            }
            answered = waiting > 0;
        }
        if (!answered) protocol_.EnterLoader();

        // Wait for the loader to announce itself.
        for (int pass = 0; pass < 40; ++pass) {
            sleeper_.SleepMs(25);
            std::uint32_t got = 0;
            const int status = ReadAndParse(80, &got);
            if (status != FT_OK) ReportLinkError(status);
            if (!link_.programRunning.load(std::memory_order_acquire)) break;
        }
        if (link_.programRunning.load(std::memory_order_acquire)) {
            // Nothing answered as a loader: the program is not known to run.
            link_.programRunning.store(false, std::memory_order_release);
            --retries;
            timedOut = true;
            qCWarning(zorvLink) << "no loader answer; retries left" << retries;
            if (retries == 4 || retries == 2) OpenLink();
            continue;
        }

        // The program image: at most 16384 words; a last odd byte is not sent.
        QFile file(programPath_);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) bytes = file.read(2 * kMaxProgramWords);
        const qsizetype words = bytes.size() / 2;
        if (words == 0) {
            errors_.ShowErrorMessage(QStringLiteral("%1: %2 : %3").arg(texts_.Text(77), programName_, texts_.Text(82)));
            link_.programLoading.store(false, std::memory_order_release);
            return false;
        }
        std::vector<std::uint8_t> image(1 + 2 * static_cast<std::size_t>(words), 0);
        std::memcpy(image.data() + 1, bytes.constData(), 2 * static_cast<std::size_t>(words));
        std::uint32_t written = 0;
        const int status = Write(image.data(), static_cast<std::uint32_t>(image.size()), &written);
        if (status != FT_OK || written < image.size()) {
            if (status != FT_OK) ReportLinkError(status);
            errors_.ShowErrorMessage(texts_.Text(85));
            link_.programLoading.store(false, std::memory_order_release);
            return false;
        }

        // Wait for the program to start.
        bool started = false;
        for (int pass = 0; pass < 100 && !started; ++pass) {
            std::uint32_t got = 0;
            const int readStatus = ReadAndParse(80, &got);
            if (readStatus != FT_OK && pass % 100 == 0) ReportLinkError(readStatus);
            if (got == 0) sleeper_.SleepMs(10);
            started = link_.programRunning.load(std::memory_order_acquire);
        }
        if (!started) {
            --retries;
            timedOut = true;
            qCWarning(zorvLink) << "program did not start; retries left" << retries;
        } else {
            retries = 0;
        }
        if (retries == 4 || retries == 2) OpenLink();
    }
    link_.programLoading.store(false, std::memory_order_release);
    link_.failureReported.store(false, std::memory_order_release);
    if (timedOut) {
        // While the amplifier stays silent every supervisor run tries again;
        // the operator hears of it once, not every 1.3 s.
        if (loadFailureShown_)
            qCWarning(zorvLink) << "program still not started";
        else
            errors_.ShowErrorMessage(texts_.Text(88));
        loadFailureShown_ = true;
        return false;
    }
    loadFailureShown_ = false;
    qCInfo(zorvLink) << "amplifier program running";
    return true;
}

void AmplifierConnection::BeginDelivery() {
    lastBytesMs_ = -1;
    lastDeliveryMs_ = -1;
    outage_ = false;
    pendingGap_ = 0;
}

bool AmplifierConnection::ReadFrames(FrameBlock& block) {
    block.count = 0;
    block.gapBefore = 0;
    if (!link_.OpenAndRunning() || link_.linkFailed.load(std::memory_order_acquire) ||
        link_.programLoading.load(std::memory_order_acquire)) {
        // Delivery is broken off: the time until it resumes is missing from
        // the stream. Silence is measured afresh once reads resume.
        if (lastDeliveryMs_ >= 0) outage_ = true;
        lastBytesMs_ = -1;
        sleeper_.SleepMs(10);
        return false;
    }
    std::uint32_t got = 0;
    int status = FT_OK;
    {
        std::shared_lock lock(handle_);
        std::lock_guard parse(stores_.parseMutex);
        if (link_.programLoading.load(std::memory_order_acquire)) return false;  // the loader took over
        std::uint32_t count = 488;  // what is read when the query leaves the count alone
        converter_.GetQueueStatus(&count);
        count = std::min<std::uint32_t>(count, sizeof readBuffer_);
        status = converter_.Read(readBuffer_, count, &got);
        if (status == FT_OK) parser_.Parse(readBuffer_, got);
    }
    parser_.RunDeferredWork();
    const std::int64_t now = clock_.NowMs();
    if (status != FT_OK) {
        FailLink(status);
        sleeper_.SleepMs(10);
        return false;
    }
    if (got > 0) {
        lastBytesMs_ = now;
        link_.failureReported.store(false, std::memory_order_release);
    } else if (lastBytesMs_ < 0) {
        lastBytesMs_ = now;
    } else if (now - lastBytesMs_ >= kSilenceFailMs) {
        ++counters_.silences;
        FailLink(FT_OK);
        return false;
    }

    // Take whole frames, in multiples of three (one screen column each). The
    // parse mutex keeps StartAcquisition from resetting the counters meanwhile.
    int sleepMs = 0;
    {
        std::lock_guard parse(stores_.parseMutex);
        SampleRing& ring = stores_.ring;
        const std::uint32_t written = ring.framesWritten.load(std::memory_order_acquire);
        std::uint32_t read = ring.framesRead.load(std::memory_order_relaxed);
        std::uint32_t avail = written - read;
        if (avail > kRingFrames - kRingMargin) {
            // The reader fell a ring behind: the oldest frames are gone; carry
            // on from the oldest that is still whole.
            const std::uint32_t lost = avail - (kRingFrames - kRingMargin);
            counters_.framesOverrun += lost;
            pendingGap_ += lost;
            log_.Push({LinkLogEvent::Overrun, lost});
            read += lost;
            avail -= lost;
        }
        if (avail < 3) {
            ring.framesRead.store(read, std::memory_order_release);
            sleepMs = static_cast<int>((3 - avail) * 10 / 3);
        } else {
            const std::uint32_t n = std::min<std::uint32_t>(avail - avail % 3, kFramesPerBlock);
            for (std::uint32_t f = 0; f < n; ++f) {
                const std::uint32_t slot = (read + f) % kRingFrames;
                for (int c = 0; c < kChannelCount; ++c) block.frames[f][c] = ring.samples[c][slot];
            }
            ring.framesRead.store(read + n, std::memory_order_release);
            block.count = n;
            counters_.framesDelivered += n;
        }
    }
    if (block.count > 0) {
        if (outage_) {
            // The frames of the outage: the time since the last delivery,
            // less what this block covers.
            const std::int64_t covered = static_cast<std::int64_t>(block.count) * 1000 / kFramesPerSecond;
            const std::int64_t missingMs = now - lastDeliveryMs_ - covered;
            if (missingMs > 0) pendingGap_ += static_cast<std::uint32_t>(
                                   std::min<std::int64_t>(missingMs * kFramesPerSecond / 1000, kMaxGapFrames));
            outage_ = false;
            counters_.lastOutageMs.store(now - lastDeliveryMs_, std::memory_order_relaxed);
            counters_.lastResumedMs.store(now, std::memory_order_relaxed);
            counters_.resumptions.fetch_add(1, std::memory_order_release);
        }
        block.gapBefore = pendingGap_;
        counters_.gapFrames += pendingGap_;
        if (pendingGap_ > 0) log_.Push({LinkLogEvent::Gap, pendingGap_});
        pendingGap_ = 0;
        lastDeliveryMs_ = now;
    }
    if (sleepMs) sleeper_.SleepMs(sleepMs);
    return true;
}

void AmplifierConnection::FailLink(int status) {
    link_.linkFailed.store(true, std::memory_order_release);
    // A rate from before the failure must not stay on the meter.
    stores_.lastBeatInterval.store(0, std::memory_order_release);
    if (lastDeliveryMs_ >= 0) outage_ = true;
    lastBytesMs_ = -1;
    log_.Push({status == FT_OK ? LinkLogEvent::Silence : LinkLogEvent::ReadError, status});
}

void AmplifierConnection::DrainLog() {
    LinkLogEvent e;
    while (log_.Pop(&e)) {
        switch (e.kind) {
            case LinkLogEvent::Silence:
                qCWarning(zorvLink) << "no byte from the amplifier for" << kSilenceFailMs << "ms: link failed";
                break;
            case LinkLogEvent::ReadError: qCWarning(zorvLink) << "read failed with status" << e.value; break;
            case LinkLogEvent::Overrun:
                qCWarning(zorvLink) << "acquisition fell behind;" << e.value << "frames lost";
                break;
            case LinkLogEvent::Gap:
                qCWarning(zorvLink) << "stream resumed after a gap of" << e.value << "frames ("
                                    << e.value * 1000 / kFramesPerSecond << "ms)";
                break;
            case LinkLogEvent::None: break;
        }
    }
    if (const std::uint64_t dropped = log_.Dropped(); dropped != loggedDrops_) {
        qCWarning(zorvLink) << dropped - loggedDrops_ << "link log lines dropped";
        loggedDrops_ = dropped;
    }
}

void AmplifierConnection::LinkSupervisor() {
    // An error bar's event loop may run the exam timer again meanwhile.
    if (supervising_) return;
    supervising_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{supervising_};
    if (!link_.linkOpen.load(std::memory_order_acquire)) {
        // One attempt per run: a converter that is not there was just
        // reported (once), and trying again in the same run only blocks.
        if (!OpenLink()) return;
        // An amplifier that was switched off comes back in its loader: the
        // program is loaded below in this same run instead of acquisition
        // being started on a program that is not there.
        if (AskProgramRunning()) protocol_.StartAcquisition();
    }
    if (link_.linkOpen.load(std::memory_order_acquire) && !link_.programRunning.load(std::memory_order_acquire)) {
        ++counters_.reloads;
        if (LoadProgram(1)) {
            if (settings_) settings_->SettingsPass();
            protocol_.StartAcquisition();
            link_.linkFailed.store(false, std::memory_order_release);
        }
    }
    if (supervisorHoldoff_ > 0) {
        --supervisorHoldoff_;
        return;
    }
    if (!link_.linkFailed.load(std::memory_order_acquire)) return;
    qCWarning(zorvLink) << "link failed; recovering";
    if (!OpenLink()) return;
    // A program known lost is loaded at once; otherwise a first failure is
    // announced and only a second one with no data in between reloads.
    const bool programLost = !AskProgramRunning();
    const bool firstFailure = !link_.failureReported.load(std::memory_order_acquire);
    if (firstFailure) errors_.ShowErrorMessage(texts_.Text(75));
    if (programLost || !firstFailure) {
        ++counters_.reloads;
        LoadProgram(1);
        link_.failureReported.store(false, std::memory_order_release);
    } else {
        link_.failureReported.store(true, std::memory_order_release);
    }
    if (settings_) settings_->SettingsPass();
    protocol_.StartAcquisition();
    supervisorHoldoff_ = 2;
    link_.linkFailed.store(false, std::memory_order_release);
    ++counters_.recoveries;
}

bool AmplifierConnection::AskProgramRunning() {
    if (!link_.linkOpen.load(std::memory_order_acquire)) return false;
    // The acquisition thread keeps off the parser meanwhile, as during a load.
    link_.programLoading.store(true, std::memory_order_release);
    const std::uint8_t zero = 0;
    std::uint32_t written = 0;
    int status = Write(&zero, 1, &written);
    // A loader answers within a few milliseconds; a running program never
    // does, so the wait is as short as the load's own probe.
    for (int pass = 0; pass < 4 && status == FT_OK && link_.programRunning.load(std::memory_order_acquire); ++pass) {
        sleeper_.SleepMs(25);
        std::uint32_t got = 0;
        status = ReadAndParse(sizeof loaderBuffer_, &got);
    }
    link_.programLoading.store(false, std::memory_order_release);
    const bool running = link_.programRunning.load(std::memory_order_acquire);
    if (!running) {
        ++counters_.programsLost;
        qCWarning(zorvLink) << "the amplifier waits for its program; loading it now";
    }
    return running;
}

void AmplifierConnection::StartUp(const std::function<void()>& showSplash, int controleEsteira, int tipoEsteira) {
    BringUp(showSplash);
    protocol_.Beep(false);
    if (controleEsteira != 0) protocol_.SetErgometerPortSpeed(tipoEsteira);
}

void AmplifierConnection::BringUp(const std::function<void()>& showSplash) {
    if (!OpenLink()) errors_.ShowErrorMessage(texts_.Text(557));
    if (showSplash) showSplash();
    if (link_.deviceType.load(std::memory_order_acquire) == 2) {
        if (!LoadProgram(5)) errors_.ShowErrorMessage(texts_.Text(30));
    } else {
        errors_.ShowMessage(texts_.Text(47),
                            QStringLiteral("Versão de hardware obsoleta!\nMonitorização não disponível!"));
    }
}

}  // namespace zorv
