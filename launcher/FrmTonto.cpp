/*
 * Registers a window class with the program's icon and an arrow cursor, then creates a 320 by 240
 * overlapped window of it. The destructor calls DestroyDetached before unregistering the class.
 */
#include "FrmTonto.h"

namespace {
constexpr wchar_t kClass[] = L"LanzoFrmTonto";
constexpr int kProgramIcon = 1;
}  // namespace

FrmTonto::FrmTonto(HINSTANCE instance) : instance_(instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Window::Proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIcon));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kClass;
    class_ = RegisterClassExW(&wc);
    CreateHwnd(0, kClass, L"Form1", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, instance);
}

FrmTonto::~FrmTonto() {
    DestroyDetached();
    // class_ stays zero when registration failed, so nothing is unregistered in that case.
    if (class_) UnregisterClassW(kClass, instance_);
}
