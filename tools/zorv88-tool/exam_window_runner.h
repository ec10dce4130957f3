#pragma once
// The exam window run headless, shared by `exam simulate` and `exam run`:
// the window's own ExamSession against the in-process virtual amplifier in
// fast time (a manual clock moved 100 ms per tick), following a script of
// operator actions, one a line: "SECONDS COMMAND [ARG]". Prints one JSON
// object per line in time order (phase, stage, ergometer, snapshot events).

#include <QString>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/backends/virtual_converter.h"
#include "link/connection.h"

#include "exam/exam_run.h"
#include "exam/exam_session.h"

namespace zorv {
class ErrorDisplay;
class ManualClock;
class Workstation;
}  // namespace zorv

namespace zorv::tool {

struct ScriptLine {
    double seconds = 0;
    std::string command;
    std::string arg;
    int line = 0;
};

// Reads a script; false (with the reason on `err`, prefixed by `command`)
// when it cannot be read or a line is not SECONDS COMMAND [ARG].
bool ReadExamScript(const std::string& path, const char* command, std::vector<ScriptLine>& lines, std::FILE* err);

// The exam settings of the configuration, with the control mode and model given.
ExamSettings ExamSettingsFor(const Workstation& ws, int control, int model);

// The in-process virtual amplifier (synthetic heart at 80/min, `model` on
// its auxiliary port) behind the workstation's link, opened and running its
// program (the image written into `folder`). False, with the reason on
// `err`, when it does not start.
struct VirtualAmplifierRig {
    std::unique_ptr<VirtualConverter> converter;
    std::unique_ptr<AmplifierConnection> connection;
};
bool StartVirtualAmplifier(Workstation& ws, ManualClock& clock, ErrorDisplay& errors, int model, const QString& folder,
                           const char* command, VirtualAmplifierRig& rig, std::FILE* err);

struct ExamWindowSummary {
    ExamResult result = ExamResult::Open;
    std::vector<std::string> phases;
    int stages = 0, snapshots = 0, packets = 0;
    ExerciseEnd exerciseEnd;  // the stage and clock the exercise ended with
    bool Finished() const { return result == ExamResult::Ok; }
};

// Runs the exam window on `ws` until it closes or the script has run out
// (one second after its last line): the session is started in `run` and
// ended there before this returns. The run's records receive the record
// commands (none started: each is reported as unsupported); `afterTick`,
// when set, runs after every 100 ms step (the acquisition side of a
// headless run).
ExamWindowSummary RunExamWindow(Workstation& ws, ManualClock& clock, VirtualConverter& converter,
                                const ExamSettings& settings, const ExamSetup& setup,
                                const std::vector<ScriptLine>& lines, ExamRun& run, std::FILE* out, std::FILE* err,
                                const std::function<void()>& afterTick = {});

}  // namespace zorv::tool
