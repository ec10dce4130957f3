/*
 * Shows a workstation's live exam in a Qt window. It connects with a QTcpSocket, feeds bytes to a
 * StationStreamDecoder, and handles each packet in OnPacket: the header and status are stored for
 * the information bar, and frames are drawn into the off-screen traces_ image by DrawFrame.
 * paintEvent draws that image under the information bar and then draws the lead labels, texts and
 * "sem sinal" warning on top. A single-shot timer reconnects two seconds after a disconnect or a
 * failed connect. A 16 ms timer repaints when a packet has marked the window dirty. Connect resets
 * the decoder and the frame counters for each connection, and a resize clears the traces.
 */
#include "station_window.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/cp1252.h"

namespace zorv {

namespace {

// Pixel sizes: the information bar above the traces, the bottom strip for the 13th lead, the
// lead-label column at the left of each column, and the band erased just ahead of the sweep.
constexpr int kInfoHeight = 92;
constexpr int kStripHeight = 110;
constexpr int kLabelWidth = 44;
constexpr int kGap = 12;
const QColor kBack(0, 0, 0);
const QColor kTrace(0, 230, 0);
const QColor kText(230, 230, 230);

// Wall-clock milliseconds, stored in lastByteMs_ and compared against it in Stalled.
std::int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Uses the same NUL cut as the dump's JSON text, but returns a QString.
QString Text(const char* bytes, std::size_t width) {
    const void* nul = std::memchr(bytes, 0, width);
    return Cp1252Decode(bytes, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : width);
}

// Each sample is divided by this before it becomes pixels. A sample of 1800 draws 200 px with
// "2N", 100 px by default, and 50 px with "N/2".
int Divisor(const char* sensitivity) {
    if (std::memcmp(sensitivity, "2N", 2) == 0) return 9;
    if (std::memcmp(sensitivity, "N/2", 3) == 0) return 36;
    return 18;
}

// Indexed by sensitivity slot: entries 0 to 11 label the twelve rows, and entry 12 labels the
// bottom strip.
const char* const kLeadNames[13] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "13ª"};
// Positions shown with 3 leads: C5, D2M, V2M.
constexpr int kThreeLeadPositions[3] = {0, 1, 7};
const char* const kThreeLeadNames[3] = {"C5", "D2M", "V2M"};

// Values not listed are shown as "fase N".
QString PhaseName(int phase) {
    switch (phase) {
        case 0: return QStringLiteral("Repouso");
        case 1: return QStringLiteral("Pré Esforço");
        case 2: return QStringLiteral("Durante Esforço");
        case 3: return QStringLiteral("Após Esforço");
        case 4: return QStringLiteral("Fim");
        case 5: return QStringLiteral("Outro exame");
        case 0xFF: return QStringLiteral("Exame encerrado");
    }
    return QStringLiteral("fase %1").arg(phase);
}

QString KindName(int kind) {
    switch (kind) {
        case 0: return QStringLiteral("ECG de Repouso");
        case 2: return QStringLiteral("Teste Ergométrico");
        case 5: return QStringLiteral("Outro exame");
    }
    return QStringLiteral("exame %1").arg(kind);
}

}  // namespace

StationWindow::StationWindow(const QString& host, std::uint16_t port, QWidget* parent)
    : QWidget(parent), host_(host), port_(port) {
    setObjectName(QStringLiteral("frmEstacao"));
    setWindowTitle(QStringLiteral("ZORV88 Estação - %1:%2").arg(host).arg(port));
    measure_ = qEnvironmentVariableIsSet("ZORV88_MEASURE");
    socket_ = new QTcpSocket(this);
    // A read buffer size of 0 lets Qt buffer without limit; OnBytes empties the buffer with
    // readAll on each readyRead.
    socket_->setReadBufferSize(0);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { OnBytes(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        decoder_.Finish([this](std::uint16_t t, const std::uint8_t* p, std::size_t n) { OnPacket(t, p, n); });
        reconnect_->start(2000);
        update();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A reconnect is only scheduled when the socket is not connected, as after a failed
        // connect. Starting a single-shot timer that is already running restarts it, so a
        // disconnect followed by an error still gives one reconnect.
        if (socket_->state() != QAbstractSocket::ConnectedState) reconnect_->start(2000);
        update();
    });
    reconnect_ = new QTimer(this);
    reconnect_->setSingleShot(true);
    connect(reconnect_, &QTimer::timeout, this, [this] { Connect(); });
    // Traces are painted as bytes arrive (OnBytes); the texts at least
    // twice a second (clocks, "sem sinal").
    repaint_ = new QTimer(this);
    repaint_->setTimerType(Qt::PreciseTimer);
    connect(repaint_, &QTimer::timeout, this, [this] {
        // ++idleTicks_ only runs on ticks with nothing new. Every 30th such tick, about 480 ms,
        // repaints anyway so the clocks and the stall warning refresh.
        if (dirty_ || ++idleTicks_ % 30 == 0) {
            dirty_ = false;
            update();
        }
    });
    repaint_->start(16);
    resize(1200, 760);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBack);
    setPalette(pal);
    setAutoFillBackground(true);
    Connect();
}

