#pragma once
// The base of every window of both programs: one window procedure that
// finds the object a window belongs to and hands it the window's messages.
#include <windows.h>

#include <exception>
#include <utility>

namespace win {

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Hwnd() const { return hwnd_; }

    // The window procedure of every class whose windows CreateHwnd makes.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // The system's frames between here and DispatchMessage know nothing
        // of C++ exceptions, so none may unwind through them: one that gets
        // this far ends the program as an exception nobody catches does.
        try {
            return Dispatch(hwnd, msg, wp, lp);
        } catch (...) {
            std::terminate();
        }
    }

protected:
    Window() = default;
    ~Window() = default;

    // CreateWindowExW with this object as the window's own: from
    // WM_NCCREATE on, the window's messages reach OnMessage and hwnd_ is set.
    HWND CreateHwnd(DWORD exStyle, const wchar_t* cls, const wchar_t* title, DWORD style, int x, int y, int w, int h,
                HWND parent, HINSTANCE instance) {
        CreateWindowExW(exStyle, cls, title, style, x, y, w, h, parent, nullptr, instance, this);
        return hwnd_;
    }

    // For destructors: the window goes without its last messages reaching
    // an object that is half gone.
    void DestroyDetached() {
        if (!hwnd_) return;
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(std::exchange(hwnd_, nullptr));
    }

    virtual LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd_, msg, wp, lp); }
    // WM_NCDESTROY: the object has let go of the window, which is still valid.
    virtual void OnNcDestroy(HWND) {}

    HWND hwnd_ = nullptr;

private:
    static LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* created = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
            if (created) created->hwnd_ = hwnd;
        }
        auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
        if (msg == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
            self->OnNcDestroy(hwnd);
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
        return self->OnMessage(msg, wp, lp);
    }
};

}  // namespace win
