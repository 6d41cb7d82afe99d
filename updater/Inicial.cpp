#include "Inicial.h"

#include <olectl.h>
#include <wincodec.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "BusyState.h"
#include "ComSupport.h"
#include "ControlIds.h"
#include "CoreAdapters.h"
#include "Dpi.h"
#include "ModGen.h"
#include "NewerWindows.h"
#include "ProgramBytes.h"

namespace renovo {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr int kClientW = 7335, kClientH = 4035;
constexpr COLORREF kBackground = RGB(48, 48, 48);
constexpr COLORREF kLightGreen = RGB(192, 255, 192);
constexpr UINT kMsgActivateWaitWindow = WM_APP + 1;
// After an agreed end of the session, how long the commands wait for the
// system's WM_ENDSESSION before they take it that the session goes on.
constexpr UINT_PTR kTimerSessionEnd = 1;
constexpr UINT kSessionEndWaitMs = 5000;
constexpr const wchar_t* kTextSessionEnding =
    L"Windows is ending the session, so no update can start now. If the session goes on, try again in a few "
    L"seconds.";

enum class Align { Left, Centre, Right };

struct Place {
    int id;
    int left, top, width, height;  // twips
};

struct Label {
    Place at;
    const wchar_t* text;
    Align align;
};

// Creation order is the tab order: Command1, Label2, Label4(2), Label4(0),
// List1, Label4(1), List2, Label4(3), Command2; the picture and the rule
// take no part in it.
constexpr Place kCommand1{IDC_COMMAND1, 2970, 1590, 1335, 1035};
constexpr Place kCommand2{IDC_COMMAND2, 2970, 2670, 1335, 1035};
constexpr Place kList1{IDC_LIST1, 240, 1560, 2715, 2175};
constexpr Place kList2{IDC_LIST2, 4320, 1560, 2775, 2175};
constexpr Place kImage2{IDC_IMAGE2, 120, 120, 2250, 750};
constexpr int kLineLeft = 2400, kLineRight = 7140, kLineY = 660;
const Label kLabel2{{IDC_LABEL2, 2280, 180, 120, 240}, L"\u00AE", Align::Centre};
const Label kLabel4[4] = {
    {{IDC_LABEL4_0, 240, 1260, 2340, 240}, L"Current versions in device:", Align::Left},
    {{IDC_LABEL4_1, 4320, 1260, 2490, 240}, L"Available version to update:", Align::Left},
    {{IDC_LABEL4_2, 5640, 420, 1500, 240}, L"Firmware update", Align::Left},
    {{IDC_LABEL4_3, 6720, 720, 405, 240}, L"v 2.3", Align::Right},
};

// The button of a device's update command; the commands count from 1.
int CommandId(const core::DeviceRow& row) { return IDC_COMMAND1 - 1 + row.command; }

// WIC is reached through COM only, so windowscodecs.dll loads at run time.
constexpr CLSID kClsidWicFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr IID kIidWicFactory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kFormat32bppBgr = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0e}};

// A top-down 32-bit DIB section of `w` x `h`, the rows as WIC delivers them.
win::BitmapPtr NewPicture(int w, int h, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    win::BitmapPtr bmp(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0));
    return bmp && *bits ? std::move(bmp) : nullptr;
}

