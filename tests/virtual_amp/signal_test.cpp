#include "amp_rig.h"
