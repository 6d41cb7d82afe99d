#include "BusyState.h"

#include <string_view>
#include <utility>

#include "ModGen.h"
#include "NewerWindows.h"

namespace renovo {
namespace {

constexpr const wchar_t* kShutdownReason =
    L"A firmware update is running. Switching off now can leave the device unusable.";
constexpr const wchar_t* kBusyReason =
    L"The firmware update program is busy and cannot be closed now. Let it finish, then close it.";

// Only the windows' thread reads and writes these.
std::optional<Busy> g_busy;
std::optional<int> g_heldQuit;
HWND g_reasonShownBy = nullptr;
const wchar_t* g_reasonShown = nullptr;
// The window that Alt+F4 was last pressed in: the system posts its close.
HWND g_altF4In = nullptr;

bool IsMessageBox(HWND hwnd) {
    wchar_t cls[8] = {};
    const int length = hwnd ? GetClassNameW(hwnd, cls, 8) : 0;
    return std::wstring_view(cls, static_cast<size_t>(length)) == L"#32770";
}

bool IsClose(const MSG& msg) {
    return msg.message == WM_CLOSE || (msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_CLOSE);
}

}  // namespace

BusyScope::BusyScope(Busy reason) : outer_(g_busy) {
    g_busy = reason;
    UpdateShutdownReason();
}

BusyScope::~BusyScope() {
    g_busy = outer_;
    UpdateShutdownReason();
    if (g_busy) return;
    if (g_heldQuit) PostQuitMessage(*std::exchange(g_heldQuit, std::nullopt));
}

bool IsBusy() { return g_busy.has_value(); }
bool UpdateRunning() { return g_busy == Busy::Updating || g_busy == Busy::Writing; }

bool HoldQuitWhileBusy(int exitCode) {
    if (!g_busy) return false;
    if (!g_heldQuit) g_heldQuit = exitCode;
    return true;
}

bool Deliverable(const MSG& msg) {
    if (msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN)
        g_altF4In = msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4 ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!IsClose(msg) || !UpdateRunning() || !IsMessageBox(msg.hwnd)) return true;
    // Esc and the close button send their close; Alt+F4 makes the system
    // post one, right after the key.
    return msg.message == WM_SYSCOMMAND && msg.hwnd == g_altF4In;
}

void UpdateShutdownReason() {
    // Before the main window exists, the start-up's cover is the window the
    // system asks.
    HWND wanted = !g_busy ? nullptr : App().mainWindow ? App().mainWindow : WindowInFront();
    // The write's text only while a write runs: anything else would tell
    // of a danger that is not there.
    const wchar_t* reason = g_busy == Busy::Writing ? kShutdownReason : kBusyReason;
    if (wanted == g_reasonShownBy && (!wanted || reason == g_reasonShown)) return;
    if (g_reasonShownBy && IsWindow(g_reasonShownBy)) newer::ClearShutdownReason(g_reasonShownBy);
    // Destroyed later even where creating it failed: that costs nothing,
    // and a failure that was no failure cannot leave a stale reason behind.
    if (wanted) newer::SetShutdownReason(wanted, reason);
    g_reasonShownBy = wanted;
    g_reasonShown = reason;
}

WriteInProgress::WriteInProgress() : mark_(newer::CreateNamedMutex(kWriteMarkName)) {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

WriteInProgress::~WriteInProgress() { SetThreadExecutionState(ES_CONTINUOUS); }

}  // namespace renovo