// Decodes through the imaging component, resampling smoothly when the picture
// has another size.
win::BitmapPtr DecodeWithWic(const void* bytes, DWORD size, int w, int h) {
    com::Ptr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(kClsidWicFactory, nullptr, CLSCTX_INPROC_SERVER, kIidWicFactory,
                                reinterpret_cast<void**>(factory.Put()))))
        return nullptr;
    com::Ptr<IWICStream> stream;
    com::Ptr<IWICBitmapDecoder> decoder;
    com::Ptr<IWICBitmapFrameDecode> frame;
    if (FAILED(factory->CreateStream(stream.Put())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.Put())) ||
        FAILED(decoder->GetFrame(0, frame.Put())))
        return nullptr;

    UINT fw = 0, fh = 0;
    frame->GetSize(&fw, &fh);
    com::Ptr<IWICBitmapSource> source;
    frame->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.Put()));
    if (static_cast<int>(fw) != w || static_cast<int>(fh) != h) {
        com::Ptr<IWICBitmapScaler> scaler;
        if (FAILED(factory->CreateBitmapScaler(scaler.Put())) ||
            FAILED(scaler->Initialize(source.Get(), static_cast<UINT>(w), static_cast<UINT>(h),
                                      WICBitmapInterpolationModeFant)))
            return nullptr;
        source = com::Ptr<IWICBitmapSource>();
        scaler->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.Put()));
    }
    com::Ptr<IWICFormatConverter> converter;
    if (!source || FAILED(factory->CreateFormatConverter(converter.Put())) ||
        FAILED(converter->Initialize(source.Get(), kFormat32bppBgr, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return nullptr;

    void* bits = nullptr;
    win::BitmapPtr bmp = NewPicture(w, h, &bits);
    const UINT stride = static_cast<UINT>(w) * 4;
    if (!bmp || FAILED(converter->CopyPixels(nullptr, stride, stride * static_cast<UINT>(h), static_cast<BYTE*>(bits))))
        return nullptr;
    return bmp;
}

// OLE's picture loader decodes JPEG on every Windows, also on XP without the
// imaging component; a halftone stretch stands in for WIC's resampling.
win::BitmapPtr DecodeWithOle(const void* bytes, DWORD size, int w, int h) {
    com::Ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) ||
        FAILED(stream->Write(bytes, size, nullptr)) || FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
        return nullptr;
    com::Ptr<IPicture> picture;
    OLE_XSIZE_HIMETRIC hw = 0;
    OLE_YSIZE_HIMETRIC hh = 0;
    if (FAILED(OleLoadPicture(stream.Get(), static_cast<LONG>(size), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(picture.Put()))) ||
        FAILED(picture->get_Width(&hw)) || FAILED(picture->get_Height(&hh)))
        return nullptr;

    void* bits = nullptr;
    win::BitmapPtr bmp = NewPicture(w, h, &bits);
    win::MemoryDcPtr dc(CreateCompatibleDC(nullptr));
    if (!bmp || !dc) return nullptr;
    win::Selected sel(dc.get(), bmp.get());
    SetStretchBltMode(dc.get(), HALFTONE);
    SetBrushOrgEx(dc.get(), 0, 0, nullptr);
    if (FAILED(picture->Render(dc.get(), 0, 0, w, h, 0, hh, hw, -hh, nullptr))) return nullptr;
    return bmp;
}

// Decodes a JPEG resource into a picture of `w` x `h`. Null when anything
// fails: the window then shows its plain background where the logo would be.
win::BitmapPtr LoadJpeg(int resourceId, int w, int h) {
    const auto jpeg = win::ProgramResource(MAKEINTRESOURCEW(10) /*RT_RCDATA*/, resourceId);
    if (!jpeg || jpeg->empty()) return nullptr;
    const void* bytes = jpeg->data();
    const auto size = static_cast<DWORD>(jpeg->size());
    // XP SP3 has the imaging component only where an extra package put it.
    if (newer::Find(L"windowscodecs.dll", "WICCreateImagingFactory_Proxy"))
        if (auto bmp = DecodeWithWic(bytes, size, w, h)) return bmp;
    return DecodeWithOle(bytes, size, w, h);
}

void Move(HWND child, int x, int y, int w, int h) { MoveWindow(child, x, y, w, h, FALSE); }

}  // namespace

Inicial::~Inicial() { DestroyDetached(); }

