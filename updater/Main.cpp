// Renovo: brings up the device-service component, shows the versions and
// runs the firmware updates the user asks for.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "BusyState.h"
#include "ComSupport.h"
#include "CoreAdapters.h"
#include "DispatchDevice.h"
#include "ThreadedDevice.h"
#include "Inicial.h"
#include "ModGen.h"
#include "NewerWindows.h"
#include "core/StartUp.h"

namespace {

constexpr const wchar_t* kTextAnotherUpdate = L"Another firmware update is running on this computer.";
constexpr const wchar_t* kTextAnotherUpdaterOpen =
    L"Another firmware update program is open on this computer. Close it first, then start this one again.";
// In the global namespace, so that every session sees it, and only there: a
// name per session would let two sessions each hold one.
constexpr const wchar_t* kMachineLockName = L"Global\\Cofrex.Renovo.FirmwareUpdate";

// One updater per machine: two launchers in two folders would otherwise
// start two updaters against one device service, and one could query,
// write or restart a device that the other is writing.
struct MachineLock {
    enum State { Taken, HeldElsewhere, Failed };
    win::Handle mutex;  // held until the process ends
    State state = Failed;
    DWORD error = 0;
};

// Also true for a mutex of another user's that this one may not open.
bool MutexExists(const wchar_t* name) {
    win::Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
    return mutex.Valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

MachineLock TakeMachineLock() {
    MachineLock lock;
    lock.mutex = win::Handle(newer::CreateNamedMutex(kMachineLockName));
    lock.error = GetLastError();
    if (lock.mutex.Valid())
        lock.state = lock.error == ERROR_ALREADY_EXISTS ? MachineLock::HeldElsewhere : MachineLock::Taken;
    // Refused: another user's updater holds it and keeps others from
    // opening it, or this session may not create it at all.
    else if (lock.error == ERROR_ACCESS_DENIED && MutexExists(kMachineLockName))
        lock.state = MachineLock::HeldElsewhere;
    // Anything else (another kind of object under the name, no resources
    // left) leaves no lock: refused, since an update may not run unguarded.
    return lock;
}

// The updater that holds the lock stays undisturbed; this one says why it
// stops and ends without touching the component.
int RefuseToRun(renovo::BoxMessages& ui, const MachineLock& lock) {
    if (lock.state == MachineLock::HeldElsewhere)
        // The other updater holds its write mark only while it writes.
        ui.Show(MutexExists(renovo::kWriteMarkName) ? kTextAnotherUpdate : kTextAnotherUpdaterOpen,
                MB_OK | MB_ICONWARNING);
    else
        ui.Show(L"Could not make sure that no other firmware update runs on this computer (error " +
                    std::to_wstring(lock.error) + L").",
                MB_OK | MB_ICONERROR);
    return 1;
}

// The main message loop, until a quit; its exit code.
int ServeMainWindow(const renovo::Inicial& inicial) {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (inicial.Hwnd() && IsDialogMessageW(inicial.Hwnd(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// A quit that ended the loop with the window still open ends the program
// the way a close does: Terminate first.
void EndAsACloseDoes(renovo::Inicial& inicial) {
    inicial.Close();
    renovo::Shared& app = renovo::App();
    {
        const renovo::BusyScope closing(renovo::Busy::Closing);
        // The components go before the apartment does.
        app.session.deviceV2.reset();
        app.session.deviceV1.reset();
    }
    app.mainView = nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int /*the starter's show state is never used*/) {
    // Never the current folder or the program's own folder, where the
    // launcher stages files.
    newer::RestrictDllSearch();
    // Should the windows' thread ever stand still for seconds (a machine
    // under load), Windows would ghost the windows as "not responding" and
    // offer to end the program in the middle of a flash, which can leave
    // the device unusable. Wine never ghosts, so no test sees this.
    DisableProcessWindowsGhosting();

    renovo::BoxMessages ui;
    const MachineLock lock = TakeMachineLock();
    if (lock.state != MachineLock::Taken) return RefuseToRun(ui, lock);

    // Before this thread enters an apartment (see ComponentThread); outlives
    // every component object, since they are released on it.
    renovo::ComponentThread componentThread(renovo::kPumpRules);
    com::Apartment apartment;
    const renovo::QuitHold quitHold;
    renovo::Shared& app = renovo::App();
    app.updaterFolder = newer::ProgramFolder();

    renovo::Inicial inicial;
    app.mainView = &inicial;
    {
        const renovo::BusyScope loading(renovo::Busy::Loading);
        renovo::ShowWaitWindow(false, core::kRecycler, std::nullopt, std::nullopt, false);
        {
            renovo::DispatchFactory factory;
            renovo::ThreadedFactory onComponentThread(componentThread, factory);
            if (!core::StartUpSequence(onComponentThread, ui, app.session)) {
                // The user has been told; nothing else may run, not even Terminate.
                ExitProcess(0);
            }
        }
        if (!inicial.Create()) ExitProcess(0);
        inicial.Load();
        inicial.Show();
    }

    const int exitCode = ServeMainWindow(inicial);
    EndAsACloseDoes(inicial);
    return exitCode;
}
