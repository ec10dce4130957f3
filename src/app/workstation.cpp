#include "app/workstation.h"

#include "common/clock.h"
#include "common/sound.h"

namespace zorv {

Workstation::Workstation(Services s, PathMap p)
    : services(s),
      paths(std::move(p)),
      parser(link, stores, exam, beatLog, &s.sound),
      protocol(link, stores, parser, s.sleeper) {
    beatLog.SetWorkingSet(paths.WorkingSet());
}

}  // namespace zorv
