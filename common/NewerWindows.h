#pragma once
// The one home of every system function newer than Windows XP SP3 that the
// programs use: each is looked up at run time, and each has a fallback that
// keeps what the program does where the system lacks it. Nothing else in
// the shipped programs looks a system function up.
#include <windows.h>

#include <cstdint>
#include <string>

// Sent from Windows 8.1 on, when a window moves to a monitor of another
// DPI; the headers name it only for those systems. Never sent before, so
// handling it costs the older systems nothing.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace newer {

// The export `name` of the system DLL `dll` ("kernel32.dll"), or null. A
// DLL not loaded yet is loaded from the system folder by its full path,
// never searched for, and stays loaded. The test builds that show the
// fallbacks link a version that always answers null.
void* Find(const wchar_t* dll, const char* name);

// Typed form of Find.
template <class Fn>
Fn FindAs(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Fn>(Find(dll, name));
}

// ---- loader ----------------------------------------------------------------
// First thing in a program: DLLs come from the system folder and folders
// added on purpose, never from the current folder or the program's own
// (where a planted DLL may wait). Before Windows 8 without KB2533623 only
// the current folder leaves the search.
void RestrictDllSearch();
// Lets the DLLs of `folder` be found again (a component's own folder).
// Before Windows 8 without KB2533623 the folder takes the place that the
// current folder had in the search: one folder at a time, the last one
// allowed.
void AllowDllFolder(const std::wstring& folder);
// The folder of the running executable without a trailing separator, or
// empty.
std::wstring ProgramFolder();

// ---- time ------------------------------------------------------------------
// Milliseconds since the system started, in 64 bits: never goes backwards,
// on any thread, and keeps counting where the 32-bit count wraps.
std::uint64_t TickCount64();

// ---- kernel objects, registry, text ------------------------------------------
// A named mutex, not taken, opened with no more rights than waiting needs
// where the system allows (another user's mutex then opens too); where it
// does not, refused as ERROR_ACCESS_DENIED. GetLastError tells
// ERROR_ALREADY_EXISTS as CreateMutexW does.
HANDLE CreateNamedMutex(const wchar_t* name);
// The default value of `subKey` under `root` as stored, when it is REG_SZ or
// REG_EXPAND_SZ (the type in `type`, nothing expanded); false for any other
// type or none.
bool ReadRegistryText(HKEY root, const std::wstring& subKey, std::wstring& text, DWORD& type);
// `text` in capitals by the invariant culture, the same on every system.
std::wstring UpperInvariant(const std::wstring& text);
// A name of `folder` that is the same however the folder was reached
// (letter case, a short name, a mapped drive, another path to the volume);
// the folder as given where the system tells nothing better.
std::wstring FolderIdentity(const std::wstring& folder);

// ---- windows ---------------------------------------------------------------
// The text Windows shows for a window that refuses the end of the session;
// nothing before Vista, where the refusal stands all the same.
void SetShutdownReason(HWND window, const wchar_t* reason);
void ClearShutdownReason(HWND window);
// The window's own DPI (Windows 10 1607 on), else 0.
UINT DpiForWindow(HWND window);
// The outer rectangle for a client rectangle, the frame drawn at `dpi` where
// the system can (Windows 10 1607 on), else at the system DPI.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace newer
