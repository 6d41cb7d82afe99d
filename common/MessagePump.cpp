/*
 * Runs a nested message loop. Take sorts each message: dispatch it, drop it, or end the pass on a
 * quit that holdQuit did not take, keeping its code. Sleep and WaitFor wait for input, then
 * dispatch. The destructor posts the kept quit once more, so an outer loop still ends.
 */
#include "MessagePump.h"

namespace win {

MessagePump::~MessagePump() {
    if (quit_) PostQuitMessage(*quit_);
}

MessagePump::Next MessagePump::Take(MSG& msg) {
    if (msg.message == WM_QUIT) {
        const int code = static_cast<int>(msg.wParam);
        if (rules_.holdQuit && rules_.holdQuit(code)) return Next::Skip;
        // Only the first quit's code is kept and posted again.
        if (!quit_) quit_ = code;
        return Next::EndPass;
    }
    return !rules_.mayDispatch || rules_.mayDispatch(msg) ? Next::Dispatch : Next::Skip;
}

bool MessagePump::SleepUntilInput(HANDLE handle, DWORD ms, bool* signalled) {
    const DWORD count = handle ? 1 : 0;
    // MWMO_INPUTAVAILABLE also wakes for input already queued but not yet seen.
    const DWORD r = MsgWaitForMultipleObjectsEx(count, handle ? &handle : nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // With one handle, WAIT_OBJECT_0 means the handle; WAIT_OBJECT_0 + 1 means input.
    if (signalled) *signalled = handle && r == WAIT_OBJECT_0;
    return r != WAIT_FAILED;
}

void MessagePump::DispatchWaiting() {
    Pass([] { return true; });
}

void MessagePump::Sleep(DWORD ms) {
    SleepUntilInput(nullptr, ms);
    DispatchWaiting();
}

void MessagePump::WaitFor(HANDLE handle) {
    for (;;) {
        bool signalled = false;
        if (!SleepUntilInput(handle, INFINITE, &signalled)) {
            // Cannot wait for messages: waiting without them still ends.
            WaitForSingleObject(handle, INFINITE);
            return;
        }
        if (signalled) return;
        DispatchWaiting();
    }
}

}  // namespace win
