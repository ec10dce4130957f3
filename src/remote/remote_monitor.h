#pragma once
// The remote monitoring server as the exam window runs it: opened when the
// window starts monitoring (if remote monitoring is on), closed when the
// window closes. It connects the server to the parser, publishes the exam
// header and status from a status source every 100 ms on the window thread,
// and shows the server thread's messages on the window thread without the
// server thread waiting for them.
//
// Threads: create, open and close it on the window thread.

#include <QObject>
#include <memory>
#include <mutex>

#include "remote/remote_server.h"

class QTimer;

namespace zorv {

class ErrorDisplay;
class PacketParser;

// Where the exam header and status come from. Called on the window thread.
class RemoteStatusSource {
  public:
    virtual ~RemoteStatusSource() = default;
    virtual RemoteHeaderInfo Header() const = 0;
    virtual RemoteExamStatus Status() const = 0;
};

class RemoteMonitor {
  public:
    // parseMutex: the lock the parser is fed under (to detach safely).
    RemoteMonitor(PacketParser& parser, std::mutex& parseMutex, const RemoteStatusSource& source, ErrorDisplay& errors,
                  RemoteServerTexts texts, StationAllowList allowed, RemoteServerOptions options = {});
    ~RemoteMonitor();
    RemoteMonitor(const RemoteMonitor&) = delete;
    RemoteMonitor& operator=(const RemoteMonitor&) = delete;

    void Open();
    // The exam window closes: a connected station receives what is queued
    // and the close status (phase 0xFF), then the server ends.
    void Close();
    // Publishes the source's header and status now (the timer does it
    // every 100 ms).
    void Publish();

    RemoteMonitorServer& Server() { return *server_; }

  private:
    PacketParser& parser_;
    std::mutex& parseMutex_;
    const RemoteStatusSource& source_;
    ErrorDisplay& errors_;
    std::unique_ptr<QObject> context_;  // lives on the window thread; messages are queued to it
    std::unique_ptr<RemoteMonitorServer> server_;
    QTimer* timer_ = nullptr;  // owned by context_
    bool open_ = false;
};

}  // namespace zorv
