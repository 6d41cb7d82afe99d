#pragma once
// The devices the main window shows, and what the updater knows of each:
// the one place where a device is described. Everything else looks its
// device up here, so that a device added is a row added.
#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

// A row of kDevices, in the order the lists show them.
enum Device : std::uint8_t { kValidator = 0, kRecycler = 1, kBanknote = 2 };

// The component's number for a device, first and second generation.
struct PerGeneration {
    std::int16_t v1, v2;
    std::int16_t For(bool usingV2) const { return usingV2 ? v2 : v1; }
};

struct DeviceRow {
    Device device;
    // Updated: has an image, a command and a data set line. Otherwise the
    // lists show its firmware version only.
    bool updated;
    const wchar_t* heading;  // its first line in both lists
    int fwLine;              // its firmware line in both lists; the data set line follows
    PerGeneration versionNumber;  // GetFirmWareVersion
    // The rest only for a device that is updated.
    const wchar_t* image;       // the file's name next to the updater
    std::int16_t checkNumber;   // CheckSmartFirmwareFile, either generation
    PerGeneration writeNumber;  // UpdateSmartFirmware
    // The wait between the write and the restart, while "Verifying" shows:
    // the device checks and takes the new firmware meanwhile.
    std::uint32_t verifyingMs;
    int command;                 // the update command (button) that writes it
    const wchar_t* caption;      // on that button
    const wchar_t* commandName;  // as the update questions name it
    const wchar_t* versionName;  // as the unknown-version refusal names it
    // Firmware too old to be written over: the run refuses it with a
    // warning. Null: none is.
    const wchar_t* tooOldPrefix;
};

inline constexpr std::array<DeviceRow, 3> kDevices{{
    {kValidator, false, L"Coin validator:", 1, {2, 1}, nullptr, 0, {0, 0}, 0, 0, nullptr, nullptr, nullptr,
     nullptr},
    {kRecycler, true, L"Coin recycler:", 4, {0, 2}, L"SMARTHOPPER", 0, {0, 1}, 5000, 1, L"Update coin recycler",
     L"coin recycler", L"coin recycler", nullptr},
    {kBanknote, true, L"Banknote module:", 8, {1, 3}, L"SMARTPAYOUT", 1, {1, 3}, 25000, 2,
     L"Update banknote unit", L"banknote unit", L"banknote module", L"NV0200410"},
}};
inline constexpr std::size_t kDeviceCount = kDevices.size();

constexpr const DeviceRow& Row(Device device) { return kDevices[device]; }
constexpr int DsLine(const DeviceRow& row) { return row.fwLine + 1; }

// The lists are written row by row, heading first and an empty line
// between rows; the line numbers above must say the same.
constexpr bool LinesFollowTheRows() {
    int next = 0;
    for (const DeviceRow& row : kDevices) {
        if (row.fwLine != next + 1) return false;
        next = (row.updated ? DsLine(row) : row.fwLine) + 2;
    }
    return true;
}
static_assert(LinesFollowTheRows());

}  // namespace core
