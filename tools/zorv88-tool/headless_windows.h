#pragma once
// The set-up data windows pressed headless, shared by `exam run` and the
// completion commands: each shows its fields as it would on opening, takes
// the --field values and runs its "AVANÇA" rules.

#include <QString>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "app/exam_setup.h"
#include "app/exam_records.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "config/system_config.h"
#include "protocols/ramp_planner.h"
#include <memory>

namespace zorv::tool {

// A refusal is said on stderr and ends the run (every later window cancels,
// so the loop comes back to its first window and the exam is abandoned).
struct HeadlessWindows {
    Workstation& ws;
    ExamSetupState& state;
    std::vector<std::pair<QString, QString>> fields;
    QString protocol;
    std::FILE* err;
    // --ramp: the planner's "Iniciar Teste" with these inputs; unset: no
    // planner (a ramp protocol is refused).
    std::optional<RampInputs> ramp{};
    bool failed = false;

    StepResult Press(ReviewStep window);
};

// A workstation on a start folder with its configuration and tables, as the
// program has it after start-up; messages go to stderr.
struct HeadlessWorkstation {
    explicit HeadlessWorkstation(const QString& startDir)
        : errors(Answer::No),
          ws(std::make_unique<Workstation>(Services{SystemClock::Instance(), SystemClock::Instance(), errors, sound},
                                           PathMap(PathMap::DefaultDriveRoot(), startDir))) {
        ConfigStore store(ws->paths, startDir);
        store.Load(ws->config);
        ws->texts.Select(TextsForLanguage(ws->config.Idioma));
        ws->db.SetFolder(ws->paths.ToHost(FieldText(ws->config.DirACCESS)));
        // As the start-up does: exam keys carry this computer's name.
        SetFieldText(ws->config.NomeHost, StationHostName());
    }
    StderrErrorDisplay errors;
    SilentSound sound;
    std::unique_ptr<Workstation> ws;
};

}  // namespace zorv::tool
