#pragma once
// The base of every window of both programs: one window procedure that
// finds the object a window belongs to and hands it the window's messages.
#include <windows.h>

#include <exception>
#include <utility>

namespace win {

// What becomes of an exception that reaches a window procedure. The
// system's frames between there and DispatchMessage know nothing of C++
// exceptions, so none may unwind through them: normally the program ends
// at once, as for an exception nobody catches (common/QuietTerminate.cpp).
// While a scope of this lives (a firmware write, whose component runs in
// this process), ending would cut the write off: the exception is kept,
// the message counts as handled, and the program ends when the last scope
// ends.
class ExceptionsHeld {
public:
    ExceptionsHeld() { ++Held().scopes; }
    ~ExceptionsHeld() {
        if (--Held().scopes == 0 && Held().caught) std::terminate();
    }
    ExceptionsHeld(const ExceptionsHeld&) = delete;
    ExceptionsHeld& operator=(const ExceptionsHeld&) = delete;

    static LRESULT Caught(HWND hwnd, UINT msg) noexcept {
        if (Held().scopes == 0) std::terminate();
        Held().caught = true;
        // A paint left undone would be asked for again at once, for the
        // rest of the write.
        if (msg == WM_PAINT) ValidateRect(hwnd, nullptr);
        return 0;
    }

private:
    // Only the windows' thread reads and writes it.
    struct State {
        int scopes = 0;
        bool caught = false;
    };
    static State& Held() {
        static State state;
        return state;
    }
};

struct NoInterface {};

// `Derived` handles the messages in OnMessage (and, when it has anything
// to do then, OnNcDestroy); it names this base a friend when they are
// private. `Interface` is an abstract class the window implements as well:
// a base of this one, so that each window class keeps a single line of
// bases, since two would bring the runtime's type information for
// multiple inheritance into the program (a few kilobytes of a size limit).
template <class Derived, class Interface = NoInterface>
class Window : public Interface {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Hwnd() const { return hwnd_; }

    // The window procedure of every class whose windows CreateHwnd makes;
    // no exception leaves it (ExceptionsHeld).
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        try {
            return Handle(hwnd, msg, wp, lp);
        } catch (...) {
            return ExceptionsHeld::Caught(hwnd, msg);
        }
    }

protected:
    Window() = default;
    ~Window() = default;

private:
    static LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* created = static_cast<Derived*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
            if (created) created->hwnd_ = hwnd;
        }
        auto* self = reinterpret_cast<Derived*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
        if (msg == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
            self->OnNcDestroy(hwnd);
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
        return self->OnMessage(msg, wp, lp);
    }

protected:
    // CreateWindowExW with this object as the window's own: from
    // WM_NCCREATE on, the window's messages reach OnMessage and hwnd_ is set.
    HWND CreateHwnd(DWORD exStyle, const wchar_t* cls, const wchar_t* title, DWORD style, int x, int y, int w, int h,
                    HWND parent, HINSTANCE instance) {
        CreateWindowExW(exStyle, cls, title, style, x, y, w, h, parent, nullptr, instance,
                        static_cast<Derived*>(this));
        return hwnd_;
    }

    // For destructors: the window goes without its last messages reaching
    // an object that is half gone.
    void DestroyDetached() {
        if (!hwnd_) return;
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(std::exchange(hwnd_, nullptr));
    }

    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd_, msg, wp, lp); }
    // WM_NCDESTROY: the object has let go of the window, which is still valid.
    void OnNcDestroy(HWND) {}

    HWND hwnd_ = nullptr;
};

}  // namespace win
