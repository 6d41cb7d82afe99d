#pragma once
// The update run that the wait window performs when an update command
// opened it: compare, confirm a downgrade, flash, wait, restart, report.
#include <cstdint>
#include <memory>
#include <string>

#include "core/MainWindow.h"
#include "core/VersionOrder.h"
#include "core/WaitRequest.h"

namespace core {

// Fields of one wait window instance.
struct WaitFlags {
    std::uint8_t updateStarted = 0;
    bool updateFinished = false;
};

// Time as the run's waits see it.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::uint64_t NowMs() = 0;
    // Processes pending window events, sleeping at most `maxSleepMs` while
    // none arrive.
    virtual void PumpEvents(std::uint32_t maxSleepMs) = 0;
};

// Waits `ms` while events keep flowing; events are processed at least once.
void WaitKeepingEventsFlowing(IClock& clock, std::uint32_t ms);

// What must last from just before a firmware write until its report has
// been answered. The run holds it, so that nothing a window event runs
// meanwhile can end it early.
class WriteGuards {
public:
    virtual ~WriteGuards() = default;
};

class IWaitView {
public:
    virtual ~IWaitView() = default;
    virtual void SetInfo(const std::wstring& text) = 0;
    // The firmware write starts now; it lasts until the run lets go of
    // what this returns, after its report.
    virtual std::unique_ptr<WriteGuards> BeforeWrite() = 0;
};

// Whether the run may write `row`'s image: forced, or a newer version on
// offer; never over firmware too old for it (a warning says so, each time).
bool Updatable(const DeviceRow& row, const IMainView& view, IMessages& ui, bool force);

// TxtActualiza_GotFocus. Writes an image only while its file still holds
// the bytes the load checked (`state.checkedImages`).
void RunUpdate(const Session& s, const std::wstring& updaterFolder, WaitRequest& request, WaitFlags& flags,
               IMainView& mainView, IWaitView& waitView, IMessages& ui, IClock& clock, IFiles& files,
               MainState& state);

}  // namespace core
