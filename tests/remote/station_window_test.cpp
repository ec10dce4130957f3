// The station viewer against the real server: what it shows while the
// stream flows, "sem sinal" when it stops, and the reconnection.

#include "station_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "link/link_fixture.h"
#include "remote/remote_server.h"

namespace zorv {
namespace {

using namespace zorv::test;

template <typename F>
bool WaitUntil(F condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The yellow of "sem sinal" painted over the traces.
int NoSignalPixels(QWidget& w) {
    const QImage image = w.grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) == qRgb(255, 255, 0)) ++n;
    return n;
}

// A workstation that streams frames and a beat every 0.8 s.
struct StreamingWorkstation {
    explicit StreamingWorkstation(std::uint16_t port) {
        RemoteServerOptions options;
        options.port = port;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        server = std::make_unique<RemoteMonitorServer>(StationAllowList(), RemoteServerTexts{}, nullptr, options);
        RemoteHeaderInfo h;
        std::memcpy(h.patient, "Ana Paula", 10);
        server->PublishHeader(h);
        server->Start();
        producer = std::thread([this] {
            const Bytes f = FullFrame(300);
            for (int n = 0; !stop; ++n) {
                server->ForwardPacket(f.data(), f.size());
                if (n % 240 == 0) server->ForwardBeatInterval(240);
                std::this_thread::sleep_for(std::chrono::microseconds(3333));
            }
        });
    }
    ~StreamingWorkstation() {
        stop = true;
        producer.join();
        server->Stop(true);
    }
    std::unique_ptr<RemoteMonitorServer> server;
    std::atomic<bool> stop{false};
    std::thread producer;
};

TEST(StationWindow, ShowsTheStreamSaysSemSinalWhenItStopsAndReconnects) {
    auto ws = std::make_unique<StreamingWorkstation>(0);
    ASSERT_TRUE(WaitUntil([&] { return ws->server->ListeningPort() != 0; }, 3000));
    const std::uint16_t port = ws->server->ListeningPort();
    StationWindow window(QStringLiteral("127.0.0.1"), port);
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return window.FramesThisConnection() > 300 && window.HeartRate() != 0; }, 5000));
    EXPECT_EQ(window.HeartRate(), 75);  // 18000 / 240
    EXPECT_EQ(window.PatientShown(), QStringLiteral("Ana Paula"));
    EXPECT_EQ(NoSignalPixels(window), 0);

    ws.reset();  // the exam window closes
    EXPECT_TRUE(WaitUntil([&] { return NoSignalPixels(window) > 100; }, 4000)) << "sem sinal";

    ws = std::make_unique<StreamingWorkstation>(port);  // the next exam
    EXPECT_TRUE(WaitUntil([&] { return window.FramesThisConnection() > 100 && NoSignalPixels(window) == 0; }, 8000))
        << "reconnected by itself";
    ws.reset();
}

}  // namespace
}  // namespace zorv
