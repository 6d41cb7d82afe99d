#pragma once
// Bytes as both programs read them: a resource of their own, and a file
// read through in pieces.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace win {

// The resource `id` of `type` in the running program; it stays mapped for
// as long as the program runs. Nothing when it is missing.
inline std::optional<std::span<const std::uint8_t>> ProgramResource(const wchar_t* type, int id) {
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    HGLOBAL res = info ? LoadResource(nullptr, info) : nullptr;
    const void* data = res ? LockResource(res) : nullptr;
    const DWORD size = info ? SizeofResource(nullptr, info) : 0;
    if (!data) return std::nullopt;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

// Reads `file` from where it stands to its end in 64 KiB pieces and hands
// each to `take`, which returns false to stop. False when a read fails or
// `take` stopped.
template <class Take>
bool ReadToEnd(HANDLE file, Take take) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        if (!take(std::span<const std::uint8_t>(buffer.data(), got))) return false;
    }
}

}  // namespace win
