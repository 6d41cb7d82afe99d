#include "NewerWindows.h"

#include <cwchar>
#include <vector>

#include "Hex.h"
#include "Win32Handles.h"
#include "core/TickCount.h"

namespace newer {
namespace {

constexpr const wchar_t* kKernel = L"kernel32.dll";
constexpr const wchar_t* kUser = L"user32.dll";

std::uint32_t SystemTicks32() { return GetTickCount(); }

}  // namespace

void RestrictDllSearch() {
    using Fn = BOOL(WINAPI*)(DWORD);
    static const auto setDefault = FindAs<Fn>(kKernel, "SetDefaultDllDirectories");
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    // Also where the call above took: the current folder is out either way.
    SetDllDirectoryW(L"");
}

void AllowDllFolder(const std::wstring& folder) {
    using Fn = void*(WINAPI*)(PCWSTR);
    static const auto add = FindAs<Fn>(kKernel, "AddDllDirectory");
    if (add) add(folder.c_str());
    else SetDllDirectoryW(folder.c_str());
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        // No path is longer than the system's strings can be.
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::uint64_t TickCount64() {
    using Fn = ULONGLONG(WINAPI*)();
    static const auto system = FindAs<Fn>(kKernel, "GetTickCount64");
    if (system) return system();
    static core::TickCount extended(SystemTicks32);
    return extended.Now();
}

HANDLE CreateNamedMutex(const wchar_t* name) {
    using Fn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
    static const auto createEx = FindAs<Fn>(kKernel, "CreateMutexExW");
    if (createEx) return createEx(nullptr, name, 0, SYNCHRONIZE);
    return CreateMutexW(nullptr, FALSE, name);
}

bool ReadRegistryText(HKEY root, const std::wstring& subKey, std::wstring& text, DWORD& type) {
    win::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // One more character than stored: a value written without its
    // terminating NUL still ends.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    text.assign(buf.data(), wcsnlen(buf.data(), got / sizeof(wchar_t)));
    return true;
}

std::wstring UpperInvariant(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    const int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, nullptr, 0);
    if (n <= 0) return text;
    std::wstring upper(static_cast<std::size_t>(n), L'\0');
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, upper.data(), n) != n) return text;
    return upper;
}

// Opened with a trailing separator, since a drive's root comes as "D:",
// which alone names the drive's current folder. Where the system cannot
// name the folder's final path (before Vista, or a file system or network
// redirector that will not), the volume's serial number and the folder's
// index on it name it instead; a file system that gives no index leaves the
// path as given.
std::wstring FolderIdentity(const std::wstring& folder) {
    win::Handle dir(CreateFileW((folder + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return folder;
    using Fn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const auto finalPath = FindAs<Fn>(kKernel, "GetFinalPathNameByHandleW");
    if (finalPath) {
        std::vector<wchar_t> buf(32768);
        const DWORD n =
            finalPath(dir.Get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0 && n < buf.size()) return std::wstring(buf.data(), n);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(dir.Get(), &info)) return folder;
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    if (index == 0) return folder;
    // No path begins so: never the same as the name of another folder.
    return L"|VOLUME " + text::Hex(info.dwVolumeSerialNumber, 8) + L" FOLDER " + text::Hex(index, 16);
}

void SetShutdownReason(HWND window, const wchar_t* reason) {
    using Fn = BOOL(WINAPI*)(HWND, LPCWSTR);
    static const auto create = FindAs<Fn>(kUser, "ShutdownBlockReasonCreate");
    if (create) create(window, reason);
}

void ClearShutdownReason(HWND window) {
    using Fn = BOOL(WINAPI*)(HWND);
    static const auto destroy = FindAs<Fn>(kUser, "ShutdownBlockReasonDestroy");
    if (destroy) destroy(window);
}

UINT DpiForWindow(HWND window) {
    using Fn = UINT(WINAPI*)(HWND);
    static const auto getDpi = FindAs<Fn>(kUser, "GetDpiForWindow");
    return getDpi && window ? getDpi(window) : 0;
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
    using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = FindAs<Fn>(kUser, "AdjustWindowRectExForDpi");
    const RECT client = rect;
    if (adjustForDpi && adjustForDpi(&rect, style, FALSE, exStyle, dpi)) return;
    rect = client;
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

}  // namespace newer
