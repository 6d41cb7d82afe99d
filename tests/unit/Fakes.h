/*
 * Every fake that touches the component writes to one Log owned by the test. The Factory records
 * each creation and hands that same Log to the Devices it builds, and each Device appends one Call
 * per operation. Files and WaitView keep a pointer to the Log and note its size at each image read
 * or write start. WaitView's guards also note how many boxes the User has shown, so a test can
 * check the order of file reads, component calls and boxes. The std::function hooks let a test
 * shape a device as it is created, or change state while a write or a box is in progress.
 */
#pragma once
// Test doubles for the core's small interfaces: a scripted component that
// records every call, a user who answers boxes from a script, a main window
// made of two string vectors, a clock that moves only when asked.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/MainWindow.h"
#include "core/Messages.h"
#include "core/StartUp.h"
#include "core/UpdateRun.h"

namespace fake {

// One logged component call: the generation label of the device that got it ("v1" or "v2"), the
// operation name, and its arguments as text.
struct Call {
    std::wstring generation;
    std::wstring op;
    std::vector<std::wstring> args;
};

using Log = std::vector<Call>;

// Versions per device number; results per operation name (default 1).
class Device : public core::IDevice {
public:
    Device(std::wstring generation, Log& log) : gen_(std::move(generation)), log_(log) {}

    std::map<std::wstring, std::deque<core::CallResult>> scripted;  // consumed in order, last one repeats
    std::map<int, std::pair<std::wstring, std::wstring>> versions;    // by device number
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> images;  // by path
    // When false, GetFirmWareVersion still logs and returns its scripted result but leaves both
    // output strings as the caller passed them.
    bool writesVersions = true;
    std::function<void()> onUpdate;  // runs inside UpdateSmartFirmware

