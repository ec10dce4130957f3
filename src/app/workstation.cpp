/*
 * Builds a workstation from its services and paths and points the beat log at the working set.
 */
#include "app/workstation.h"

#include "common/clock.h"
#include "common/sound.h"

namespace zorv {

Workstation::Workstation(Services s, PathMap p) : LinkCore(s.sleeper, &s.sound), services(s), paths(std::move(p)) {
    beatLog.SetWorkingSet(paths.WorkingSet());
}

}  // namespace zorv
