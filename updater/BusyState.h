#pragma once
// The one busy state of the updater and what hangs on it: the quit held
// meanwhile, the reason the end of the session is refused, and the machine
// kept awake through a firmware write.
#include <windows.h>

#include <optional>

#include "MessagePump.h"
#include "Win32Handles.h"
#include "Window.h"
#include "core/UpdateRun.h"

namespace renovo {

// Why the updater may not be interrupted now. Every guard reads this one
// state: the close request and the end of the session are refused, the
// update commands turn clicks away, and a quit is held back. Writing: from
// just before a firmware write until its report is answered, inside
// Updating (the wait window's run).
enum class Busy { Loading, Asking, Updating, Writing, Closing };

// The updater is busy for one scope; scopes nest, the innermost reason
// counts. A WM_QUIT met meanwhile, in any message loop of the windows'
// thread (a message box's own as well), is held: left in the queue, it
// would wake every wait at once (a busy loop for a whole firmware write)
// and close the next box unread (the update's report). When the outermost
// scope ends, the quit is posted again and the main loop ends the program
// the way a close does.
class BusyScope {
public:
    explicit BusyScope(Busy reason);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::optional<Busy> outer_;
};
bool IsBusy();
// The modal wait window runs an update, its write included.
bool UpdateRunning();
// Keeps a quit met while busy for the end of the busy state; false, and
// nothing kept, while idle.
bool HoldQuitWhileBusy(int exitCode);
// False for a close that another program posts to a message box of an
// update run (a task killer without force, a kiosk shell closing every
// window): it would answer the box as OK does, and the technician would
// never read that a write failed. The technician's own Esc, close button
// and Alt+F4 still answer it.
bool Deliverable(const MSG& msg);
// How every nested wait of the windows' thread pumps (win::MessagePump):
// a quit is held while busy; met while idle, it is posted again when the
// wait ends, for the main loop. The quit hook applies the same rules to
// the loops of the system's own (a message box's).
inline constexpr win::PumpRules kPumpRules{&HoldQuitWhileBusy, &Deliverable};

// Installs, for the windows' thread and as long as it lives, the hook that
// applies kPumpRules in every message loop, a message box's own included.
// Without it (the system refused the hook) the updater's own waits still
// apply them, and a box's loop ends on a quit and takes a posted close.
class QuitHold {
public:
    QuitHold();
    QuitHold(const QuitHold&) = delete;
    QuitHold& operator=(const QuitHold&) = delete;

private:
    win::HookPtr hook_;
};

// The updater tells the system why it refuses the end of the session
// whenever it does (while busy), so that Windows names the reason rather
// than a bare "this app is preventing shutdown": on the main window, or on
// the start-up's cover before the main window exists. Called when either
// comes or goes, and by the busy state itself.
void UpdateShutdownReason();

// Held by the updater that runs only while it writes (see WriteInProgress):
// another updater tells by it whether this one writes or only stands open.
inline constexpr const wchar_t* kWriteMarkName = L"Global\\Cofrex.Renovo.FirmwareWrite";

// From just before a firmware write until its report is answered, held by
// the update run itself, so that no handler that a window event runs
// meanwhile can end it: busy for the write's reason (the end of the
// session refused with the write's text), the machine and the screen kept
// awake (a write of several minutes with no input would otherwise reach
// the idle sleep timeout, and a dark screen mid-write looks like a crash),
// the write mark held, and an exception that reaches a window procedure
// kept until the report rather than ending the program mid-write.
class WriteInProgress final : public core::WriteGuards {
public:
    WriteInProgress();
    ~WriteInProgress() override;
    WriteInProgress(const WriteInProgress&) = delete;
    WriteInProgress& operator=(const WriteInProgress&) = delete;

private:
    // Declared first, so that they end last.
    win::ExceptionsHeld exceptions_;
    BusyScope busy_{Busy::Writing};
    win::Handle mark_;
};

}  // namespace renovo