// The socket reports "disconnected" while QWidget's destructor deletes it,
// after this window's members are gone: its signals stop reaching us first.
StationWindow::~StationWindow() {
    // The timers are stopped as well, so neither fires into a half-destroyed window.
    socket_->disconnect(this);
    reconnect_->stop();
    repaint_->stop();
}

QString StationWindow::PatientShown() const {
    // A missing header and an empty name both show the placeholder.
    const QString patient = haveHeader_ ? Text(header_.patient, sizeof header_.patient) : QString();
    return patient.isEmpty() ? QStringLiteral("(sem paciente)") : patient;
}

void StationWindow::Connect() {
    // Any old connection is aborted first. The decoder is reset so bytes from the old stream never
    // join the new one. The traces, header and status are kept.
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    decoder_.Reset();
    framesThisConnection_ = framesPainted_ = 0;
    socket_->connectToHost(host_, port_);
}

bool StationWindow::Stalled() const {
    // A window that has never received a byte counts as stalled, as does one whose last byte is
    // more than 1500 ms old, even while connected.
    return socket_->state() != QAbstractSocket::ConnectedState || lastByteMs_ == 0 || NowMs() - lastByteMs_ > 1500;
}

void StationWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ResetTraces();
}

void StationWindow::ResetTraces() {
    // The image is the window minus the information bar, at least 200 by 100 pixels. Resetting
    // sweepX_ and haveLast_ starts the sweep again at the left.
    const int h = std::max(100, height() - kInfoHeight);
    traces_ = QImage(std::max(200, width()), h, QImage::Format_RGB32);
    traces_.fill(kBack);
    sweepX_ = 0;
    haveLast_ = false;
}

void StationWindow::OnBytes() {
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty()) return;
    lastByteMs_ = NowMs();
    decoder_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                  [this](std::uint16_t t, const std::uint8_t* p, std::size_t n) { OnPacket(t, p, n); });
    // The workstation sends in passes (every 50 ms while the stream is
    // live): paint what a pass brought now rather than at the next tick.
    if (dirty_) {
        dirty_ = false;
        update();
    }
}

void StationWindow::OnPacket(std::uint16_t type, const std::uint8_t* packet, std::size_t) {
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::ExamHeader:
            header_ = ParseHeaderPacket(packet);
            haveHeader_ = true;
            break;
        case RemotePacketType::ExamStatus: {
            const RemoteStatusPacket r = ParseStatusPacket(packet);
            const bool modeChanged = haveStatus_ && r.status.leadCount != status_.leadCount;
            status_ = r.status;
            haveStatus_ = true;
            // Integer division: an interval of 150 gives 120. An interval of 0 keeps the previous
            // rate.
            if (r.interval > 0) heartRate_ = 18000 / r.interval;
            // Switching between 3 leads and any other count changes the layout, so old traces are
            // cleared. This is only checked once an earlier status exists.
            if (modeChanged) ResetTraces();
            break;
        }
        case RemotePacketType::FullFrame: DrawFrame(packet, 17); break;
        case RemotePacketType::ShortFrame: DrawFrame(packet, 14); break;
        case RemotePacketType::ComplexSummary: break;
    }
    dirty_ = true;
}

