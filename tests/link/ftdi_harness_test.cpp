// The FTDI backend on the real libftdi1, with libusb replaced by the scripted
// bus of fake_libusb.h: identification among foreign and odd converters,
// who gets claimed and who keeps its kernel driver, the queue query that
// never waits for data, packet sizes, the statuses each failure becomes, and
// the amplifier link riding out unplugs through this backend.

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <thread>

#include "acquisition/link_settings.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "fake_libusb.h"
#include "link/backends/ftdi_converter.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "port.h"

namespace zorv {
namespace {

using fakeusb::Device;

// Qt log lines, to see what a technician would read.
class LogCapture {
  public:
    LogCapture() {
        Lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::Handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static bool Contains(const QString& part) {
        std::lock_guard lock(Mutex());
        for (const QString& l : Lines())
            if (l.contains(part)) return true;
        return false;
    }
    static QString All() {
        std::lock_guard lock(Mutex());
        return Lines().join('\n');
    }

  private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(Mutex());
        Lines().push_back(text);
    }
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    QtMessageHandler previous_;
};

Device Amplifier(const char* product = "ZORV88 V2 - QTL") {
    Device d;
    d.manufacturer = "ZORV";
    d.productString = product;
    d.serial = "ZV001234";
    return d;
}

Device Foreign() {  // a serial scale on an FT232R with its factory strings
    Device d;
    d.productString = "FT232R USB UART";
    return d;
}

Device Blank() {  // a converter whose EEPROM was never programmed
    Device d;
    d.hasManufacturer = d.hasProduct = d.hasSerial = false;
    d.blankEeprom = true;
    d.productString.clear();
    return d;
}

// A converter opened and set up the way the connection sets it up.
struct OpenedConverter {
    explicit OpenedConverter(Device d) {
        fakeusb::Reset();
        dev = fakeusb::Add(std::move(d));
        EXPECT_EQ(ftdi.Open(0), FT_OK);
        EXPECT_EQ(ftdi.SetUsbParameters(256, 0), FT_OK);
        EXPECT_EQ(ftdi.SetLatencyTimer(3), FT_OK);
        EXPECT_EQ(ftdi.SetTimeouts(500, 500), FT_OK);
    }
    std::shared_ptr<Device> dev;
    FtdiConverter ftdi;
};

// The connection on the FTDI backend, on a manual clock the fake chips'
// latency waits move too.
struct FtdiLink {
    FtdiLink() { fakeusb::TheBus().clock = &clock; }
    ManualClock clock;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    RecordingErrorDisplay errors;
    LeadDisplayState leads;
    LinkSettings settings{core->protocol, leads, clock};
    FtdiConverter converter;
    AmplifierConnection connection{core->link, core->stores,      core->parser, core->protocol, converter,
                                   errors,     PortugueseTexts(), clock,        clock};
};

TEST(FtdiHarness, IdentificationClaimsOnlyTheAmplifierAndGivesItsDriverBack) {
    Device noSerial = Amplifier();
    noSerial.hasSerial = false;
    Device emptyStrings = Amplifier();
    emptyStrings.manufacturer.clear();
    emptyStrings.serial.clear();
    Device denied = Amplifier();
    denied.accessDenied = true;
    Device busy = Amplifier();
    busy.claimed = true;  // another libusb program holds it
    busy.kernelDriver = false;
    struct Case {
        const char* name;
        std::vector<Device> bus;
        int firstOpen;    // status of Open(0) on a fresh converter
        int deviceType;   // what OpenLink finds (0: nothing)
        int amplifierAt;  // bus position of the amplifier that ends up claimed, -1 none
        const char* error;
        const char* log;  // part of a log line, or nullptr
    };
    const Case cases[] = {
        {"amplifier behind a foreign converter", {Foreign(), Amplifier()}, FT_OK, 2, 1, nullptr, nullptr},
        {"first-generation amplifier", {Amplifier("Zorv USB - QTL")}, FT_OK, 1, 0, nullptr, nullptr},
        {"empty manufacturer and serial strings", {emptyStrings}, FT_OK, 2, 0, nullptr, nullptr},
        {"no serial string", {noSerial}, FT_OK, 2, 0, nullptr, nullptr},
        {"blank EEPROM before the amplifier", {Blank(), Amplifier()}, FT_OK, 2, 1, nullptr, nullptr},
        {"only a foreign converter", {Foreign()}, FT_OK, 0, -1, "ZORV USB desconectado", nullptr},
        {"only a blank converter", {Blank()}, FT_OK, 0, -1, "ZORV USB desconectado", nullptr},
        // The bar says what to install, not only that nothing was found.
        {"permission denied",
         {denied},
         FT_DEVICE_NOT_OPENED,
         0,
         -1,
         "ZORV USB desconectado - USB ERROR: no permission to open the amplifier's converter 0403:6001 - install the "
         "udev rule /etc/udev/rules.d/60-zorv88.rules (README)",
         "60-zorv88.rules"},
        {"amplifier held by another program",
         {busy},
         FT_DEVICE_NOT_OPENED,
         0,
         -1,
         "ZORV USB desconectado",
         "unable to claim"},
        {"nothing on the bus", {}, FT_DEVICE_NOT_FOUND, 0, -1, "ZORV USB desconectado", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        fakeusb::Reset();
        std::vector<std::shared_ptr<Device>> bus;
        for (const Device& d : c.bus) bus.push_back(fakeusb::Add(d));
        {
            FtdiConverter fresh;
            EXPECT_EQ(fresh.Open(0), c.firstOpen);
        }
        for (const auto& d : bus) d->claims = d->detaches = d->reattaches = 0;
        {
            FtdiLink l;
            EXPECT_EQ(l.connection.OpenLink(), c.deviceType != 0);
            EXPECT_EQ(l.core->link.deviceType.load(), c.deviceType);
            const std::string shown = l.errors.Errors().join('|').toStdString();
            if (c.error) {
                EXPECT_TRUE(l.errors.Errors().contains(QString::fromUtf8(c.error))) << shown;
            } else {
                EXPECT_TRUE(l.errors.Errors().isEmpty()) << shown;
            }
            if (c.log) {
                EXPECT_TRUE(LogCapture::Contains(QString::fromUtf8(c.log))) << LogCapture::All().toStdString();
            }
            for (std::size_t i = 0; i < bus.size(); ++i) {
                SCOPED_TRACE(i);
                const bool amplifier = static_cast<int>(i) == c.amplifierAt;
                EXPECT_EQ(bus[i]->claims, amplifier ? 1 : 0);
                EXPECT_EQ(bus[i]->kernelDriver, !amplifier && c.bus[i].kernelDriver)
                    << "only the amplifier loses ftdi_sio";
                EXPECT_EQ(bus[i]->claimed, amplifier || c.bus[i].claimed);
                EXPECT_EQ(bus[i]->eepromReads, 0) << "identified by the product string alone";
                EXPECT_EQ(bus[i]->resets + bus[i]->baudRequests > 0, amplifier) << "nothing is sent to others";
            }
            if (c.amplifierAt >= 0) {
                EXPECT_EQ(l.core->link.linkOpen.load(), true);
                EXPECT_EQ(bus[static_cast<std::size_t>(c.amplifierAt)]->latencyMs, 3);
            }
            l.connection.CloseLink();
            EXPECT_EQ(fakeusb::TheBus().liveHandles, 0);
            for (std::size_t i = 0; i < bus.size(); ++i) {
                EXPECT_EQ(bus[i]->kernelDriver, c.bus[i].kernelDriver) << "kernel drivers as they were before";
                EXPECT_EQ(bus[i]->claimed, c.bus[i].claimed);
            }
            if (c.amplifierAt >= 0) {
                EXPECT_EQ(bus[static_cast<std::size_t>(c.amplifierAt)]->reattaches, 1);
            }
        }
        EXPECT_EQ(fakeusb::TheBus().liveDevices, 0) << "every device reference given back";
    }
}

TEST(FtdiHarness, QueueQueryMakesOneTransferAndWaitsAtMostTheLatency) {
    OpenedConverter c(Amplifier());
    fakeusb::Bus& bus = fakeusb::TheBus();
    struct Step {
        const char* name;
        std::size_t waitingOnChip;
        std::uint32_t expectCount;  // what the query reports (data bytes, status bytes stripped)
    };
    // 256-byte transfers on a 64-byte endpoint: four packets of 62 data bytes.
    const Step steps[] = {
        {"nothing to send", 0, 0},
        {"a trickle", 10, 10},
        {"a burst larger than one transfer", 1000, 10 + 248},
        {"the rest of the burst, in one more transfer", 0, 10 + 248 + 248},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        for (std::size_t i = 0; i < s.waitingOnChip; ++i) c.dev->toHost.push_back(static_cast<std::uint8_t>(i));
        const int transfersBefore = c.dev->bulkIn;
        const std::int64_t before = bus.NowMs();
        std::uint32_t n = 12345;
        ASSERT_EQ(c.ftdi.GetQueueStatus(&n), FT_OK);
        EXPECT_EQ(n, s.expectCount);
        EXPECT_EQ(c.dev->bulkIn - transfersBefore, 1) << "one bulk transfer per query";
        EXPECT_LE(bus.NowMs() - before, 3) << "no longer than the chip's 3 ms latency";
    }
    // The amplifier's stream, 12 bytes a millisecond (a frame every 3.3 ms):
    // every query and read still takes one transfer and one latency period.
    std::int64_t fedUpTo = bus.NowMs();
    c.dev->pump = [&fedUpTo, &bus](Device& d) {
        for (; fedUpTo < bus.NowMs(); ++fedUpTo)
            for (int i = 0; i < 12; ++i) d.toHost.push_back(0x42);
    };
    std::int64_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        const int transfersBefore = c.dev->bulkIn;
        const std::int64_t before = bus.NowMs();
        std::uint32_t waiting = 0, got = 0;
        std::uint8_t buffer[16000];
        ASSERT_EQ(c.ftdi.GetQueueStatus(&waiting), FT_OK);
        ASSERT_EQ(c.ftdi.Read(buffer, waiting, &got), FT_OK);
        EXPECT_EQ(got, waiting);
        EXPECT_EQ(c.dev->bulkIn - transfersBefore, 1);
        longest = std::max(longest, bus.NowMs() - before);
    }
    EXPECT_LE(longest, 3);
    std::printf("[ measure  ] queue query + read at 12 bytes/ms: longest %lld ms simulated, one transfer each\n",
                static_cast<long long>(longest));
    c.dev->pump = nullptr;

    // A full read-ahead buffer makes the query answer without any transfer.
    for (int i = 0; i < 20000; ++i) c.dev->toHost.push_back(0x55);
    std::uint32_t n = 0;
    for (int i = 0; i < 200 && n < 16000; ++i) ASSERT_EQ(c.ftdi.GetQueueStatus(&n), FT_OK);
    ASSERT_GE(n, 16000u);
    const int transfers = c.dev->bulkIn;
    ASSERT_EQ(c.ftdi.GetQueueStatus(&n), FT_OK);
    EXPECT_EQ(c.dev->bulkIn, transfers);
}

TEST(FtdiHarness, ChipOverrunsAreCountedAndLogged) {
    LogCapture log;
    Device d = Amplifier();
    d.fifoBytes = 256;  // an FT232R's receive buffer
    OpenedConverter c(d);
    for (int i = 0; i < 200; ++i) c.dev->toHost.push_back(1);
    std::uint32_t n = 0;
    ASSERT_EQ(c.ftdi.GetQueueStatus(&n), FT_OK);
    EXPECT_EQ(c.ftdi.ChipOverruns(), 0u);
    // The host looks away while 1000 bytes arrive: 744 of them never leave the chip.
    for (int i = 0; i < 1000; ++i) c.dev->toHost.push_back(2);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(c.ftdi.GetQueueStatus(&n), FT_OK);
    EXPECT_EQ(n, 200u + 256u);
    EXPECT_EQ(c.ftdi.ChipOverruns(), 1u);
    EXPECT_TRUE(LogCapture::Contains(QStringLiteral("receive overrun"))) << LogCapture::All().toStdString();
}

TEST(FtdiHarness, InTransfersAreWholePacketsAndTheDataComesInOrder) {
    struct Case {
        const char* name;
        std::uint16_t bcdDevice, maxPacket;
        std::uint32_t inTransfer, expectChunk;
    };
    const Case cases[] = {
        {"full-speed FT232R, 256 bytes", 0x0600, 64, 256, 256},
        {"full-speed FT232R, 100 bytes rounds up", 0x0600, 64, 100, 128},
        {"high-speed FT232H, 256 bytes rounds up to a 512-byte packet", 0x0900, 512, 256, 512},
        {"high-speed FT2232H, 4096 bytes", 0x0700, 512, 4096, 4096},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Device d = Amplifier();
        d.bcdDevice = k.bcdDevice;
        d.maxPacket = k.maxPacket;
        OpenedConverter c(d);
        ASSERT_EQ(c.ftdi.SetUsbParameters(k.inTransfer, 0), FT_OK);
        EXPECT_EQ(c.ftdi.InChunkBytes(), k.expectChunk);
        std::vector<std::uint8_t> sent(7000), got;
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 % 251);
        std::size_t fed = 0;
        for (int pass = 0; pass < 2000 && got.size() < sent.size(); ++pass) {
            // The amplifier delivers in bursts of up to 700 bytes, with pauses.
            if (pass % 3 == 0 && fed < sent.size()) {
                const std::size_t n = std::min<std::size_t>(700, sent.size() - fed);
                c.dev->toHost.insert(c.dev->toHost.end(), sent.begin() + static_cast<std::ptrdiff_t>(fed),
                                     sent.begin() + static_cast<std::ptrdiff_t>(fed + n));
                fed += n;
            }
            std::uint32_t waiting = 0;
            ASSERT_EQ(c.ftdi.GetQueueStatus(&waiting), FT_OK);
            std::uint8_t buffer[16000];
            std::uint32_t n = 0;
            ASSERT_EQ(c.ftdi.Read(buffer, waiting, &n), FT_OK);
            ASSERT_EQ(n, waiting);
            got.insert(got.end(), buffer, buffer + n);
        }
        EXPECT_EQ(c.dev->overflows, 0);
        EXPECT_EQ(got, sent);
    }
}

TEST(FtdiHarness, FailuresBecomeTheStatusesTheConnectionExpects) {
    LogCapture log;
    struct Case {
        const char* name;
        std::function<void(Device&)> arrange;
        std::function<int(FtdiConverter&, std::uint32_t* value)> act;
        int status;
        std::uint32_t value;  // count or bytes written after the call
        const char* log;
    };
    auto query = [](FtdiConverter& f, std::uint32_t* v) {
        *v = 488;  // what the connection reads when the query leaves the count alone
        return f.GetQueueStatus(v);
    };
    auto read = [](FtdiConverter& f, std::uint32_t* v) {
        std::uint8_t b[488];
        return f.Read(b, sizeof b, v);
    };
    auto write300 = [](FtdiConverter& f, std::uint32_t* v) {
        const std::vector<std::uint8_t> image(300, 0x5A);
        return f.Write(image.data(), 300, v);
    };
    auto latency = [](FtdiConverter& f, std::uint32_t* v) {
        *v = 0;
        return f.SetLatencyTimer(3);
    };
    auto purge = [](FtdiConverter& f, std::uint32_t* v) {
        *v = 0;
        return f.Purge(FT_PURGE_RX);
    };
    const Case cases[] = {
        {"query after an unplug leaves the count", [](Device& d) { d.Unplug(); }, query, FT_DEVICE_NOT_FOUND, 488,
         "unplugged"},
        {"read after an unplug", [](Device& d) { d.Unplug(); }, read, FT_DEVICE_NOT_FOUND, 0, nullptr},
        {"unplug while the chip holds the in request",
         [](Device& d) {
             d.pump = [](Device& dev) {
                 if (dev.latencyWaits > 0) dev.Unplug();
             };
         },
         query, FT_DEVICE_NOT_FOUND, 488, nullptr},
        {"query on an I/O error", [](Device& d) { d.failBulkIn = LIBUSB_ERROR_IO; }, query, FT_IO_ERROR, 488, "I/O"},
        {"query on a stalled endpoint", [](Device& d) { d.failBulkIn = LIBUSB_ERROR_PIPE; }, query, FT_IO_ERROR, 488,
         nullptr},
        {"write after an unplug", [](Device& d) { d.Unplug(); }, write300, FT_DEVICE_NOT_FOUND, 0, nullptr},
        {"write that times out returns what went", [](Device& d) { d.writeBudget = 100; }, write300, FT_OK, 100,
         "timed out after 100 of 300"},
        {"write on an I/O error", [](Device& d) { d.failBulkOut = LIBUSB_ERROR_IO; }, write300, FT_IO_ERROR, 0,
         nullptr},
        {"latency request refused", [](Device& d) { d.failControl = LIBUSB_ERROR_PIPE; }, latency, FT_IO_ERROR, 0,
         "latency"},
        {"purge request refused", [](Device& d) { d.failControl = LIBUSB_ERROR_PIPE; }, purge, FT_IO_ERROR, 0, "purge"},
        {"purge after an unplug", [](Device& d) { d.Unplug(); }, purge, FT_IO_ERROR, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedConverter o(Amplifier());
        c.arrange(*o.dev);
        std::uint32_t value = 0;
        EXPECT_EQ(c.act(o.ftdi, &value), c.status);
        EXPECT_EQ(value, c.value);
        if (c.log) {
            EXPECT_TRUE(LogCapture::Contains(QString::fromUtf8(c.log))) << LogCapture::All().toStdString();
        }
        EXPECT_EQ(o.ftdi.Close(), FT_OK);
    }

    // A converter that is not the amplifier is only looked at.
    fakeusb::Reset();
    fakeusb::Add(Foreign());
    FtdiConverter ftdi;
    std::uint32_t n = 0;
    std::uint8_t b[4];
    std::string description;
    EXPECT_EQ(ftdi.GetQueueStatus(&n), FT_INVALID_HANDLE);
    EXPECT_EQ(ftdi.Write(b, 4, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(ftdi.ReadDescription(&description), FT_INVALID_HANDLE);
    ASSERT_EQ(ftdi.Open(0), FT_OK);
    EXPECT_FALSE(ftdi.Claimed());
    ASSERT_EQ(ftdi.ReadDescription(&description), FT_OK);
    EXPECT_EQ(description, "FT232R USB UART");
    EXPECT_EQ(ftdi.GetQueueStatus(&n), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(ftdi.Write(b, 4, &n), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(ftdi.Close(), FT_OK);
    EXPECT_EQ(ftdi.Close(), FT_INVALID_HANDLE);
}

TEST(FtdiHarness, UsbIdListIsASetting) {
    std::vector<UsbId> ids;
    std::string error;
    ASSERT_TRUE(ParseUsbIds("0403:6001,1a2b:00Ff", &ids, &error)) << error;
    EXPECT_EQ(ids, (std::vector<UsbId>{{0x0403, 0x6001}, {0x1a2b, 0x00ff}}));
    EXPECT_EQ(FormatUsbIds(ids), "0403:6001,1a2b:00ff");
    for (const char* bad : {"", "0403-6001", "0403:6001,", "403:6001", "0403:60011", "0403:6g01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseUsbIds(bad, &ids, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(FtdiUdevRule({{0x1a2b, 0x00ff}}),
              "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1a2b\", ATTRS{idProduct}==\"00ff\", MODE=\"0660\", "
              "GROUP=\"plugdev\"\n");

    // An amplifier converter with its own ids is found only when listed.
    fakeusb::Reset();
    Device own = Amplifier();
    own.vendor = 0x1a2b;
    own.product = 0x00ff;
    fakeusb::Add(Foreign());
    fakeusb::Add(own);
    EXPECT_EQ(FtdiConverter::CountDevices(), 1);
    EXPECT_EQ(FtdiConverter::CountDevices({{0x1a2b, 0x00ff}}), 1);
    {
        FtdiConverter defaults;
        EXPECT_EQ(defaults.Open(1), FT_DEVICE_NOT_FOUND);
    }
    FtdiSettings settings;
    settings.ids = {{0x1a2b, 0x00ff}};
    FtdiConverter listed(settings);
    ASSERT_EQ(listed.Open(0), FT_OK);
    EXPECT_TRUE(listed.Claimed());
}

TEST(FtdiHarness, UnplugMidStreamFailsTheLinkAtTheFirstRead) {
    fakeusb::Reset();
    auto amp = fakeusb::Add(Amplifier());
    FtdiLink l;
    ASSERT_TRUE(l.connection.OpenLink());
    l.core->link.programRunning = true;
    auto block = std::make_unique<FrameBlock>();
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 40; ++k) amp->toHost.push_back(0);
        ASSERT_TRUE(l.connection.ReadFrames(*block));
    }
    EXPECT_FALSE(l.core->link.linkFailed.load());
    amp->Unplug();
    EXPECT_FALSE(l.connection.ReadFrames(*block));
    EXPECT_TRUE(l.core->link.linkFailed.load()) << "noticed at the first read, not after ten empty ones";
}

TEST(FtdiHarness, ReaderAndCloseNeverMeetOnAFreedHandle) {
    fakeusb::Reset();
    auto amp = fakeusb::Add(Amplifier());
    FtdiConverter ftdi;
    ASSERT_EQ(ftdi.Open(0), FT_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::uint8_t b[512];
        while (!stop) {
            std::uint32_t n = 488, got = 0;
            if (ftdi.GetQueueStatus(&n) == FT_OK) ftdi.Read(b, std::min<std::uint32_t>(n, sizeof b), &got);
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int seen = reads.load();
        while (reads.load() == seen) std::this_thread::yield();  // a read between every close and open
        ftdi.Close();
        ASSERT_EQ(ftdi.Open(0), FT_OK);
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(amp->claims, 201);
    EXPECT_EQ(amp->reattaches, 200);
}

// The exam's reading loop on a manual clock: ReadFrames as the acquisition
// thread runs it, the supervisor every 1.3 s as the exam timer runs it.
struct SoakResult {
    std::uint64_t frames = 0;
    int recoveries = 0;
    bool failedAtEnd = true;
    bool runningAtEnd = false;
    QStringList errors;
};

SoakResult Soak(AmplifierConnection& connection, LinkCore& core, LinkSettings& settings, ManualClock& clock,
                const RecordingErrorDisplay& errors, const QString& program, int seconds) {
    SoakResult r;
    connection.SetProgramFile(program);
    connection.SetSettingsSender(&settings);
    connection.StartUp(nullptr, 0, 0);
    EXPECT_TRUE(core.link.programRunning.load()) << errors.Errors().join('|').toStdString();
    settings.InitialSettings();
    core.protocol.Zero(false);
    EXPECT_TRUE(core.protocol.StartAcquisition());
    core.link.failureReported = true;
    auto block = std::make_unique<FrameBlock>();
    std::int64_t nextSupervisor = clock.NowMs() + 1300;
    const std::int64_t end = clock.NowMs() + 1000 * seconds;
    while (clock.NowMs() < end) {
        connection.ReadFrames(*block);
        r.frames += block->count;
        if (clock.NowMs() >= nextSupervisor) {
            connection.LinkSupervisor();
            nextSupervisor += 1300;
        }
    }
    r.recoveries = connection.Counters().recoveries.load();
    r.failedAtEnd = core.link.linkFailed.load();
    r.runningAtEnd = core.link.programRunning.load();
    r.errors = errors.Errors();
    return r;
}

// The amplifier behind the converter is the virtual one: the link starts,
// streams and comes back after each pull of the cable, as it does with the
// virtual amplifier in-process.
TEST(FtdiHarness, FaultSoakUnplugAndReplugRecovers) {
    QTemporaryDir dir;
    const QString program = dir.path() + QStringLiteral("/zorv88V2.bin");
    {
        const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    const char* scriptText = "0 hr 75\n10 fault unplug 3\n25 fault unplug 2\n40 fault unplug 4\n";
    constexpr int kSeconds = 60;

    fakeusb::Reset();
    auto foreign = fakeusb::Add(Foreign());
    FtdiLink l;
    vamp::PhysiologyScript script;
    ASSERT_TRUE(script.Parse(scriptText, nullptr));
    auto amplifier = std::make_shared<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), std::move(script));
    const std::int64_t start = l.clock.NowMs();
    Device d = Amplifier();
    int plugGeneration = 0;
    d.pump = [amplifier, &l, start, plugGeneration](Device& dev) mutable {
        amplifier->AdvanceTo(static_cast<double>(l.clock.NowMs() - start) / 1000.0);
        const vamp::LinkCondition c = amplifier->Condition();
        if (c.unplugged) {
            if (dev.present) dev.Unplug();
        } else if (!dev.present || c.plugGeneration != plugGeneration) {
            dev.Replug();
            plugGeneration = c.plugGeneration;
        }
        std::uint8_t bytes[4096];
        while (const std::size_t n = amplifier->Take(bytes, sizeof bytes))
            if (dev.present) dev.toHost.insert(dev.toHost.end(), bytes, bytes + n);
    };
    d.onWrite = [amplifier](Device&, const std::uint8_t* p, std::size_t n) {
        amplifier->Receive(p, n, amplifier->Now(), true);
    };
    auto amp = fakeusb::Add(std::move(d));
    const SoakResult ftdi = Soak(l.connection, *l.core, l.settings, l.clock, l.errors, program, kSeconds);

    // The same script on the in-process virtual amplifier.
    ManualClock clock;
    vamp::PhysiologyScript script2;
    ASSERT_TRUE(script2.Parse(scriptText, nullptr));
    VirtualConverter inProcess(
        std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), std::move(script2)), clock);
    auto core = std::make_unique<LinkCore>(clock, nullptr);
    RecordingErrorDisplay errors;
    LeadDisplayState leads;
    LinkSettings settings{core->protocol, leads, clock};
    AmplifierConnection connection{core->link, core->stores,      core->parser, core->protocol, inProcess,
                                   errors,     PortugueseTexts(), clock,        clock};
    const SoakResult virt = Soak(connection, *core, settings, clock, errors, program, kSeconds);

    std::printf(
        "[ measure  ] soak %d s, 3 unplugs: ftdi %llu frames, %d recoveries; in-process %llu frames, %d "
        "recoveries; %d in transfers\n",
        kSeconds, static_cast<unsigned long long>(ftdi.frames), ftdi.recoveries,
        static_cast<unsigned long long>(virt.frames), virt.recoveries, amp->bulkIn);
    std::printf("[ measure  ] soak: ftdi error bar: %s\n",
                ftdi.errors.join(QStringLiteral(" | ")).toUtf8().constData());
    std::printf("[ measure  ] soak: in-process error bar: %s\n",
                virt.errors.join(QStringLiteral(" | ")).toUtf8().constData());
    EXPECT_GE(ftdi.recoveries, 3);
    EXPECT_FALSE(ftdi.failedAtEnd);
    EXPECT_TRUE(ftdi.runningAtEnd);
    EXPECT_EQ(ftdi.recoveries, virt.recoveries);
    // 60 s at 300 frames/s less 9 s unplugged and the recoveries.
    EXPECT_GT(ftdi.frames, 300u * 40);
    EXPECT_LT(ftdi.frames, 300u * 51);
    EXPECT_GT(ftdi.frames, virt.frames * 95 / 100);
    EXPECT_LT(ftdi.frames, virt.frames * 105 / 100);
    EXPECT_TRUE(ftdi.errors.contains(QStringLiteral("Hardware de processamento de sinais inativo")));
    EXPECT_EQ(ftdi.errors, virt.errors) << "the operator sees the same messages";
    EXPECT_EQ(foreign->claims, 0) << "recoveries never claim the foreign converter";
    EXPECT_TRUE(foreign->kernelDriver);
    EXPECT_EQ(amp->overflows, 0);
    l.connection.CloseLink();
    EXPECT_TRUE(amp->kernelDriver);
    EXPECT_EQ(fakeusb::TheBus().liveHandles, 0);
}

}  // namespace
}  // namespace zorv
