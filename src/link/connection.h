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

#include "link/frame_block.h"
#include "link/link_protocol.h"
#include "link/usb_converter.h"

namespace zorv {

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
};

class AmplifierConnection final : public PacketWriter, public LinkErrorReporter, public FrameReader {
  public:
    AmplifierConnection(LinkState& link, LinkStores& stores, PacketParser& parser, LinkProtocol& protocol,
                        UsbConverter& converter, ErrorDisplay& errors, const UiTextTable& texts, Sleeper& sleeper);

    void SetSettingsSender(LinkSettingsSender* settings) { settings_ = settings; }
    // Host path of the program file, and the name shown in messages.
    void SetProgramFile(const QString& hostPath, const QString& shownName = QStringLiteral("zorv88V2.bin"));

    bool OpenLink();
    void CloseLink();
    void ReportLinkError(int status) override;
    bool LoadProgram(int retries);
    bool ReadFrames(FrameBlock& block) override;
    void LinkSupervisor();

    // Program start-up: OpenLink, the splash, LoadProgram(5) or the
    // obsolete-hardware notice, then BeepOff and, with ergometer control,
    // the auxiliary port speed of the ergometer model.
    void StartUp(const std::function<void()>& showSplash, int controleEsteira, int tipoEsteira);
    // The amplifier part of it: OpenLink (UiText 557 on failure), the splash,
    // then the program (UiText 30) or the obsolete-hardware notice.
    void BringUp(const std::function<void()>& showSplash);

    int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) override;

    const LinkCounters& Counters() const { return counters_; }
    UsbConverter& Converter() { return converter_; }

    // The message ReportLinkError shows for a status, and whether it reopens.
    static QString LinkErrorText(int status, const UiTextTable& texts);
    static bool LinkErrorReopens(int status);

  private:
    // Reads what is waiting (at most `max` bytes) and feeds the parser;
    // returns the read status.
    int ReadAndParse(std::uint32_t max, std::uint32_t* got);

    LinkState& link_;
    LinkStores& stores_;
    PacketParser& parser_;
    LinkProtocol& protocol_;
    UsbConverter& converter_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    Sleeper& sleeper_;
    LinkSettingsSender* settings_ = nullptr;
    QString programPath_ = QStringLiteral("zorv88V2.bin");
    QString programName_ = QStringLiteral("zorv88V2.bin");

    std::shared_mutex handle_;
    bool reopening_ = false;  // window thread: bounds the reopen chain
    bool everOpened_ = false;
    int emptyReads_ = 0;  // acquisition thread
    int supervisorHoldoff_ = 0;
    LinkCounters counters_;
    std::uint8_t readBuffer_[16000];  // acquisition thread
    std::uint8_t loaderBuffer_[80];   // window thread
};

}  // namespace zorv
