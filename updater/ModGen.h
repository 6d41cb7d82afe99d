#pragma once
// What both windows of the updater share: the process-wide state, window
// placement, the wait window's opening, the windows kept out of reach
// under a modal one, and event pumping.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/MainWindow.h"
#include "core/StartUp.h"
#include "core/WaitRequest.h"

namespace renovo {

inline constexpr const wchar_t* kAppTitle = L"Renovo";

// ---- process-wide state ---------------------------------------------------
struct Shared {
    core::Session session;        // DeviceV2, DeviceV1, UsingV2
    core::WaitRequest waitRequest;
    core::MainState mainState;
    std::wstring updaterFolder;   // folder of the executable, no trailing backslash
    core::IMainView* mainView = nullptr;
    HWND mainWindow = nullptr;
};
Shared& App();

// ---- procedures -----------------------------------------------------------
// Centres the window on the screen (whole window, in twips).
void CenterForm(HWND window);
// Fills the wait request and shows the wait window; modal returns when it
// has closed.
void ShowWaitWindow(bool modal, core::Device device, std::optional<float> left, std::optional<float> top,
                    bool updating);
// Closes the start-up cover when it is up; `beforeClose` runs once the
// cover has let the waiting events through, just before it goes.
void UnloadWaitWindow(std::function<void()> beforeClose);
// Activates the modal wait window, or the box that stands over it.
void ActivateWaitWindow();
// Lets the messages that are waiting through, once.
void DoEvents();

// The updater window the user works with at this moment: the wait window
// while it is up (the start-up cover, or an update run), else the main
// window once it shows. Null while no window of the updater shows.
HWND WindowInFront();

// Keeps the thread's other visible windows from input for one scope;
// `keep` stays enabled.
class OtherWindowsDisabled {
public:
    explicit OtherWindowsDisabled(HWND keep);
    ~OtherWindowsDisabled() { Restore(); }
    OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
    OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

    void Restore();

private:
    static BOOL CALLBACK DisableOne(HWND hwnd, LPARAM lp);

    HWND keep_;
    std::vector<HWND> disabled_;
};

// Gives the focus to `control` of `window`, or on to the next control when
// it has been disabled meanwhile; false when neither can take it.
bool FocusOrNext(HWND window, HWND control);

// Where the keyboard focus is in `window`, to be given back once the
// window is active again. Taken before anything disables the window, which
// takes the focus away.
class KeptFocus {
public:
    explicit KeptFocus(HWND window);
    void GiveBack() const;

private:
    HWND window_;
    HWND focus_;
};

}  // namespace renovo
