// Test build only (Renovo_nohook): the updater as it runs where the system
// refuses its WH_GETMESSAGE hook.
#include "BusyState.h"

namespace renovo {

QuitHold::QuitHold() {}

}  // namespace renovo
