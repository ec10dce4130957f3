/*
 * Runs the remote monitoring server for the exam window. The constructor builds the server with a
 * message sink that queues each text to a window-thread QObject, and adds a timer on that object
 * whose ticks call Publish. Open publishes once, starts the server thread, attaches the server to
 * the parser and starts the 100 ms timer. Close stops the timer and the server, then detaches the
 * server from the parser.
 */
#include "remote/remote_monitor.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "common/error_display.h"
#include "link/packet_parser.h"

namespace zorv {

RemoteMonitor::RemoteMonitor(PacketParser& parser, std::mutex& parseMutex, const RemoteStatusSource& source,
                             ErrorDisplay& errors, RemoteServerTexts texts, StationAllowList allowed,
                             RemoteServerOptions options)
    : parser_(parser), parseMutex_(parseMutex), source_(source), errors_(errors), context_(new QObject) {
    QObject* context = context_.get();
    ErrorDisplay* display = &errors_;
    // The server thread queues its message and goes on; the window thread
    // shows it when it gets to it.
    auto post = [context, display](const QString& text) {
        QMetaObject::invokeMethod(
            context, [display, text] { display->ShowErrorMessage(text); }, Qt::QueuedConnection);
    };
    server_ = std::make_unique<RemoteMonitorServer>(std::move(allowed), std::move(texts), post, options);
    timer_ = new QTimer(context_.get());
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { Publish(); });
}

RemoteMonitor::~RemoteMonitor() {
    if (open_) {
        // Destroyed while open: the server stops without a close status, and the lock taken after
        // detaching waits out any parse step still inside the sink.
        server_->Stop(false);
        parser_.SetRemoteSink(nullptr);
        std::lock_guard barrier(parseMutex_);
    }
}

void RemoteMonitor::Publish() {
    server_->PublishHeader(source_.Header());
    server_->PublishStatus(source_.Status());
}

void RemoteMonitor::Open() {
    if (open_) return;
    open_ = true;
    Publish();
    server_->Start();
    parser_.SetRemoteSink(server_.get());
    timer_->start(100);
}

void RemoteMonitor::Close() {
    if (!open_) return;
    open_ = false;
    timer_->stop();
    // This last publish gives the close status the current values.
    Publish();
    server_->Stop(true);
    // No parse step may still be inside the sink when the server goes.
    parser_.SetRemoteSink(nullptr);
    std::lock_guard barrier(parseMutex_);
}

}  // namespace zorv
