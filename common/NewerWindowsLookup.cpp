// Find as the programs ship it; NewerWindowsNone.cpp is the test builds'.
#include <string>

#include "NewerWindows.h"

namespace newer {

void* Find(const wchar_t* dll, const char* name) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) {
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return nullptr;
        const std::wstring path = std::wstring(system, n) + L"\\" + dll;
        // Never freed: what it hands out is kept for the program's life.
        // Its own imports come from its folder too.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace newer
