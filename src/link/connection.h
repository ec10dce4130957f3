#pragma once
// The amplifier connection over the USB serial converter: identification
// among up to four converters, program upload, the read step that feeds the
// packet parser and hands frames to the acquisition thread, link-error
// reporting, and the supervisor that reopens, reloads and restarts a failed
// link.
//
// Thread contract: ReadFrames runs on the acquisition thread; everything
// else on the window thread. A shared lock on the converter handle is held
// by every read and write, an exclusive one by OpenLink/CloseLink while they
// close or open, so a read in progress finishes before the handle goes. The
// parse mutex of the stores is held around each read-and-parse step of
// ReadFrames and of the loader, so they never feed the parser at once. Only
// the window thread clears linkFailed and programLoading.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "common/spsc_ring.h"
#include "link/frame_block.h"
#include "link/link_protocol.h"
#include "link/usb_converter.h"

namespace zorv {

class Clock;
class ErrorDisplay;
class Sleeper;
class UiTextTable;

// Re-sends the settings the exam window shows (after a reload or recovery).
class LinkSettingsSender {
  public:
    virtual ~LinkSettingsSender() = default;
    virtual void SettingsPass() = 0;
};

struct LinkCounters {
    std::atomic<int> recoveries{0};  // supervisor restarts after a failure
    std::atomic<int> reloads{0};     // program reloads started by the supervisor
    std::atomic<int> reopens{0};     // OpenLink calls after the first
    std::atomic<std::uint64_t> framesDelivered{0};
    std::atomic<std::uint64_t> framesOverrun{0};  // lost because the reader fell a ring behind
    std::atomic<std::uint64_t> gapFrames{0};      // frames missing from the delivered stream, outages included
    std::atomic<int> silences{0};                 // link failures judged from silence
    std::atomic<int> programsLost{0};             // reopens that found the amplifier in its loader
    // Delivery resumed after an outage: how many times, the clock time of
    // the last resumption and how long the stream had been broken off.
    std::atomic<int> resumptions{0};
    std::atomic<std::int64_t> lastResumedMs{-1};
    std::atomic<std::int64_t> lastOutageMs{0};
};

// What the acquisition thread has to say to the log; the window thread
// writes it (DrainLog), so nothing slow happens on the reading side.
struct LinkLogEvent {
    enum Kind : std::uint8_t { None, Silence, ReadError, Overrun, Gap } kind = None;
    std::int64_t value = 0;  // status, or frames
};

class AmplifierConnection final : public PacketWriter, public LinkErrorReporter, public FrameReader {
  public:
    AmplifierConnection(LinkState& link, LinkStores& stores, PacketParser& parser, LinkProtocol& protocol,
                        UsbConverter& converter, ErrorDisplay& errors, const UiTextTable& texts, Sleeper& sleeper,
                        const Clock& clock);

    void SetSettingsSender(LinkSettingsSender* settings) { settings_ = settings; }
    // Host path of the program file, and the name shown in messages.
    void SetProgramFile(const QString& hostPath, const QString& shownName = QStringLiteral("zorv88V2.bin"));

    bool OpenLink();
    void CloseLink();
    void ReportLinkError(int status) override;
    bool LoadProgram(int retries);
    bool ReadFrames(FrameBlock& block) override;
    // A new stream is about to be read (acquisition thread not running):
    // forgets the previous stream's delivery time so the first block of the
    // new one carries no gap.
    void BeginDelivery();
    void LinkSupervisor();
    // True while LinkSupervisor runs (window thread), for callers that may
    // be re-entered from the error bar's event loop.
    bool Supervising() const { return supervising_; }

    // Program start-up: OpenLink, the splash, LoadProgram(5) or the
    // obsolete-hardware notice, then BeepOff and, with ergometer control,
    // the auxiliary port speed of the ergometer model.
    void StartUp(const std::function<void()>& showSplash, int controleEsteira, int tipoEsteira);
    // The amplifier part of it: OpenLink (UiText 557 on failure), the splash,
    // then the program (UiText 30) or the obsolete-hardware notice.
    void BringUp(const std::function<void()>& showSplash);

    int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) override;

    const LinkCounters& Counters() const { return counters_; }
    // Writes the acquisition thread's queued log lines (window thread).
    void DrainLog();
    UsbConverter& Converter() { return converter_; }

    // The message ReportLinkError shows for a status, and whether it reopens.
    static QString LinkErrorText(int status, const UiTextTable& texts);
    static bool LinkErrorReopens(int status);

    // No byte at all for this long fails a running link. Bursts and gaps of
    // a healthy stream stay well below it; a pulled cable or a stalled
    // amplifier is noticed within one more read.
    static constexpr int kSilenceFailMs = 100;

  private:
    // Reads what is waiting (at most `max` bytes) and feeds the parser;
    // returns the read status.
    int ReadAndParse(std::uint32_t max, std::uint32_t* got);
    // ReportLinkError with what the converter could add (a missing access right).
    void ReportLinkError(int status, const QString& detail);
    // Acquisition thread: the link failed on a read error or on silence
    // (status FT_OK).
    void FailLink(int status);
    // Right after a reopen: asks the amplifier whether its program still
    // runs. A zero byte makes a waiting loader announce itself (the packet
    // the program load waits for), which clears programRunning; a running
    // program ignores it. Returns programRunning afterwards.
    bool AskProgramRunning();

    LinkState& link_;
    LinkStores& stores_;
    PacketParser& parser_;
    LinkProtocol& protocol_;
    UsbConverter& converter_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    Sleeper& sleeper_;
    const Clock& clock_;
    LinkSettingsSender* settings_ = nullptr;
    QString programPath_ = QStringLiteral("zorv88V2.bin");
    QString programName_ = QStringLiteral("zorv88V2.bin");

    std::shared_mutex handle_;
    bool reopening_ = false;  // window thread: bounds the reopen chain
    bool everOpened_ = false;
    bool supervising_ = false;  // window thread
    // The status whose message was shown last and not since cleared by a
    // working link: the same failure is announced once, not at every
    // supervisor run while the amplifier stays unplugged. Window thread.
    int shownStatus_ = -1;
    bool loadFailureShown_ = false;  // "program did not start" shown, no start since
    // Acquisition thread: time bytes last arrived (-1: reads just resumed),
    // time frames were last delivered, and whether delivery was broken off.
    std::int64_t lastBytesMs_ = -1;
    std::int64_t lastDeliveryMs_ = -1;
    bool outage_ = false;
    std::uint32_t pendingGap_ = 0;
    SpscRing<LinkLogEvent, 64> log_;  // acquisition thread -> window thread
    std::uint64_t loggedDrops_ = 0;   // window thread
    int supervisorHoldoff_ = 0;
    LinkCounters counters_;
    std::uint8_t readBuffer_[16000];  // acquisition thread
    std::uint8_t loaderBuffer_[80];   // window thread
};

}  // namespace zorv
