#pragma once
// The workstation's side of remote monitoring: the exam header and status
// the server sends, taken from the records the exam window keeps, and the
// server of an exam window when remote monitoring is switched on (ServTCP).
//
// Threads: everything here runs on the window thread.

#include <functional>
#include <memory>

#include "remote/remote_monitor.h"

namespace zorv {

class ErrorDisplay;
class ExamSession;
class Workstation;

class WorkstationRemoteStatus final : public RemoteStatusSource {
  public:
    explicit WorkstationRemoteStatus(const Workstation& ws) : ws_(ws) {}

    // Header: Modop of the configuration; Tipo, FCMaxima, FCSubmaxima and
    // Paciente of the exam header.
    RemoteHeaderInfo Header() const override;
    // Status: exam kind, pressures (PS, PD) of the exam header; phase and
    // stage of the parser's live exam status; heart-rate channel, filters,
    // lead count and sensitivities of the exam window's lead state; then
    // whatever examClock fills in.
    RemoteExamStatus Status() const override;

    // The exam session's clocks and stage: exam and stage times, time left,
    // stage name (and phase and stage when it keeps them). Without it the
    // clocks read 0 and the stage name is empty.
    std::function<void(RemoteExamStatus&)> examClock;

  private:
    const Workstation& ws_;
};

// The exam session's part of the status, for examClock: exam and stage
// clocks, time left in the stage ("Res:") and the current stage label. The
// session publishes phase and stage itself (LiveExamStatus). The session
// must outlive the source it is given to.
std::function<void(RemoteExamStatus&)> ExamSessionClock(const ExamSession& session);

// The remote monitor of an exam window: nullptr when ServTCP is 0. The
// allowed stations are read from their list now.
std::unique_ptr<RemoteMonitor> MakeRemoteMonitor(Workstation& ws, const RemoteStatusSource& source,
                                                 ErrorDisplay& errors);

}  // namespace zorv
