#pragma once
// What the main window does with the component: fill the two ten-line
// version lists, check the firmware images, and guard the update commands.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Messages.h"
#include "core/StartUp.h"

namespace core {

inline constexpr const wchar_t* kFw = L"FW: ";
inline constexpr const wchar_t* kDs = L"DS: ";
inline constexpr const wchar_t* kFwError = L"FW: \u00A1ERROR!";
inline constexpr const wchar_t* kDsError = L"DS: \u00A1ERROR!";
inline constexpr const wchar_t* kFwNotAvailable = L"FW: -NOT AVAILABLE-";

// The folder that holds the updater + "\" + the device's image file name.
std::wstring ImagePath(const std::wstring& updaterFolder, Device device);

// The main window as the logic sees it.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual void AddList1(const std::wstring& line) = 0;
    virtual void AddList2(const std::wstring& line) = 0;
    virtual void ClearList1() = 0;
    virtual std::wstring List1Line(int index) const = 0;  // empty when there is no such line
    virtual std::wstring List2Line(int index) const = 0;
    // The update command of `device` (its row's `command`).
    virtual void SetCommandEnabled(Device device, bool enabled) = 0;
    virtual void DoEvents() = 0;           // lets waiting window messages through, once
    virtual void UnloadWaitWindow() = 0;  // closes the start-up cover
};

// A firmware image's bytes as far as the updater needs to know them again.
struct ImageFingerprint {
    std::uint64_t length = 0;
    std::array<std::uint8_t, 32> sha256{};
    bool operator==(const ImageFingerprint&) const = default;
};

// An image's fingerprint, or why it could not be taken.
struct ImageReading {
    std::optional<ImageFingerprint> print;
    std::wstring failure;  // for the user, when there is no print
};

class IFiles {
public:
    virtual ~IFiles() = default;
    // An ordinary file: exists, not a folder, not hidden, not system.
    virtual bool IsOrdinaryFile(const std::wstring& path) = 0;
    // The file read whole, without holding it afterwards.
    virtual ImageReading Fingerprint(const std::wstring& path) = 0;
};

// Which current versions could be read; an unknown version refuses its
// update, since it would slip past the downgrade question and the
// too-old check. And what the load checked of each image (by device):
// the component reads the image again by path minutes later, so an update
// writes only the bytes that were checked.
struct MainState {
    std::array<bool, kDeviceCount> versionKnown = {true, true, true};
    std::array<std::optional<ImageFingerprint>, kDeviceCount> checkedImages;
};

// Form_Load of the main window, from the version reads to the unloading of
// the start-up cover; ends with one warning box when anything failed.
void LoadMainWindow(const Session& s, const std::wstring& updaterFolder, IMainView& view, IFiles& files,
                    IMessages& ui, MainState& state);

// An update command's click up to the wait window: the guards and the
// two questions. True: open the wait window for the update of `device`.
bool ConfirmUpdateCommand(Device device, const std::wstring& updaterFolder, const IMainView& view,
                          IFiles& files, IMessages& ui, const MainState& state);

}  // namespace core
