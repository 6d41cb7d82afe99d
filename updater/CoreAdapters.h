#pragma once
// What the portable core asks of Windows: message boxes, the clock with the
// event pump, and the image files on disk.
#include <cstdint>
#include <optional>
#include <string>

#include "BusyState.h"
#include "MessagePump.h"
#include "core/MainWindow.h"
#include "core/Messages.h"
#include "core/UpdateRun.h"

namespace renovo {

// Message boxes under the application title that keep the user away from
// every other window of the updater while they are open.
class BoxMessages final : public core::IMessages {
public:
    int Show(const std::wstring& text, unsigned style) override;
};

// One pump for the whole run: a quit it keeps is posted again once, when
// the run has ended, not after every pass of a wait.
class PumpClock final : public core::IClock {
public:
    std::uint64_t NowMs() override;
    void PumpEvents(std::uint32_t maxSleepMs) override;

private:
    win::MessagePump pump_{kPumpRules};
};

inline constexpr const wchar_t* kTextNoSha256 =
    L"this computer's cryptographic provider gives no SHA-256 to check the file with";

class DiskFiles final : public core::IFiles {
public:
    bool IsOrdinaryFile(const std::wstring& path) override;
    core::ImageReading Fingerprint(const std::wstring& path) override;
};

}  // namespace renovo
