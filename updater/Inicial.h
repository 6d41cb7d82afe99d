#pragma once
// The main window: the two version lists and the two update commands.
#include <windows.h>

#include <optional>
#include <string>

#include "Win32Handles.h"
#include "Window.h"
#include "core/MainWindow.h"

namespace renovo {

class Inicial final : public win::Window<Inicial, core::IMainView> {
    friend Window;

public:
    Inicial() = default;
    ~Inicial() override;
    Inicial(const Inicial&) = delete;
    Inicial& operator=(const Inicial&) = delete;

    // Builds the window and its controls, hidden.
    bool Create();
    // Form_Load: centre, read the versions, check the images, close the
    // start-up cover.
    void Load();
    void Show();
    // Ends the program the way a close request does, unless busy:
    // Terminate, then the window goes.
    void Close();

    void AddList1(const std::wstring& line) override;
    void AddList2(const std::wstring& line) override;
    void ClearList1() override;
    std::wstring List1Line(int index) const override;
    std::wstring List2Line(int index) const override;
    void SetCommandEnabled(core::Device device, bool enabled) override;
    void DoEvents() override;
    void UnloadWaitWindow() override;

private:
    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
    void OnNcDestroy(HWND hwnd);
    void OnCommand(WPARAM wp, LPARAM lp);
    void OnDrawItem(const DRAWITEMSTRUCT& di);
    LRESULT OnCtlColorStatic(HDC dc, HWND control);
    LRESULT OnCtlColorListBox(HDC dc, HWND list);
    void OnActivate(WORD state);
    void OnClose();
    LRESULT OnQueryEndSession();
    void OnEndSession(bool ending);
    void SessionGoesOn();
    void OnDpiChanged(WPARAM wp, LPARAM lp);
    void Layout();
    void LoadPictures();
    void Command(core::Device device);
    // The device whose update command `button` is, if it is one.
    std::optional<core::Device> DeviceOfCommand(HWND button) const;
    void Unload();
    void DrawButton(const DRAWITEMSTRUCT& di);
    void DrawLogo(const DRAWITEMSTRUCT& di);
    void FocusFirst();
    // Back to the control that had the focus, or on from it when it has
    // been disabled meanwhile.
    void RestoreFocus();
    void PressFocusedCommand();
    HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

    HWND lastFocus_ = nullptr;
    // WM_QUERYENDSESSION agreed to, and neither WM_ENDSESSION(FALSE) nor
    // the end of kSessionEndWaitMs since.
    bool sessionEnding_ = false;
    int dpi_ = 96;
    win::FontPtr labelFont_, guiFont_;
    win::BrushPtr background_, white_, lightGreen_;
    win::BitmapPtr logo_;
    SIZE logoSize_{0, 0};
    win::IconPtr buttonIcon_, bigIcon_, smallIcon_;
    int buttonIconSize_ = 32;
};

}  // namespace renovo
