#pragma once
// The wait window: a ring of twelve dots turning while the updater works,
// and one status line. Each opening builds a fresh instance.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BusyState.h"
#include "Window.h"
#include "core/Spinner.h"
#include "core/UpdateRun.h"

namespace renovo {

class Espera final : public win::Window<Espera, core::IWaitView> {
    friend Window;

    struct Token {
        explicit Token() = default;
    };

public:
    // Only Create builds one (the token is private); public for make_unique.
    explicit Espera(Token) {}
    // Builds the window hidden and runs its load: caption, outline,
    // position, timer.
    static std::unique_ptr<Espera> Create();
    ~Espera() override;
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;

    bool Alive() const { return hwnd_ != nullptr; }
    void Show();
    // Form_Unload: lets the waiting events through, stops the timer and
    // destroys the window; `beforeClose` runs just before the window goes so
    // that the caller can hand the activation back.
    void Unload();
    void SetBeforeClose(std::function<void()> f) { beforeClose_ = std::move(f); }

    void SetInfo(const std::wstring& text) override;
    std::unique_ptr<core::WriteGuards> BeforeWrite() override;

private:
    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
    void OnNcDestroy(HWND hwnd);
    void OnPaint();
    void OnActivate(WORD state);
    // The hidden text box's first focus starts the update run. The window
    // hands it the focus whenever it comes up again, and every window event
    // during the run may do so: those focus events do nothing.
    void RunUpdateOnHiddenBoxFocus();
    void OnDpiChanged(WPARAM wp, LPARAM lp);
    void Load();
    void Layout();
    void Place();
    void FitInfo();
    void Paint(HDC dc);
    void Tick();
    RECT DotRect(int index) const;

    HWND info_ = nullptr;  // LblInfo
    HWND text_ = nullptr;  // TxtActualiza
    int dpi_ = 96;
    win::FontPtr labelFont_;
    win::BrushPtr white_;
    std::wstring infoText_;

    std::uint8_t spinnerStep_ = 0;
    std::array<std::uint32_t, core::kDotCount> fills_ = core::InitialDotFills();
    core::WaitFlags flags_;
    bool timerOn_ = false;
    bool unloading_ = false;
    bool runStarted_ = false;
    std::function<void()> beforeClose_;
};

}  // namespace renovo
