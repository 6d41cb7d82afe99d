#include "core/UpdateRun.h"

#include "Reporting.h"

namespace core {
namespace {

const wchar_t kTooOldWarning[] =
    L"\u00A1WARNING!\r\n"
    L"It is not possible to update the firmware of the banknote module (the current version of this module is too "
    L"old).\r\n"
    L"Contact your technical support.";

const wchar_t kDowngradeQuestion[] =
    L"The current version of the device is the same or newer that the available version to update to.\r\n"
    L"\u00BFDo you want to downgrade?";

// Out of line: built once, not inside the run.
[[gnu::noinline]] std::wstring FailedWriteText(const CallResult& r) {
    // Turned away while another call runs, perhaps a write: no failure to
    // report, and no reason to switch anything off.
    if (r.refused) return r.description;
    std::wstring text = L"\u00A1An error occurred while updating!";
    if (r.raised && !r.description.empty()) text.append(L"\r\n").append(r.description);
    return text;
}

bool NewerAvailable(const IMainView& view, const DeviceRow& row) {
    const int ds = DsLine(row);
    return SortsBefore(view.List1Line(ds), view.List2Line(ds)) ||
           SortsBefore(view.List1Line(row.fwLine), view.List2Line(row.fwLine));
}

std::wstring VersionAfterLabel(const std::wstring& line) {
    const std::wstring label = kFw;
    return line.compare(0, label.size(), label) == 0 ? line.substr(label.size()) : line;
}

// Everything one run needs, so the steps below read like the run itself.
struct Run {
    const Session& session;
    const std::wstring& folder;
    WaitRequest& request;
    IMainView& mainView;
    IWaitView& waitView;
    IMessages& ui;
    IClock& clock;
    IFiles& files;
    MainState& state;
    bool written = false;
    // Until the run has ended, its report answered.
    std::unique_ptr<WriteGuards> writeGuards{};

    IDevice& Component() const { return session.InUse(); }

    void Restart() {
        const CallResult r = session.usingV2 ? Component().StartUp(std::int16_t{0}) : Component().SoftStart();
        if (!r.raised) return;
        std::wstring text = L"The device was updated, but it could not be restarted.";
        if (!r.description.empty()) text += L"\r\n" + r.description;
        ui.Show(text, kWarningBox);
    }

    // Read again right before the write, and let go of again: the
    // component opens the file itself, in whatever sharing mode it likes.
    bool StillAsChecked(Device device) const {
        const auto& checked = state.checkedImages[device];
        return checked && files.Fingerprint(ImagePath(folder, device)).print == checked;
    }

    void UpdateOne(const DeviceRow& row) {
        const Device device = row.device;
        waitView.SetInfo(kTextUpdating);
        if (!StillAsChecked(device)) {
            // Nothing else changes: the run ends as after "No" to a downgrade.
            ui.Show(Joined(L"The firmware file ", row.image,
                           L" has changed since it was checked, or it cannot be read. Nothing has been "
                           L"updated.\r\nClose the program and start it again."),
                    kWarningBox);
            return;
        }
        writeGuards = waitView.BeforeWrite();
        const CallResult r =
            Component().UpdateSmartFirmware(ImagePath(folder, device), row.writeNumber.For(session.usingV2));
        if (!r.Succeeded()) {
            ui.Show(FailedWriteText(r), r.refused ? kWarningBox : box::Ok | box::IconError);
            request.updating = false;
            return;
        }
        written = true;
        waitView.SetInfo(kTextVerifying);
        WaitKeepingEventsFlowing(clock, row.verifyingMs);
        Restart();
    }

    // Each query starts from empty texts, so a component that writes
    // nothing never shows another device's version on these lines. The
    // list is cleared once the first answer is in.
    void ClosingReport() {
        ui.Show(L"Device updated correctly.", box::Ok | box::IconInformation);
        FailureNotes notes;
        for (const DeviceRow& row : kDevices) {
            Versions now;
            const bool known = ReadVersions(Component(), row, session.usingV2, now, notes);
            if (row.updated) state.versionKnown[row.device] = known;
            if (row.device == kDevices.front().device) mainView.ClearList1();
            AddCurrentVersionLines(mainView, row, now);
        }
        mainView.SetCommandEnabled(request.device, false);
        notes.ShowIfAny(ui);
    }
};

}  // namespace

void WaitKeepingEventsFlowing(IClock& clock, std::uint32_t ms) {
    const std::uint64_t end = clock.NowMs() + ms;
    std::uint64_t now;
    do {
        now = clock.NowMs();
        clock.PumpEvents(now < end ? static_cast<std::uint32_t>(end - now) : 0);
        now = clock.NowMs();
    } while (now < end);
}

bool Updatable(const DeviceRow& row, const IMainView& view, IMessages& ui, bool force) {
    bool updatable = force || NewerAvailable(view, row);
    if (row.tooOldPrefix && VersionAfterLabel(view.List1Line(row.fwLine)).rfind(row.tooOldPrefix, 0) == 0) {
        updatable = false;
        ui.Show(kTooOldWarning, box::Ok | box::IconWarning);
    }
    return updatable;
}

void RunUpdate(const Session& s, const std::wstring& updaterFolder, WaitRequest& request, WaitFlags& flags,
               IMainView& mainView, IWaitView& waitView, IMessages& ui, IClock& clock, IFiles& files,
               MainState& state) {
    if (flags.updateStarted == 1) return;
    flags.updateStarted = 1;
    if (!request.updating) return;

    Run run{s, updaterFolder, request, mainView, waitView, ui, clock, files, state};
    // Every device is looked at, the requested one or not: a too-old
    // warning shows whichever device was asked for.
    bool newer = true;
    for (const DeviceRow& row : kDevices)
        if (row.updated && !Updatable(row, mainView, ui, false) && row.device == request.device) newer = false;
    const bool force = !newer && ui.Show(kDowngradeQuestion, box::YesNo | box::IconQuestion) == answer::Yes;

    for (const DeviceRow& row : kDevices)
        if (row.updated && Updatable(row, mainView, ui, force) && request.updating && row.device == request.device)
            run.UpdateOne(row);
    if (request.updating && run.written) run.ClosingReport();
    flags.updateFinished = true;
}

}  // namespace core
