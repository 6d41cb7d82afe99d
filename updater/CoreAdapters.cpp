#include "CoreAdapters.h"

#include <windows.h>

#include <vector>

#include "ModGen.h"
#include "NewerWindows.h"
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

std::optional<core::ImageFingerprint> DiskFiles::Fingerprint(const std::wstring& path) {
    // Others may read, write or delete it meanwhile: bytes that change
    // while they are read give a digest that matches nothing.
    win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    core::ImageFingerprint print;
    SystemSha256 sha;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        print.length += got;
        sha.Add({buffer.data(), got});
    }
    const auto digest = sha.Finish();
    if (!digest) return std::nullopt;
    print.sha256 = *digest;
    return print;
}

bool DiskFiles::IsOrdinaryFile(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace renovo
