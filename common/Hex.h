#pragma once
// Hexadecimal digits without swprintf, which would bring the C library's
// whole formatter into the launcher.
#include <cstdint>
#include <string>

namespace text {

inline constexpr const wchar_t* kUpperDigits = L"0123456789ABCDEF";
inline constexpr const wchar_t* kLowerDigits = L"0123456789abcdef";

// The last `digits` hexadecimal digits of `value`, most significant first.
inline std::wstring Hex(std::uint64_t value, int digits, const wchar_t* alphabet = kUpperDigits) {
    std::wstring s(static_cast<std::size_t>(digits), L'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = alphabet[value & 15];
    return s;
}

}  // namespace text
