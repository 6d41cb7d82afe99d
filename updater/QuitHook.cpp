// The hook that applies the pumps' rules in every loop; on its own, so that
// a test build can link QuitHookRefused.cpp instead.
#include "BusyState.h"

namespace renovo {
namespace {

// Applies the pumps' rules (kPumpRules) to every loop of this thread, a
// message box's own included: a quit met while busy becomes a message that
// does nothing, its exit code kept for the end of the busy state, and so
// does a message that may not be delivered.
LRESULT CALLBACK ApplyThePumpRules(int code, WPARAM removing, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && removing == PM_REMOVE &&
        (msg->message == WM_QUIT ? HoldQuitWhileBusy(static_cast<int>(msg->wParam)) : !Deliverable(*msg)))
        msg->message = WM_NULL;
    return CallNextHookEx(nullptr, code, removing, lp);
}

}  // namespace

QuitHold::QuitHold() : hook_(SetWindowsHookExW(WH_GETMESSAGE, ApplyThePumpRules, nullptr, GetCurrentThreadId())) {}

}  // namespace renovo
