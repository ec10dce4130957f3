#pragma once
// The station viewer: a window that shows a running exam streamed by a
// workstation. It connects by itself and reconnects every 2 s while the
// workstation is away; it shows "sem sinal" when no byte arrived for
// 1.5 s. The 12 leads and the 13th sweep across the window at the
// sensitivities the workstation sends; heart rate from the beat intervals.
//
// With ZORV88_MEASURE set it logs, for every 100th frame of a connection,
// the instant of the first paint that shows it (steady clock, comparable
// with the workstation's hand-off instants on the same machine).

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "remote/remote_packets.h"
#include "remote/station_stream.h"

class QTcpSocket;
class QTimer;

namespace zorv {

class StationWindow final : public QWidget {
  public:
    StationWindow(const QString& host, std::uint16_t port, QWidget* parent = nullptr);
    ~StationWindow() override;

    // What the window shows, for tests.
    int HeartRate() const { return heartRate_; }
    std::uint64_t FramesThisConnection() const { return framesThisConnection_; }
    QString PatientShown() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Connect();
    void OnBytes();
    void OnPacket(std::uint16_t type, const std::uint8_t* packet, std::size_t length);
    void DrawFrame(const std::uint8_t* packet, int channels);
    void ResetTraces();
    bool Stalled() const;

    QString host_;
    std::uint16_t port_;
    QTcpSocket* socket_ = nullptr;
    QTimer* reconnect_ = nullptr;
    QTimer* repaint_ = nullptr;
    StationStreamDecoder decoder_;

    bool haveHeader_ = false, haveStatus_ = false;
    RemoteHeaderInfo header_;
    RemoteExamStatus status_;
    int heartRate_ = 0;
    std::int64_t lastByteMs_ = 0;
    bool dirty_ = false;

    // Sweep: one column every two frames; 12 columns erased ahead.
    QImage traces_;
    int sweepX_ = 0;
    int frameParity_ = 0;
    std::int16_t last_[17] = {};
    bool haveLast_ = false;
    std::int16_t pairMin_[13] = {}, pairMax_[13] = {};
    int prevY_[14] = {};  // last point drawn per trace (12 panels, 3-lead rows share, strip at 13)
    int idleTicks_ = 0;

    bool measure_ = false;
    std::uint64_t framesThisConnection_ = 0;
    std::uint64_t framesPainted_ = 0;
};

}  // namespace zorv