bool Inicial::Create() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    background_.reset(CreateSolidBrush(kBackground));
    white_.reset(CreateSolidBrush(RGB(255, 255, 255)));
    lightGreen_.reset(CreateSolidBrush(kLightGreen));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Window::Proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = background_.get();
    wc.lpszClassName = RENOVO_CLASS_INICIAL;
    RegisterClassExW(&wc);

    if (!CreateHwnd(kExStyle, RENOVO_CLASS_INICIAL, RENOVO_TITLE_INICIAL, kStyle, 0, 0, 100, 100, nullptr, inst))
        return false;
    App().mainWindow = hwnd_;
    UpdateShutdownReason();
    dpi_ = WindowDpi(hwnd_);

    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD ex = 0) {
        CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 1, 1, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    };
    auto label = [&](const Label& l) {
        const DWORD align = l.align == Align::Left ? SS_LEFT : l.align == Align::Right ? SS_RIGHT : SS_CENTER;
        make(L"STATIC", l.text, align | SS_NOPREFIX | WS_CLIPSIBLINGS, l.at.id);
    };
    constexpr DWORD kList = WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    auto command = [&](core::Device d) {
        make(L"BUTTON", core::Row(d).caption, WS_TABSTOP | BS_OWNERDRAW, CommandId(core::Row(d)));
    };
    command(core::kRecycler);
    label(kLabel2);
    label(kLabel4[2]);
    label(kLabel4[0]);
    make(L"LISTBOX", L"", kList, IDC_LIST1, WS_EX_CLIENTEDGE);
    label(kLabel4[1]);
    make(L"LISTBOX", L"", kList, IDC_LIST2, WS_EX_CLIENTEDGE);
    label(kLabel4[3]);
    command(core::kBanknote);
    make(L"STATIC", L"", SS_OWNERDRAW | WS_CLIPSIBLINGS, IDC_IMAGE2);
    make(L"STATIC", L"", 0, IDC_LINE1);

    Layout();
    return true;
}

void Inicial::LoadPictures() {
    logoSize_ = SIZE{Px(kImage2.width, dpi_), Px(kImage2.height, dpi_)};
    // The variant drawn for this DPI, or the next larger one scaled down.
    const int id = logoSize_.cx <= 150 ? IDR_LOGO_100 : logoSize_.cx <= 225 ? IDR_LOGO_150 : IDR_LOGO_200;
    logo_ = LoadJpeg(id, logoSize_.cx, logoSize_.cy);

    HINSTANCE inst = GetModuleHandleW(nullptr);
    buttonIconSize_ = MulDiv(32, dpi_, 96);
    buttonIcon_.reset(static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(IDI_BUTTON), IMAGE_ICON, buttonIconSize_, buttonIconSize_, 0)));
    const int big = MulDiv(32, dpi_, 96), small = MulDiv(16, dpi_, 96);
    bigIcon_.reset(static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, big, big, 0)));
    smallIcon_.reset(
        static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, small, small, 0)));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
}

void Inicial::Layout() {
    labelFont_ = CreateLabelFont(dpi_);
    guiFont_ = CreateGuiFont(dpi_);
    LoadPictures();

    const SIZE outer = OuterSize(Px(kClientW, dpi_), Px(kClientH, dpi_), kStyle, kExStyle, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int clientW = Px(kClientW, dpi_);

    auto at = [&](const Place& p) {
        Move(Item(p.id), Px(p.left, dpi_), Px(p.top, dpi_), Px(p.width, dpi_), Px(p.height, dpi_));
    };
    for (const Place* p : {&kCommand1, &kCommand2, &kList1, &kList2}) {
        at(*p);
        SendMessageW(Item(p->id), WM_SETFONT, reinterpret_cast<WPARAM>(guiFont_.get()), FALSE);
    }
    Move(Item(IDC_IMAGE2), Px(kImage2.left, dpi_), Px(kImage2.top, dpi_), logoSize_.cx, logoSize_.cy);
    const int lineH = std::max(1, MulDiv(1, dpi_, 96));
    Move(Item(IDC_LINE1), Px(kLineLeft, dpi_), Px(kLineY, dpi_), Px(kLineRight, dpi_) - Px(kLineLeft, dpi_), lineH);

    // A label keeps its place and size unless the font the system gives for
    // "MS Sans Serif" needs more room; then it grows away from its aligned
    // edge, never beyond the client area.
    for (const Label* l : {&kLabel2, &kLabel4[0], &kLabel4[1], &kLabel4[2], &kLabel4[3]}) {
        HWND h = Item(l->at.id);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_.get()), FALSE);
        const SIZE text = TextSize(labelFont_.get(), l->text);
        const int x = Px(l->at.left, dpi_), right = Px(l->at.left + l->at.width, dpi_);
        const int w = std::min(clientW, std::max<int>(right - x, text.cx + 1));
        const int h2 = std::max<int>(Px(l->at.height, dpi_), text.cy);
        int left = l->align == Align::Left ? x : l->align == Align::Right ? right - w : (x + right - w) / 2;
        left = std::clamp(left, 0, clientW - w);
        Move(h, left, Px(l->at.top, dpi_), w, h2);
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Inicial::Load() {
    CenterForm(hwnd_);
    BoxMessages ui;
    DiskFiles files;
    Shared& app = App();
    core::LoadMainWindow(app.session, app.updaterFolder, *this, files, ui, app.mainState);
}

void Inicial::Show() {
    // SetWindowPos, not ShowWindow: the launcher starts the updater with the
    // show state "maximised", which the system would apply to the first
    // ShowWindow of the process; the window keeps its fixed size.
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd_);
    FocusFirst();
}

