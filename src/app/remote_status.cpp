#include "app/remote_status.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/workstation.h"
#include "common/byte_record.h"
#include "exam/exam_session.h"

Q_DECLARE_LOGGING_CATEGORY(zorvRemote)

namespace zorv {

namespace {

std::uint16_t Pressure(const char (&field)[4]) {
    const long v = LenientToLong(FieldBytes(field));
    return static_cast<std::uint16_t>(std::clamp<long>(v, 0, 0xFFFF));
}

}  // namespace

RemoteHeaderInfo WorkstationRemoteStatus::Header() const {
    RemoteHeaderInfo h;
    h.modop = ws_.config.Modop;
    h.examKind = ws_.header.Tipo;
    std::memcpy(h.fcMaxima, ws_.header.FCMaxima, sizeof h.fcMaxima);
    std::memcpy(h.fcSubmaxima, ws_.header.FCSubmaxima, sizeof h.fcSubmaxima);
    std::memcpy(h.patient, ws_.header.Paciente, sizeof h.patient);
    return h;
}

RemoteExamStatus WorkstationRemoteStatus::Status() const {
    RemoteExamStatus s;
    s.examKind = ws_.header.Tipo;
    s.phase = static_cast<std::uint8_t>(ws_.exam.phase.load(std::memory_order_acquire));
    s.stageIndex = static_cast<std::uint8_t>(ws_.exam.stageIndex.load(std::memory_order_acquire));
    s.systolic = Pressure(ws_.header.PS);
    s.diastolic = Pressure(ws_.header.PD);
    const LeadDisplayState& leads = ws_.leads;
    s.rateChannel = static_cast<std::uint8_t>(leads.rateChannel);
    s.mainsFilter = leads.filters.mains;
    s.baselineFilter = leads.filters.baseline;
    s.muscleFilter = leads.filters.muscle;
    s.leadCount = leads.threeLead ? 3 : 13;
    for (int k = 0; k < kLeadPositions; ++k) std::memcpy(s.sensitivity[k], leads.sensitivity[k].data(), 4);
    if (examClock) examClock(s);
    return s;
}

std::function<void(RemoteExamStatus&)> ExamSessionClock(const ExamSession& session) {
    return [&session](RemoteExamStatus& s) {
        s.examMinutes = static_cast<std::uint8_t>(session.ExamMinutes());
        s.examSeconds = static_cast<std::uint8_t>(session.ExamSeconds());
        s.stageMinutes = static_cast<std::uint8_t>(session.StageMinutes());
        s.stageSeconds = static_cast<std::uint8_t>(session.StageSeconds());
        // The time left as the window shows it: "Res: mm:ss".
        int minutes = 0, seconds = 0;
        if (std::sscanf(session.RemainingText().toLatin1().constData(), "Res: %d:%d", &minutes, &seconds) == 2) {
            s.leftMinutes = static_cast<std::uint8_t>(minutes);
            s.leftSeconds = static_cast<std::uint8_t>(seconds);
        }
        const std::string& label = session.CurrentLabel();  // Windows-1252 bytes
        std::memset(s.stageName, 0, sizeof s.stageName);
        std::memcpy(s.stageName, label.data(), std::min(label.size(), sizeof s.stageName));
    };
}

std::unique_ptr<RemoteMonitor> MakeRemoteMonitor(Workstation& ws, const RemoteStatusSource& source,
                                                 ErrorDisplay& errors) {
    if (ws.config.ServTCP == 0) return nullptr;
    StationAllowList allowed = StationAllowList::Load(ws.paths);
    for (const QString& line : allowed.InvalidLines())
        qCWarning(zorvRemote, "allowed stations list: line %s is no address or subnet, ignored", qPrintable(line));
    if (allowed.Empty())
        qCInfo(zorvRemote, "allowed stations list empty or missing: only this workstation (loopback) may connect");
    RemoteServerOptions options;
    options.measure = qEnvironmentVariableIsSet("ZORV88_MEASURE");
    return std::make_unique<RemoteMonitor>(ws.parser, ws.stores.parseMutex, source, errors,
                                           RemoteServerTexts::From(ws.texts), std::move(allowed), options);
}

}  // namespace zorv