    core::CallResult Connect(std::wstring& host, std::int16_t a, std::int16_t b, std::int16_t c,
                             std::int32_t d) override {
        return Record(L"Connect", {host, N(a), N(b), N(c), N(d)});
    }
    core::CallResult StartUp(std::int16_t mode) override { return Record(L"StartUp", {N(mode)}); }
    core::CallResult StartUp(bool flag, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d,
                             std::int16_t e, std::int16_t f, std::int16_t g) override {
        // The flag is logged as the text True or False and the numbers in decimal, so tests
        // compare arguments as strings.
        return Record(L"StartUp", {flag ? L"True" : L"False", N(a), N(b), N(c), N(d), N(e), N(f), N(g)});
    }
    core::CallResult Disconnect() override { return Record(L"Disconnect", {}); }
    core::CallResult GetFirmWareVersion(std::int16_t device, std::wstring& fw, std::wstring& ds) override {
        auto r = Record(L"GetFirmWareVersion", {N(device)});
        // Outputs are written only when the call did not raise, writesVersions is set and the
        // device number has an entry. A scripted non-raising result such as 0 still fills them.
        if (!r.raised && writesVersions && versions.count(device)) {
            fw = versions[device].first;
            ds = versions[device].second;
        }
        return r;
    }
    core::CallResult CheckSmartFirmwareFile(const std::wstring& path, std::int16_t device, std::wstring& fw,
                                            std::wstring& ds) override {
        auto r = Record(L"CheckSmartFirmwareFile", {path, N(device)});
        // Unlike GetFirmWareVersion, the image versions are filled only when the result
        // Succeeded(), and only for paths listed in images.
        if (r.Succeeded() && images.count(path)) {
            fw = images[path].first;
            ds = images[path].second;
        }
        return r;
    }
    core::CallResult UpdateSmartFirmware(const std::wstring& path, std::int16_t device) override {
        auto r = Record(L"UpdateSmartFirmware", {path, N(device)});
        // The hook runs after the call is logged and before its result goes back, so a test can
        // change files or state while the write is in progress.
        if (onUpdate) onUpdate();
        return r;
    }
    core::CallResult SoftStart() override { return Record(L"SoftStart", {}); }
    core::CallResult Terminate() override { return Record(L"Terminate", {}); }

private:
    // Takes long so both the 16-bit and 32-bit arguments convert without a cast.
    static std::wstring N(long v) { return std::to_wstring(v); }
    core::CallResult Record(const std::wstring& op, std::vector<std::wstring> args) {
        log_.push_back({gen_, op, std::move(args)});
        auto it = scripted.find(op);
        // Every call is logged first, even one that raises. With no script, or an empty one, the
        // answer is a returned Int(1). The front entry is removed only while more than one
        // remains: scripting {Raise, Returns(0)} for Connect gives the raise, then 0 on every
        // later call.
        if (it == scripted.end() || it->second.empty()) return core::CallResult::Returned(core::Value::Int(1));
        core::CallResult r = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return r;
    }
    std::wstring gen_;
    // Borrowed; the Log must outlive the device.
    Log& log_;
};

class Factory : public core::IDeviceFactory {
public:
    explicit Factory(Log& log) : log_(log) {}
    // Both program ids are creatable by default; erasing one makes Create return nullptr for it.
    std::set<std::wstring> registered{core::kProgIdV2, core::kProgIdV1};
    std::function<void(Device&)> setupV2, setupV1;
    std::unique_ptr<core::IDevice> Create(const std::wstring& progId) override {
        const bool v2 = progId == core::kProgIdV2;
        // Creation is logged before the registration check, so a refused attempt still shows in
        // the log. Any id other than kProgIdV2 is labelled v1.
        log_.push_back({v2 ? L"v2" : L"v1", L"Create", {}});
        if (!registered.count(progId)) return nullptr;
        auto d = std::make_unique<Device>(v2 ? L"v2" : L"v1", log_);
        // The generation's setup hook shapes the fresh device, such as its scripts or versions,
        // before the caller receives it.
        if (v2 && setupV2) setupV2(*d);
        if (!v2 && setupV1) setupV1(*d);
        return d;
    }

private:
    Log& log_;
};

struct Box {
    std::wstring text;
    unsigned style;
};

class User : public core::IMessages {
public:
    std::vector<Box> boxes;
    std::deque<int> answers;  // scripted answers; OK/Yes when none left
    std::function<void()> onShow;  // runs as each box opens
    int Show(const std::wstring& text, unsigned style) override {
        boxes.push_back({text, style});
        // The hook runs after the box is recorded and before the answer is chosen, so it may push
        // to answers and decide this very box.
        if (onShow) onShow();
        if (!answers.empty()) {
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        // Yes is given only when all YesNo bits are set in the style; any other style gets Ok.
        return (style & core::box::YesNo) == core::box::YesNo ? core::answer::Yes : core::answer::Ok;
    }
};

class MainView : public core::IMainView {
public:
    std::vector<std::wstring> list1, list2;
    bool command1 = true, command2 = true;
    int doEvents = 0;
    bool waitWindowUnloaded = false;
    // As a list box keeps it: the line ends at its first NUL.
    void AddList1(const std::wstring& l) override { list1.push_back(l.substr(0, l.find(L'\0'))); }
    void AddList2(const std::wstring& l) override { list2.push_back(l.substr(0, l.find(L'\0'))); }
    void ClearList1() override { list1.clear(); }
    // A line index past the end reads as an empty string.
    std::wstring List1Line(int i) const override { return i < int(list1.size()) ? list1[i] : L""; }
    std::wstring List2Line(int i) const override { return i < int(list2.size()) ? list2[i] : L""; }
    // The device's row picks the flag: command number 1 maps to command1, any other number to
    // command2.
    void SetCommandEnabled(core::Device d, bool e) override { (core::Row(d).command == 1 ? command1 : command2) = e; }
    // Only counted, so a test can check how often the core yielded during a run.
    void DoEvents() override { ++doEvents; }
    void UnloadWaitWindow() override { waitWindowUnloaded = true; }
};

class Files : public core::IFiles {
public:
    std::set<std::wstring> present;
    std::map<std::wstring, core::ImageFingerprint> prints;  // a file missing here cannot be read
    const Log* log = nullptr;
    std::vector<size_t> readAt;  // how many component calls had been made at each read
    // Presence and readability are separate: a path in present but not in prints passes this check
    // yet fails Fingerprint.
    bool IsOrdinaryFile(const std::wstring& path) override { return present.count(path) > 0; }
    core::ImageReading Fingerprint(const std::wstring& path) override {
        readAt.push_back(log ? log->size() : 0);
        auto it = prints.find(path);
        if (it == prints.end()) return {std::nullopt, L"no provider"};
        return {it->second, {}};
    }
};

// Builds a fingerprint that differs from another whenever the length or the first hash byte
// differs; the other hash bytes keep what ImageFingerprint's default construction gives them.
inline core::ImageFingerprint Print(std::uint64_t length, std::uint8_t firstByte) {
    core::ImageFingerprint p;
    p.length = length;
    p.sha256[0] = firstByte;
    return p;
}

class WaitView : public core::IWaitView {
public:
    std::vector<std::wstring> captions;
    const Log* log = nullptr;
    const User* user = nullptr;
    std::vector<size_t> writeStarts;  // how many component calls had been made at each BeforeWrite
    std::vector<size_t> writeEnds;    // how many boxes had been answered when its guards ended
    void SetInfo(const std::wstring& t) override { captions.push_back(t); }
    std::unique_ptr<core::WriteGuards> BeforeWrite() override {
        writeStarts.push_back(log ? log->size() : 0);
        // The returned guards record on destruction, so writeEnds grows only when the core
        // releases them.
        return std::make_unique<Guards>(*this);
    }

private:
    // Holds a reference to its view, so the WaitView must outlive every guard it hands out.
    struct Guards : core::WriteGuards {
        explicit Guards(WaitView& v) : view(v) {}
        ~Guards() override { view.writeEnds.push_back(view.user ? view.user->boxes.size() : 0); }
        WaitView& view;
    };
};

class Clock : public core::IClock {
public:
    std::uint64_t now = 1000;
    std::uint32_t step = 100;  // how far each pump moves time
    int pumps = 0;
    std::uint64_t NowMs() override { return now; }
    void PumpEvents(std::uint32_t maxSleepMs) override {
        ++pumps;
        // Time moves by the smaller of the requested sleep and step: from 1000 with step 100,
        // PumpEvents(30) gives 1030 and PumpEvents(500) then gives 1130.
        now += maxSleepMs < step ? maxSleepMs : step;
    }
};

// A session that came up on one generation, with a fake component in use.
inline Device& InstallDevice(core::Session& session, bool usingV2, Log& log) {
    // The session takes ownership; the returned reference stays valid while that slot keeps the
    // device.
    auto d = std::make_unique<Device>(usingV2 ? L"v2" : L"v1", log);
    Device& device = *d;
    (usingV2 ? session.deviceV2 : session.deviceV1) = std::move(d);
    session.usingV2 = usingV2;
    return device;
}

// Shorthands for scripting results in tests.
inline core::CallResult Raise(const wchar_t* why) { return core::CallResult::Raised(why); }
inline core::CallResult Returns(core::Value v) { return core::CallResult::Returned(std::move(v)); }

}  // namespace fake
