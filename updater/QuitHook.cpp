// The hook that holds a quit while busy; on its own, so that a test build
// can link QuitHookRefused.cpp instead.
#include "BusyState.h"

namespace renovo {
namespace {

// Turns a quit met while busy into a message that does nothing, and keeps
// its exit code for the end of the busy state.
LRESULT CALLBACK TurnAHeldQuitIntoNothing(int code, WPARAM removing, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && removing == PM_REMOVE && msg->message == WM_QUIT &&
        HoldQuitWhileBusy(static_cast<int>(msg->wParam)))
        msg->message = WM_NULL;
    return CallNextHookEx(nullptr, code, removing, lp);
}

}  // namespace

QuitHold::QuitHold() : hook_(SetWindowsHookExW(WH_GETMESSAGE, TurnAHeldQuitIntoNothing, nullptr, GetCurrentThreadId())) {}

}  // namespace renovo
