#pragma once
// DPI, twips and the fonts of both windows of the updater.
#include <windows.h>

#include <string>

#include "NewerWindows.h"
#include "Win32Handles.h"

namespace renovo {

int WindowDpi(HWND window);  // the window's DPI, the system's when unknown
// WM_DPICHANGED: moves the window to the place the system suggests and
// returns the new DPI; the caller lays its controls out again.
int AcceptDpiChange(HWND window, WPARAM wp, LPARAM lp);
int SystemDpi();
int Px(double twips, int dpi);
double Twips(int pixels, int dpi);
// Outer size for a client size, as the system draws the frame at `dpi`.
SIZE OuterSize(int clientW, int clientH, DWORD style, DWORD exStyle, int dpi);

// "MS Sans Serif" 9.75 pt regular, the labels' font, at `dpi`.
win::FontPtr CreateLabelFont(int dpi);
// The default GUI font scaled to `dpi`, for lists and buttons.
win::FontPtr CreateGuiFont(int dpi);
// Width and height of one line of text in `font`.
SIZE TextSize(HFONT font, const std::wstring& text);

}  // namespace renovo