void Inicial::FocusFirst() {
    for (int id : {IDC_COMMAND1, IDC_LIST1, IDC_LIST2, IDC_COMMAND2}) {
        HWND h = Item(id);
        if (IsWindowEnabled(h)) {
            SetFocus(h);
            return;
        }
    }
}

void Inicial::RestoreFocus() {
    if (!lastFocus_ || !IsChild(hwnd_, lastFocus_) || !FocusOrNext(hwnd_, lastFocus_)) FocusFirst();
}

void Inicial::AddList1(const std::wstring& line) {
    SendMessageW(Item(IDC_LIST1), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void Inicial::AddList2(const std::wstring& line) {
    SendMessageW(Item(IDC_LIST2), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void Inicial::ClearList1() { SendMessageW(Item(IDC_LIST1), LB_RESETCONTENT, 0, 0); }

namespace {
std::wstring ListLine(HWND list, int index) {
    const LRESULT n = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (n == LB_ERR || n < 0) return {};
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(got == LB_ERR || got < 0 ? 0 : static_cast<size_t>(got));
    return s;
}
}  // namespace

std::wstring Inicial::List1Line(int index) const { return ListLine(Item(IDC_LIST1), index); }
std::wstring Inicial::List2Line(int index) const { return ListLine(Item(IDC_LIST2), index); }

void Inicial::SetCommandEnabled(core::Device device, bool enabled) {
    HWND h = Item(CommandId(core::Row(device)));
    // Disabling the focused control would leave the keys going nowhere: the
    // focus moves on to the next control first, as Tab would take it
    // (WM_NEXTDLGCTL does this for dialogs only).
    HWND next = !enabled && GetFocus() == h ? GetNextDlgTabItem(hwnd_, h, FALSE) : nullptr;
    if (next && next != h) SetFocus(next);
    EnableWindow(h, enabled ? TRUE : FALSE);
}

void Inicial::DoEvents() { renovo::DoEvents(); }
void Inicial::UnloadWaitWindow() {
    // Shown and active before the cover goes: the activation then stays in
    // this program. Destroying the active cover first would hand it to
    // whatever program is behind, and Windows' foreground rules could keep
    // this window behind it, its taskbar button flashing. Not before the
    // cover has let the waiting events through: a click on a window that
    // shows is not turned away as one during the load.
    renovo::UnloadWaitWindow([this] { Show(); });
}

std::optional<core::Device> Inicial::DeviceOfCommand(HWND button) const {
    for (const core::DeviceRow& row : core::kDevices)
        if (row.updated && button && button == Item(CommandId(row))) return row.device;
    return std::nullopt;
}

void Inicial::Command(core::Device device) {
    Shared& app = App();
    // One update at a time, from its first question on: a click that was
    // queued before a box or the wait window took over is turned away, and
    // so is one that reaches the window, hidden, during its load. Once the
    // end of the session has been agreed to, the process may end at any
    // moment: no write may start until the system calls it off.
    if (IsBusy()) return;
    if (sessionEnding_) {
        BoxMessages().Show(kTextSessionEnding, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const BusyScope asking(Busy::Asking);
    // A disabled command stays disabled for clicks that arrive by message.
    if (!IsWindowEnabled(Item(CommandId(core::Row(device))))) return;
    BoxMessages ui;
    DiskFiles files;
    if (!core::ConfirmUpdateCommand(device, app.updaterFolder, *this, files, ui, app.mainState)) return;
    RECT r{};
    GetWindowRect(hwnd_, &r);
    const float left = static_cast<float>(Twips(r.left, dpi_));
    const float top = static_cast<float>(Twips(r.top, dpi_));
    ShowWaitWindow(true, device, left, top, true);
}

void Inicial::PressFocusedCommand() {
    // The buttons are owner-drawn, so the dialog manager does not take them
    // for push buttons and turns Enter into IDOK for the window.
    if (const auto device = DeviceOfCommand(GetFocus())) Command(*device);
}

void Inicial::Unload() {
    // Form_Unload; the program ends with the window.
    const BusyScope closing(Busy::Closing);
    EnableWindow(Item(IDC_COMMAND1), FALSE);
    core::ShutDown(App().session);
    DestroyWindow(hwnd_);
}

void Inicial::Close() {
    if (hwnd_ && !IsBusy()) Unload();
}

void Inicial::DrawLogo(const DRAWITEMSTRUCT& di) {
    if (!logo_) {
        FillRect(di.hDC, &di.rcItem, background_.get());
        return;
    }
    win::MemoryDcPtr mem(CreateCompatibleDC(di.hDC));
    if (!mem) return;
    win::Selected sel(mem.get(), logo_.get());
    BitBlt(di.hDC, 0, 0, logoSize_.cx, logoSize_.cy, mem.get(), 0, 0, SRCCOPY);
}

void Inicial::DrawButton(const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    const bool pushed = (di.itemState & ODS_SELECTED) != 0;
    const bool disabled = (di.itemState & ODS_DISABLED) != 0;
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    const int shift = pushed ? 1 : 0;

    // The picture centred above the caption; a caption too wide for the
    // button breaks between words onto a further line.
    wchar_t caption[64] = {};
    GetWindowTextW(di.hwndItem, caption, 64);
    win::Selected font(dc, guiFont_.get());
    const int margin = MulDiv(4, dpi_, 96), gap = MulDiv(2, dpi_, 96);
    RECT text{r.left + margin, 0, r.right - margin, 0};
    DrawTextW(dc, caption, -1, &text, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    const int textH = text.bottom - text.top;
    const int total = buttonIconSize_ + gap + textH;
    const int top = r.top + std::max<int>(0, (r.bottom - r.top - total) / 2);
    const int iconX = r.left + (r.right - r.left - buttonIconSize_) / 2;
    if (buttonIcon_) {
        if (disabled)
            DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(buttonIcon_.get()), 0, iconX + shift,
                       top + shift, buttonIconSize_, buttonIconSize_, DST_ICON | DSS_DISABLED);
        else
            DrawIconEx(dc, iconX + shift, top + shift, buttonIcon_.get(), buttonIconSize_, buttonIconSize_, 0,
                       nullptr, DI_NORMAL);
    }
    RECT place{r.left + margin + shift, top + buttonIconSize_ + gap + shift, r.right - margin + shift,
               r.bottom - 2};
    SetBkMode(dc, TRANSPARENT);
    if (disabled) {
        // Engraved like a disabled system button.
        SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
        RECT lit = place;
        OffsetRect(&lit, 1, 1);
        DrawTextW(dc, caption, -1, &lit, DT_CENTER | DT_WORDBREAK);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    } else {
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    }
    DrawTextW(dc, caption, -1, &place, DT_CENTER | DT_WORDBREAK);
    if ((di.itemState & ODS_FOCUS) && !(di.itemState & ODS_NOFOCUSRECT)) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
}

// The handlers are inline: each has one caller, and out of line each would
// add code and an unwind entry to a program that has a size limit.
inline void Inicial::OnNcDestroy(HWND hwnd) {
    if (App().mainWindow == hwnd) App().mainWindow = nullptr;
    UpdateShutdownReason();
}

LRESULT Inicial::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        OnCommand(wp, lp);
        return 0;
    case WM_DRAWITEM:
        OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_CTLCOLORSTATIC:
        return OnCtlColorStatic(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_CTLCOLORLISTBOX:
        return OnCtlColorListBox(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_ACTIVATE:
        OnActivate(LOWORD(wp));
        return 0;
    case kMsgActivateWaitWindow:
        // Enabled again, the wait window is on its way out and has handed
        // the activation back here already.
        if (UpdateRunning() && !IsWindowEnabled(hwnd_)) ActivateWaitWindow();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_QUERYENDSESSION:
        return OnQueryEndSession();
    case WM_ENDSESSION:
        OnEndSession(wp != 0);
        return 0;
    case WM_TIMER:
        if (wp == kTimerSessionEnd) SessionGoesOn();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(wp, lp);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

inline void Inicial::OnCommand(WPARAM wp, LPARAM lp) {
    const auto device = HIWORD(wp) == BN_CLICKED ? DeviceOfCommand(Item(LOWORD(wp))) : std::nullopt;
    if (device)
        Command(*device);
    else if (LOWORD(wp) == IDOK && lp == 0)
        PressFocusedCommand();
}

inline void Inicial::OnDrawItem(const DRAWITEMSTRUCT& di) {
    if (di.CtlID == IDC_IMAGE2) DrawLogo(di);
    else DrawButton(di);
}

inline LRESULT Inicial::OnCtlColorStatic(HDC dc, HWND control) {
    if (GetDlgCtrlID(control) == IDC_LINE1) return reinterpret_cast<LRESULT>(white_.get());
    // The window shows through: same colour as the form behind the text.
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(background_.get());
}

inline LRESULT Inicial::OnCtlColorListBox(HDC dc, HWND list) {
    const bool green = GetDlgCtrlID(list) == IDC_LIST2;
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, green ? kLightGreen : RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(green ? lightGreen_.get() : white_.get());
}

inline void Inicial::OnActivate(WORD state) {
    if (state == WA_INACTIVE) {
        // Disabling the window under a box has taken the focus away
        // already; the last control known keeps its claim.
        if (HWND f = GetFocus(); f && IsChild(hwnd_, f)) lastFocus_ = f;
    } else if (UpdateRunning() && !IsWindowEnabled(hwnd_)) {
        // Brought to the front during an update (the taskbar, Alt+Tab),
        // the disabled window would cover the spinner and take no input:
        // the wait window has no owner to keep it above. Posted: done
        // inside this activation, its end would raise this window again.
        PostMessageW(hwnd_, kMsgActivateWaitWindow, 0, 0);
    } else {
        RestoreFocus();
    }
}

inline void Inicial::OnClose() {
    // While busy: the boxes and the modal wait window of an update keep
    // the main window open, and so do its load and Terminate, so that no
    // component call starts inside another or after Terminate.
    Close();
}

inline LRESULT Inicial::OnQueryEndSession() {
    // The end of the session ends the process, and with it a firmware
    // write that runs inside it.
    if (IsBusy()) return FALSE;
    sessionEnding_ = true;
    // A program that asks and never follows up would leave the commands
    // dead until the updater is started again.
    SetTimer(hwnd_, kTimerSessionEnd, kSessionEndWaitMs, nullptr);
    return TRUE;
}

inline void Inicial::OnEndSession(bool ending) {
    // The process ends after this; the component is told first, as a
    // close tells it. Not ending: another program refused, the session goes on.
    if (ending) Close();
    else SessionGoesOn();
}

void Inicial::SessionGoesOn() {
    KillTimer(hwnd_, kTimerSessionEnd);
    sessionEnding_ = false;
}

inline void Inicial::OnDpiChanged(WPARAM wp, LPARAM lp) {
    dpi_ = AcceptDpiChange(hwnd_, wp, lp);
    Layout();
}

}  // namespace renovo
