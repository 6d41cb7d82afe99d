#include "core/MainWindow.h"

#include "Reporting.h"

namespace core {
namespace {

// An image that cannot be read now would be refused before its write, and
// then only after both questions: it is refused here, as one the component
// rejected, with the reason in the load's box, and the component is not
// asked.
bool ImageAccepted(IDevice& device, const DeviceRow& row, const std::wstring& path, std::wstring& fw,
                   std::wstring& ds, IFiles& files, FailureNotes& notes, MainState& state) {
    // Taken before the component reads the file: bytes that change
    // meanwhile are refused at the write rather than written unchecked.
    ImageReading reading = files.Fingerprint(path);
    auto& checked = state.checkedImages[row.device];
    checked = reading.print;
    if (!checked) {
        notes.Add(Joined(L"Could not read the firmware file ", row.image), reading.failure);
        return false;
    }
    const CallResult r = device.CheckSmartFirmwareFile(path, row.checkNumber, fw, ds);
    if (r.raised) notes.Add(Joined(L"Could not check the firmware file ", row.image), r.description);
    return r.Succeeded();
}

// A missing image leaves its command enabled: the command tells why it
// cannot update.
void AddImageLines(IDevice& device, const DeviceRow& row, const std::wstring& folder, std::wstring& fw,
                   std::wstring& ds, IMainView& view, IFiles& files, FailureNotes& notes, MainState& state) {
    const std::wstring path = ImagePath(folder, row.device);
    bool accepted = false;
    state.checkedImages[row.device].reset();
    if (files.IsOrdinaryFile(path)) {
        accepted = ImageAccepted(device, row, path, fw, ds, files, notes, state);
        if (!accepted) view.SetCommandEnabled(row.device, false);
    }
    view.AddList2(accepted ? kFw + fw : kFwError);
    view.AddList2(accepted ? kDs + ds : kDsError);
}

bool HasErrorLines(const IMainView& view, const DeviceRow& row) {
    return view.List2Line(row.fwLine) == kFwError && view.List2Line(DsLine(row)) == kDsError;
}

// The versions the images offer, row by row; the component reads each
// image into the device's own texts, as it is handed them.
void AddAvailableVersionLines(IDevice& device, const std::wstring& folder,
                              std::array<Versions, kDeviceCount>& current, IMainView& view, IFiles& files,
                              FailureNotes& notes, MainState& state) {
    bool eventsLetThrough = false;
    for (const DeviceRow& row : kDevices) {
        if (row.device != kDevices.front().device) view.AddList2(L"");
        // Once, before the first image check: the lines so far show.
        if (row.updated && !eventsLetThrough) {
            view.DoEvents();
            eventsLetThrough = true;
        }
        view.AddList2(row.heading);
        Versions& offered = current[row.device];
        if (row.updated) AddImageLines(device, row, folder, offered.fw, offered.ds, view, files, notes, state);
        else view.AddList2(kFwNotAvailable);
    }
}

}  // namespace

std::wstring Joined(const wchar_t* before, const wchar_t* name, const wchar_t* after) {
    std::wstring text = before;
    text += name;
    text += after;
    return text;
}

bool ReadVersions(IDevice& device, const DeviceRow& row, bool usingV2, Versions& read, FailureNotes& notes) {
    const CallResult r = device.GetFirmWareVersion(row.versionNumber.For(usingV2), read.fw, read.ds);
    if (!r.raised) return true;
    read = {};
    notes.Add(L"Could not read the versions of the devices", r.description);
    return false;
}

void AddCurrentVersionLines(IMainView& view, const DeviceRow& row, const Versions& read) {
    if (row.device != kDevices.front().device) view.AddList1(L"");
    view.AddList1(row.heading);
    view.AddList1(kFw + read.fw);
    if (row.updated) view.AddList1(kDs + read.ds);
}

std::wstring ImagePath(const std::wstring& updaterFolder, Device device) {
    return updaterFolder + L"\\" + Row(device).image;
}

void LoadMainWindow(const Session& s, const std::wstring& updaterFolder, IMainView& view, IFiles& files,
                    IMessages& ui, MainState& state) {
    IDevice& device = s.InUse();
    FailureNotes notes;
    std::array<Versions, kDeviceCount> current;
    for (const DeviceRow& row : kDevices)
        state.versionKnown[row.device] = ReadVersions(device, row, s.usingV2, current[row.device], notes);
    for (const DeviceRow& row : kDevices) AddCurrentVersionLines(view, row, current[row.device]);

    AddAvailableVersionLines(device, updaterFolder, current, view, files, notes, state);
    view.UnloadWaitWindow();
    notes.ShowIfAny(ui);
}

bool ConfirmUpdateCommand(Device device, const std::wstring& updaterFolder, const IMainView& view,
                          IFiles& files, IMessages& ui, const MainState& state) {
    const DeviceRow& row = Row(device);
    if (HasErrorLines(view, row) || !files.IsOrdinaryFile(ImagePath(updaterFolder, device))) {
        ui.Show(Joined(L"The firmware file for the ", row.commandName, L" was not found. Nothing has been updated."),
                kWarningBox);
        return false;
    }
    if (!state.versionKnown[device]) {
        ui.Show(Joined(L"The current version of the ", row.versionName,
                       L" could not be read. Nothing has been updated."),
                kWarningBox);
        return false;
    }
    if (ui.Show(Joined(L"\u00BFDo you want to update the ", row.commandName, L" with the available firmware?"),
                box::OkCancel | box::IconQuestion) != answer::Ok)
        return false;
    const std::wstring warning =
        L"\u00A1WARNING!\r\n"
        L"The update process is very sensible. Before starting the update, you must be sure of the system and "
        L"power stability.\r\n"
        L"If any error occurs during the update process it can result in a total failure of the device.\r\n"
        L"Do you want to continue? (the process can take several minutes)";
    return ui.Show(warning, box::YesNo | box::IconInformation) == answer::Yes;
}

}  // namespace core