void StationWindow::DrawFrame(const std::uint8_t* packet, int channels) {
    ++framesThisConnection_;
    std::int16_t sample[17];
    // A short frame sets 14 channels; the other 3 keep the values from the previous frame held in
    // last_.
    std::memcpy(sample, last_, sizeof sample);
    for (int c = 0; c < channels; ++c)
        sample[c] = static_cast<std::int16_t>(packet[4 + 2 * c] | (packet[5 + 2 * c] << 8));
    if (traces_.isNull()) ResetTraces();

    const bool three = haveStatus_ && status_.leadCount == 3;
    const int rows = three ? 3 : 6;
    const int panelHeight = traces_.height() - kStripHeight;
    const int rowHeight = panelHeight / rows;
    const int columns = three ? 1 : 2;
    const int columnWidth = traces_.width() / columns;
    const int sweepWidth = columnWidth - kLabelWidth;

    // Two frames make a column: their lowest and highest point are joined.
    for (int k = 0; k < 13; ++k) {
        // Sensitivity slot k shows channel k+1, and slot 12 wraps around to channel 0: (12+1)%13
        // is 0.
        const int channel = (k + 1) % 13;
        const int divisor = haveStatus_ ? Divisor(status_.sensitivity[k]) : 18;
        const int v = sample[channel] / divisor;
        // The first frame of a pair starts the min/max, and the second widens it. One pixel column
        // is drawn for every two frames.
        if (frameParity_ == 0) {
            pairMin_[k] = pairMax_[k] = static_cast<std::int16_t>(v);
        } else {
            pairMin_[k] = static_cast<std::int16_t>(std::min<int>(pairMin_[k], v));
            pairMax_[k] = static_cast<std::int16_t>(std::max<int>(pairMax_[k], v));
        }
    }
    std::memcpy(last_, sample, sizeof last_);
    frameParity_ ^= 1;
    if (frameParity_ != 0) return;

    QPainter p(&traces_);
    const int x = kLabelWidth + sweepX_;
    // Erase the gap ahead of the sweep in every column and in the strip.
    for (int col = 0; col < columns; ++col) {
        const int cx = col * columnWidth + x;
        // Erases up to kGap pixels ahead, clipped at the column's right edge. Any remainder wraps
        // to just after that column's labels. With columnWidth 600 and sweepX_ 550, x is 594: 6 px
        // are erased at 594 and 6 px at 44.
        p.fillRect(cx, 0, std::min(kGap, col * columnWidth + columnWidth - cx), panelHeight, kBack);
        if (cx + kGap > col * columnWidth + columnWidth)
            p.fillRect(col * columnWidth + kLabelWidth, 0, cx + kGap - col * columnWidth - columnWidth, panelHeight,
                       kBack);
    }
    const int stripWidth = traces_.width() - kLabelWidth;
    // The strip advances one pixel per pair from the connection's frame count over the full width
    // minus the labels, apart from sweepX_. It restarts at the left on each connection.
    const int stripX = kLabelWidth + (framesThisConnection_ / 2) % stripWidth;
    p.fillRect(stripX, panelHeight, std::min(kGap, traces_.width() - stripX), kStripHeight, kBack);
    p.setPen(kTrace);
    auto draw = [&](int slot, int px, int mid, int k) {
        // Larger samples go upward from the row's middle, and both ends are clamped inside the
        // image.
        const int y0 = std::clamp(mid - pairMax_[k], 0, traces_.height() - 1);
        const int y1 = std::clamp(mid - pairMin_[k], 0, traces_.height() - 1);
        // Joins the previous column's midpoint to this span so the trace stays continuous. The
        // first column after a reset draws only the span.
        const int from = haveLast_ ? prevY_[slot] : y0;
        p.drawLine(px, std::min(from, y0), px, std::max(from, y1));
        prevY_[slot] = (y0 + y1) / 2;
    };
    if (three) {
        // Three-lead mode shows slots 0, 1 and 7 in a single column, labelled with
        // kThreeLeadNames.
        for (int r = 0; r < 3; ++r) draw(r, x, r * rowHeight + rowHeight / 2, kThreeLeadPositions[r]);
    } else {
        // Slots 0 to 5 fill the left column and 6 to 11 the right one.
        for (int k = 0; k < 12; ++k) draw(k, (k / 6) * columnWidth + x, (k % 6) * rowHeight + rowHeight / 2, k);
    }
    draw(13, stripX, panelHeight + kStripHeight / 2, 12);
    haveLast_ = true;
    // The sweep wraps to the left after sweepWidth pixel columns.
    sweepX_ = (sweepX_ + 1) % sweepWidth;
}

void StationWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBack);
    // Labels are drawn over the image on every paint, so the erase band ahead of the sweep never
    // removes them.
    p.drawImage(0, kInfoHeight, traces_);

    const bool three = haveStatus_ && status_.leadCount == 3;
    const int panelHeight = traces_.height() - kStripHeight;
    const int rows = three ? 3 : 6;
    const int columnWidth = traces_.width() / (three ? 1 : 2);
    QFont small = font();
    small.setPixelSize(13);
    small.setBold(true);
    p.setFont(small);
    p.setPen(kText);
    for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < (three ? 1 : 2); ++col) {
            const int k = three ? kThreeLeadPositions[r] : col * 6 + r;
            const QString name = three ? QString::fromUtf8(kThreeLeadNames[r]) : QString::fromUtf8(kLeadNames[k]);
            // Only the first 3 of each 4-byte sensitivity field are shown, read as Latin-1.
            const QString sens = haveStatus_ ? QString::fromLatin1(status_.sensitivity[k], 3) : QString();
            p.drawText(QRect(col * columnWidth + 2, kInfoHeight + r * (panelHeight / rows), kLabelWidth - 4, 40),
                       Qt::AlignLeft | Qt::AlignTop, name + QLatin1Char('\n') + sens);
        }
    }
    p.drawText(QRect(2, kInfoHeight + panelHeight, kLabelWidth - 4, 40), Qt::AlignLeft | Qt::AlignTop,
               QString::fromUtf8(kLeadNames[12]) + QLatin1Char('\n') +
                   (haveStatus_ ? QString::fromLatin1(status_.sensitivity[12], 3) : QString()));
    p.setPen(QColor(60, 60, 60));
    p.drawLine(0, kInfoHeight + panelHeight, width(), kInfoHeight + panelHeight);
    if (!three) p.drawLine(columnWidth, kInfoHeight, columnWidth, kInfoHeight + panelHeight);

    // Information bar.
    p.fillRect(0, 0, width(), kInfoHeight, QColor(20, 20, 40));
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    p.setFont(big);
    p.setPen(kText);
    const QString patient = PatientShown();
    p.drawText(QRect(10, 4, width() / 2, 30), Qt::AlignLeft | Qt::AlignVCenter, patient);
    const QString kind = haveHeader_ ? KindName(header_.examKind) : QString();
    const QString phase = haveStatus_ ? PhaseName(status_.phase) : QString();
    QFont mid = font();
    mid.setPixelSize(16);
    p.setFont(mid);
    p.drawText(QRect(10, 34, width() / 2, 24), Qt::AlignLeft | Qt::AlignVCenter,
               kind + (phase.isEmpty() ? QString() : QStringLiteral("  ·  ") + phase));
    if (haveStatus_) {
        const RemoteExamStatus& s = status_;
        const QString stage = Text(s.stageName, sizeof s.stageName);
        p.drawText(QRect(10, 60, width() / 2, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Estágio %1 %2   Exame %3:%4   Estágio %5:%6   Res %7:%8")
                       .arg(s.stageIndex)
                       .arg(stage)
                       .arg(s.examMinutes, 2, 10, QLatin1Char('0'))
                       .arg(s.examSeconds, 2, 10, QLatin1Char('0'))
                       .arg(s.stageMinutes, 2, 10, QLatin1Char('0'))
                       .arg(s.stageSeconds, 2, 10, QLatin1Char('0'))
                       .arg(s.leftMinutes, 2, 10, QLatin1Char('0'))
                       .arg(s.leftSeconds, 2, 10, QLatin1Char('0')));
        p.drawText(QRect(width() / 2, 34, width() / 2 - 10, 24), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("PA %1/%2 mmHg   Filtros: Rede %3  Base %4  Musc %5")
                       .arg(s.systolic)
                       .arg(s.diastolic)
                       .arg(s.mainsFilter ? QStringLiteral("sim") : QStringLiteral("não"))
                       .arg(s.baselineFilter ? QStringLiteral("sim") : QStringLiteral("não"))
                       .arg(s.muscleFilter ? QStringLiteral("sim") : QStringLiteral("não")));
        if (haveHeader_)
            p.drawText(QRect(width() / 2, 60, width() / 2 - 10, 24), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("FC máx %1  submáx %2   %3 derivações")
                           .arg(Text(header_.fcMaxima, 4), Text(header_.fcSubmaxima, 4))
                           .arg(s.leadCount));
    }
    QFont rate = font();
    rate.setPixelSize(30);
    rate.setBold(true);
    p.setFont(rate);
    p.setPen(QColor(0, 255, 0));
    p.drawText(QRect(width() / 2, 2, width() / 2 - 10, 32), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("FC %1 bpm").arg(heartRate_ > 0 ? QString::number(heartRate_) : QStringLiteral("--")));

    if (Stalled()) {
        QFont warn = font();
        warn.setPixelSize(48);
        warn.setBold(true);
        p.setFont(warn);
        p.setPen(Qt::yellow);
        p.drawText(QRect(0, kInfoHeight, width(), height() - kInfoHeight), Qt::AlignCenter,
                   QStringLiteral("sem sinal"));
    }

    if (measure_) {
        // Frames shown for the first time by this paint.
        const std::int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // Prints one line for each multiple of 100 frames reached since the last paint, all
        // stamped with this paint's time. With framesPainted_ at 250 and framesThisConnection_ at
        // 420, it prints lines for 300 and 400.
        for (std::uint64_t k = (framesPainted_ / 100 + 1) * 100; k <= framesThisConnection_; k += 100)
            std::fprintf(stderr, "ZORV88_MEASURE station paint frame=%llu ns=%lld\n",
                         static_cast<unsigned long long>(k), static_cast<long long>(ns));
        framesPainted_ = framesThisConnection_;
    }
}

}  // namespace zorv
