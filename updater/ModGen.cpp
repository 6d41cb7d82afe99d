#include "ModGen.h"

#include <memory>
#include <utility>

#include "BusyState.h"
#include "Dpi.h"
#include "Espera.h"
#include "core/Geometry.h"

namespace renovo {
namespace {

std::unique_ptr<Espera>& WaitWindow() {
    static std::unique_ptr<Espera> w;
    return w;
}

// The modal wait window's own message loop. A quit that the busy state
// does not hold ends it and is posted again for the outermost loop.
void ServeWhileOpen(const std::unique_ptr<Espera>& w) {
    win::MessagePump pump(kPumpRules);
    pump.ServeWhile([&] { return w && w->Alive(); });
}

}  // namespace

Shared& App() {
    static Shared shared;
    return shared;
}

OtherWindowsDisabled::OtherWindowsDisabled(HWND keep) : keep_(keep) {
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(this));
}

void OtherWindowsDisabled::Restore() {
    for (HWND h : std::exchange(disabled_, {}))
        if (IsWindow(h)) EnableWindow(h, TRUE);
}

BOOL CALLBACK OtherWindowsDisabled::DisableOne(HWND hwnd, LPARAM lp) {
    auto* self = reinterpret_cast<OtherWindowsDisabled*>(lp);
    if (hwnd != self->keep_ && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        EnableWindow(hwnd, FALSE);
        self->disabled_.push_back(hwnd);
    }
    return TRUE;
}

KeptFocus::KeptFocus(HWND window) : window_(window), focus_(GetFocus()) {
    if (focus_ && GetAncestor(focus_, GA_ROOT) != window_) focus_ = nullptr;
}

void KeptFocus::GiveBack() const {
    if (!window_ || !IsWindow(window_) || !IsWindowVisible(window_)) return;
    if (GetActiveWindow() != window_) SetActiveWindow(window_);
    if (focus_ && IsWindow(focus_)) FocusOrNext(window_, focus_);
}

bool FocusOrNext(HWND window, HWND control) {
    // A command disabled meanwhile hands the focus on, as the tab key would.
    HWND focus = IsWindowEnabled(control) ? control : GetNextDlgTabItem(window, control, FALSE);
    if (!focus || !IsWindowEnabled(focus)) return false;
    if (GetFocus() != focus) SetFocus(focus);
    return true;
}

HWND WindowInFront() {
    const auto& w = WaitWindow();
    if (w && w->Alive() && IsWindowVisible(w->Hwnd())) return w->Hwnd();
    HWND main = App().mainWindow;
    return main && IsWindowVisible(main) ? main : nullptr;
}

void CenterForm(HWND window) {
    const int dpi = WindowDpi(window);
    RECT r{};
    GetWindowRect(window, &r);
    const core::Position p = core::CenteredPosition(
        Twips(GetSystemMetrics(SM_CXSCREEN), dpi), Twips(GetSystemMetrics(SM_CYSCREEN), dpi),
        Twips(r.right - r.left, dpi), Twips(r.bottom - r.top, dpi));
    SetWindowPos(window, nullptr, Px(p.left, dpi), Px(p.top, dpi), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DoEvents() {
    win::MessagePump pump(kPumpRules);
    pump.DispatchWaiting();
}

void UnloadWaitWindow(std::function<void()> beforeClose) {
    auto& w = WaitWindow();
    if (!w) return;
    w->SetBeforeClose(std::move(beforeClose));
    w->Unload();  // lets the waiting events through once, as every unload does
    w.reset();
}

void ActivateWaitWindow() {
    const auto& w = WaitWindow();
    if (!w || !w->Alive()) return;
    SetForegroundWindow(GetLastActivePopup(w->Hwnd()));
}

void ShowWaitWindow(bool modal, core::Device device, std::optional<float> left, std::optional<float> top,
                    bool updating) {
    Shared& app = App();
    core::FillWaitRequest(app.waitRequest, device, left, top, updating);
    auto& w = WaitWindow();
    if (!modal) {
        if (!w || !w->Alive()) w = Espera::Create();
        if (w->Alive()) w->Show();
        else w.reset();
        return;
    }

    // The wait window's load lets waiting events through: by then the
    // busy state must be up and every other window of the updater out of
    // reach, or a click queued on the other command would start a second
    // update over this one's request. Raised before the windows are
    // disabled, since disabling the main window may already reach its
    // activation handler, which reads it.
    const BusyScope busy(Busy::Updating);
    const KeptFocus caller(GetActiveWindow());
    OtherWindowsDisabled others(nullptr);
    bool restored = false;
    // Before the wait window goes, so that the activation returns to the
    // caller rather than to another program.
    auto restore = [&] {
        if (restored) return;
        restored = true;
        others.Restore();
        caller.GiveBack();
    };
    if (!w || !w->Alive()) w = Espera::Create();
    if (w->Alive()) {
        w->SetBeforeClose(restore);
        w->Show();
        ServeWhileOpen(w);
        if (w) {
            w->SetBeforeClose(nullptr);
            w->Unload();
        }
    }
    restore();
    w.reset();
}

}  // namespace renovo
