/*
 * Reads the system's or a window's DPI, falling back to 96, and converts between twips and pixels
 * at that DPI. It also builds the two fonts scaled to a DPI, measures text, and answers
 * WM_DPICHANGED by moving the window and returning the new DPI for the caller's layout.
 */
#include "Dpi.h"

#include "core/Geometry.h"

namespace renovo {

int SystemDpi() {
    win::ScreenDc screen;
    // A screen DC that cannot be had, or a reading of zero or less, gives 96.
    const int dpi = screen.Get() ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 96;
    return dpi > 0 ? dpi : 96;
}

int WindowDpi(HWND window) {
    const UINT dpi = newer::DpiForWindow(window);
    // Zero from the newer call means no per-window DPI, so the system DPI is used.
    return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

int Px(double twips, int dpi) { return core::TwipsToPixels(twips, dpi); }
double Twips(int pixels, int dpi) { return core::PixelsToTwips(pixels, dpi); }

SIZE OuterSize(int clientW, int clientH, DWORD style, DWORD exStyle, int dpi) {
    RECT r{0, 0, clientW, clientH};
    newer::AdjustWindowRectForDpi(r, style, exStyle, static_cast<UINT>(dpi));
    return SIZE{r.right - r.left, r.bottom - r.top};
}

win::FontPtr CreateLabelFont(int dpi) {
    LOGFONTW lf{};
    // 9.75 pt as a negative character height: at 96 dpi, MulDiv(975, 96, 7200) = 13, so -13.
    lf.lfHeight = -MulDiv(975, dpi, 7200);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lstrcpynW(lf.lfFaceName, L"MS Sans Serif", LF_FACESIZE);
    return win::FontPtr(CreateFontIndirectW(&lf));
}

win::FontPtr CreateGuiFont(int dpi) {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    // The stock font is sized for the system DPI; a window on another
    // monitor needs it at its own.
    lf.lfHeight = MulDiv(lf.lfHeight, dpi, SystemDpi());
    return win::FontPtr(CreateFontIndirectW(&lf));
}

int AcceptDpiChange(HWND window, WPARAM wp, LPARAM lp) {
    const RECT* suggested = reinterpret_cast<const RECT*>(lp);
    // Only the position is taken from the suggested rectangle; the caller's layout sets the size.
    SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return HIWORD(wp);
}

SIZE TextSize(HFONT font, const std::wstring& text) {
    SIZE s{0, 0};
    win::ScreenDc dc;
    // Without a screen DC the size is 0 x 0.
    if (!dc.Get()) return s;
    win::Selected sel(dc.Get(), font);
    GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &s);
    return s;
}

}  // namespace renovo
