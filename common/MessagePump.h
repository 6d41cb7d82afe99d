#pragma once
// The one message pump behind every nested wait of both programs: the
// update run's waits, the wait for a component call, DoEvents, the wait
// window's modal loop and the launcher's wait for the updater. Only the
// outermost loops (the updater's main loop) end on a quit; a nested wait
// never ends early on one, never leaves it in the queue while it goes on
// waiting (each pass would wake at once: a spin for a whole firmware
// write), and never swallows it.
#include <windows.h>

#include <optional>

namespace win {

// What a nested pump does with what it takes out of the queue.
struct PumpRules {
    // Offered every quit first: true when the program takes it over (the
    // updater's busy state posts it again when it ends; the launcher drops
    // it). A quit not taken over is kept by the pump, which stops the pass
    // it was met in and posts it again once, when the pump goes.
    bool (*holdQuit)(int exitCode) = nullptr;
    // Every other message: false drops it undispatched.
    bool (*mayDispatch)(const MSG& msg) = nullptr;
};

class MessagePump {
public:
    explicit MessagePump(PumpRules rules) : rules_(rules) {}
    ~MessagePump();
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    // Dispatches the messages waiting now.
    void DispatchWaiting();
    // Sleeps until a message arrives, `ms` at most, then dispatches.
    void Sleep(DWORD ms);
    // Returns when `handle` is signalled, dispatching meanwhile.
    void WaitFor(HANDLE handle);
    // Dispatches as messages arrive while `open()` holds, message by
    // message, until a quit that nobody holds is met.
    template <class F>
    void ServeWhile(const F& open) {
        while (open() && !quit_) {
            if (!SleepUntilInput(nullptr, INFINITE)) return;
            Pass(open);
        }
    }

private:
    // False when the system cannot wait for messages at all.
    static bool SleepUntilInput(HANDLE handle, DWORD ms, bool* signalled = nullptr);
    // Takes one message and says whether to dispatch it; a quit is held,
    // or kept here, and ends the pass.
    enum class Next { Dispatch, Skip, EndPass };
    Next Take(MSG& msg);
    template <class F>
    void Pass(const F& more) {
        MSG msg;
        while (more() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const Next next = Take(msg);
            if (next == Next::EndPass) return;
            if (next == Next::Skip) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    PumpRules rules_;
    std::optional<int> quit_;
};

}  // namespace win
