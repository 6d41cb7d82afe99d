#include "CoreAdapters.h"

#include <windows.h>

#include <string>

#include "ModGen.h"
#include "NewerWindows.h"
#include "ProgramBytes.h"
#include "SystemSha256.h"
#include "Win32Handles.h"

namespace renovo {

int BoxMessages::Show(const std::wstring& text, unsigned style) {
    HWND owner = WindowInFront();
    // With nothing of the updater showing, the box stands on its own and
    // keeps every window of this thread from input.
    if (!owner) return MessageBoxW(nullptr, text.c_str(), kAppTitle, style | MB_TASKMODAL);
    // Owned: the system enables the owner again before the box goes, so the
    // activation returns to it and not to whatever program is behind. The
    // updater's other windows stay out of reach meanwhile.
    const KeptFocus kept(owner);
    OtherWindowsDisabled others(owner);
    const int answer = MessageBoxW(owner, text.c_str(), kAppTitle, style | MB_APPLMODAL);
    others.Restore();
    kept.GiveBack();
    return answer;
}

std::uint64_t PumpClock::NowMs() { return newer::TickCount64(); }

void PumpClock::PumpEvents(std::uint32_t maxSleepMs) { pump_.Sleep(maxSleepMs); }

namespace {

// Why the last open or read failed, for the load's box. The two causes a
// technician can act on have words; anything else its number.
std::wstring LastErrorText() {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return L"another program holds it open and lets nobody read it";
    if (error == ERROR_ACCESS_DENIED) return L"access is denied";
    return L"Windows error " + std::to_wstring(error);
}

core::ImageReading Unreadable(std::wstring why) { return {std::nullopt, std::move(why)}; }

}  // namespace

core::ImageReading DiskFiles::Fingerprint(const std::wstring& path) {
    // Others may read, write or delete it meanwhile: bytes that change
    // while they are read give a digest that matches nothing.
    win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Unreadable(LastErrorText());
    core::ImageFingerprint print;
    SystemSha256 sha;
    const bool read = win::ReadToEnd(file.Get(), [&](std::span<const std::uint8_t> piece) {
        print.length += piece.size();
        sha.Add(piece);
        return true;
    });
    if (!read) return Unreadable(LastErrorText());
    const auto digest = sha.Finish();
    if (!digest) return Unreadable(kTextNoSha256);
    print.sha256 = *digest;
    return {print, {}};
}

bool DiskFiles::IsOrdinaryFile(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace renovo
