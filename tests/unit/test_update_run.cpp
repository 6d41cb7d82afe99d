// The update run: version decisions, the downgrade and too-old boxes, the
// firmware write, the wait, the restart and the closing report.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "Fakes.h"
#include "core/TickCount.h"
#include "core/UpdateRun.h"

using core::Value;
using fake::Raise;
using fake::Returns;
using Lines = std::vector<std::wstring>;

namespace {

// Image paths join this folder and the device's image name with a backslash, as the write's first
// argument C:\run\SMARTHOPPER shows.
const std::wstring kFolder = L"C:\\run";
// The box texts are long; the tests compare only their first 20 characters, through Start and
// BoxStarts.
const std::wstring kTooOld = L"\u00A1WARNING!\r\nIt is not possible";
const std::wstring kDowngrade = L"The current version of the device is the same or newer";

// One RunUpdate call with its fakes around it. As built, a plain Run writes the image, waits,
// restarts and reports success, so each test changes just the part it is about.
struct RunBed {
    fake::Log log;
    fake::User user;
    fake::MainView view;
    fake::WaitView wait;
    fake::Clock clock;
    fake::Files files;
    core::MainState state;
    core::Session session;
    core::WaitRequest request;
    core::WaitFlags flags;
    // Points at the fake installed into the session, so tests can script its calls and set the
    // versions it reports.
    fake::Device* device = nullptr;

    // usingV2 picks the component generation and with it the device numbers. The second generation
    // numbers the validator 1, the recycler 2 and the banknote module 3; the first generation uses
    // 2, 0 and 1, as the versions map below uses them.
    explicit RunBed(core::Device which, bool usingV2 = true) {
        device = &fake::InstallDevice(session, usingV2, log);
        wait.log = &log;
        wait.user = &user;
        // Both left and top are given and updating is true: a real update request.
        core::FillWaitRequest(request, which, 100.0f, 100.0f, true);
        // list1 holds the versions read from the devices and list2 the versions to update to. Each
        // device has a title line and an FW line, the two smart devices also have a DS line, and a
        // blank line separates the devices.
        view.list1 = {L"Coin validator:", L"FW: CV1", L"", L"Coin recycler:", L"FW: SH0300.10", L"DS: SHDS0100",
                      L"", L"Banknote module:", L"FW: NV0300.20", L"DS: NVDS0200"};
        view.list2 = {L"Coin validator:", L"FW: -NOT AVAILABLE-", L"", L"Coin recycler:", L"FW: SH0300.20",
                      L"DS: SHDS0101", L"", L"Banknote module:", L"FW: NV0300.30", L"DS: NVDS0201"};
        // After the write the devices report new versions.
        device->versions[usingV2 ? 1 : 2] = {L"CV1", L"CVDS"};
        device->versions[usingV2 ? 2 : 0] = {L"SH0300.20", L"SHDS0101"};
        device->versions[usingV2 ? 3 : 1] = {L"NV0300.30", L"NVDS0201"};
        // The images as the load checked them, unchanged since.
        for (core::Device d : {core::kRecycler, core::kBanknote}) {
            // The fingerprint the load recorded and the file's current one start equal; RunUpdate
            // compares them before writing, as AnImageChangedSinceTheLoadIsNotWritten shows.
            state.checkedImages[d] = fake::Print(1000 + d, d);
            files.prints[core::ImagePath(kFolder, d)] = *state.checkedImages[d];
        }
    }
    void Run() {
        core::RunUpdate(session, kFolder, request, flags, view, wait, user, clock, files, state);
    }
    Lines Ops() const {
        Lines out;
        // Each call shows as its operation and its last argument, so the write appears as
        // UpdateSmartFirmware with the device number it was given.
        for (auto& c : log) out.push_back(c.op + (c.args.empty() ? L"" : L" " + c.args.back()));
        return out;
    }
    Lines BoxStarts() const {
        Lines out;
        // substr keeps the whole text when it is shorter than 20 characters.
        for (auto& b : user.boxes) out.push_back(b.text.substr(0, 20));
        return out;
    }
    // True once the write was attempted, whatever it returned.
    bool Updated() const {
        for (auto& c : log)
            if (c.op == L"UpdateSmartFirmware") return true;
        return false;
    }
};

std::wstring Start(const std::wstring& s) { return s.substr(0, 20); }

}  // namespace

TEST(UpdateRun, RecyclerUpdateOnSecondGeneration) {
    RunBed t(core::kRecycler);
    const std::uint64_t before = t.clock.now;
    t.Run();
    // On the second generation the write names the recycler 1, the restart is StartUp(0), and the
    // report reads all three devices by their numbers 1, 2 and 3.
    EXPECT_EQ(t.Ops(), (Lines{L"UpdateSmartFirmware 1", L"StartUp 0", L"GetFirmWareVersion 1",
                              L"GetFirmWareVersion 2", L"GetFirmWareVersion 3"}));
    EXPECT_EQ(t.log[0].args[0], L"C:\\run\\SMARTHOPPER");
    EXPECT_EQ(t.wait.captions, (Lines{L"Updating ...", L"Verifying ...."}));
    EXPECT_EQ(t.wait.writeStarts, std::vector<size_t>{0}) << "the machine kept awake from just before the write";
    EXPECT_EQ(t.wait.writeEnds, std::vector<size_t>{1}) << "and until the report was answered";
    // The recycler's verifying wait is 5000 ms of the fake clock, and the whole run stays under
    // 5200 ms.
    EXPECT_GE(t.clock.now - before, 5000u);
    EXPECT_LT(t.clock.now - before, 5200u);
    EXPECT_GT(t.clock.pumps, 10);
    ASSERT_EQ(t.user.boxes.size(), 1u);
    EXPECT_EQ(t.user.boxes[0].text, L"Device updated correctly.");
    EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconInformation);
    // The report rewrites list1 from the versions the devices gave after the write.
    EXPECT_EQ(t.view.list1, (Lines{L"Coin validator:", L"FW: CV1", L"", L"Coin recycler:", L"FW: SH0300.20",
                                   L"DS: SHDS0101", L"", L"Banknote module:", L"FW: NV0300.30", L"DS: NVDS0201"}));
    EXPECT_TRUE(!t.view.command1 && t.view.command2);
    EXPECT_TRUE(t.flags.updateFinished);
}

TEST(UpdateRun, BanknoteUpdateOnFirstGenerationWaitsLongerAndSoftStarts) {
    RunBed t(core::kBanknote, false);
    const std::uint64_t before = t.clock.now;
    t.Run();
    // The first generation restarts with SoftStart and reads the validator as 2, the recycler as 0
    // and the banknote module as 1; the banknote wait is 25000 ms.
    EXPECT_EQ(t.Ops(), (Lines{L"UpdateSmartFirmware 1", L"SoftStart", L"GetFirmWareVersion 2",
                              L"GetFirmWareVersion 0", L"GetFirmWareVersion 1"}));
    EXPECT_EQ(t.log[0].args[0], L"C:\\run\\SMARTPAYOUT");
    EXPECT_EQ(t.wait.writeStarts, std::vector<size_t>{0}) << "the machine kept awake from just before the write";
    EXPECT_GE(t.clock.now - before, 25000u);
    EXPECT_LT(t.clock.now - before, 25200u);
    EXPECT_TRUE(t.view.command1 && !t.view.command2);
}

// Firmware and dataset equal to the current ones count as same or newer, so the run asks before
// writing; No ends the run with no write.
TEST(UpdateRun, EqualVersionsAskBeforeADowngrade) {
    RunBed no(core::kRecycler);
    no.view.list2 = no.view.list1;
    no.user.answers = {core::answer::No};
    no.Run();
    EXPECT_FALSE(no.Updated());
    ASSERT_EQ(no.user.boxes.size(), 1u);
    EXPECT_EQ(no.user.boxes[0].text,
              L"The current version of the device is the same or newer that the available version to update "
              L"to.\r\n\u00BFDo you want to downgrade?");
    EXPECT_EQ(no.user.boxes[0].style, core::box::YesNo | core::box::IconQuestion);
    EXPECT_TRUE(no.flags.updateFinished);
    EXPECT_TRUE(no.wait.writeStarts.empty()) << "kept awake with no write";

    RunBed yes(core::kRecycler);
    yes.view.list2 = yes.view.list1;
    // With no answer queued, the run still writes after the question.
    yes.Run();
    EXPECT_TRUE(yes.Updated());
    EXPECT_EQ(yes.BoxStarts(), (Lines{Start(kDowngrade), L"Device updated corre"}));
}

TEST(UpdateRun, NewerDatasetAloneOrNumericallyNewerFirmwareNeedsNoQuestion) {
    RunBed ds(core::kRecycler);
    // Only the dataset differs here: SHDS0101 against SHDS0100.
    ds.view.list2[core::Row(core::kRecycler).fwLine] = ds.view.list1[core::Row(core::kRecycler).fwLine];
    ds.Run();
    EXPECT_TRUE(ds.Updated());
    EXPECT_EQ(ds.user.boxes.size(), 1u);

    // 9 against 10 must read as older, which plain text order would get wrong; the dataset lines
    // are made equal below so that the firmware decides alone.
    RunBed natural(core::kRecycler);  // 9 before 10
    natural.view.list1[core::Row(core::kRecycler).fwLine] = L"FW: 9";
    natural.view.list2[core::Row(core::kRecycler).fwLine] = L"FW: 10";
    const int dsLine = core::DsLine(core::Row(core::kRecycler));
    natural.view.list2[dsLine] = natural.view.list1[dsLine];
    natural.Run();
    EXPECT_TRUE(natural.Updated());
    EXPECT_EQ(natural.user.boxes.size(), 1u);

    // Error texts in the versions to update to do not stop the write.
    RunBed error(core::kRecycler);  // an error line counts as newer
    error.view.list2[core::Row(core::kRecycler).fwLine] = L"FW: \u00A1ERROR!";
    error.view.list2[core::DsLine(core::Row(core::kRecycler))] = L"DS: \u00A1ERROR!";
    error.Run();
    EXPECT_TRUE(error.Updated());
}

TEST(UpdateRun, TooOldBanknoteModuleIsNeverUpdated) {
    for (int answer : {core::answer::Yes, core::answer::No}) {
        RunBed t(core::kBanknote);
        // A current banknote firmware this old brings a warning first. Whatever the answer to the
        // downgrade question that follows, no write happens and the warning is shown again.
        t.view.list1[core::Row(core::kBanknote).fwLine] = L"FW: NV02004101";
        t.user.answers = {core::answer::Ok, answer};
        t.Run();
        EXPECT_FALSE(t.Updated());
        EXPECT_EQ(t.BoxStarts(), (Lines{Start(kTooOld), Start(kDowngrade), Start(kTooOld)}));
        EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconWarning);
        EXPECT_TRUE(t.flags.updateFinished);
        EXPECT_TRUE(t.wait.writeStarts.empty()) << "kept awake with no write";
    }
}

TEST(UpdateRun, AnImageChangedSinceTheLoadIsNotWritten) {
    const std::wstring changed =
        L"The firmware file SMARTHOPPER has changed since it was checked, or it cannot be read. Nothing has been "
        L"updated.\r\nClose the program and start it again.";
    // Four ways the image can differ from what the load checked: one digest byte, its length, the
    // file gone, or no record of the check at all.
    const std::map<std::string, std::function<void(RunBed&)>> cases = {
        {"one byte", [](RunBed& t) { t.files.prints[L"C:\\run\\SMARTHOPPER"].sha256[5] ^= 1; }},
        {"the length", [](RunBed& t) { ++t.files.prints[L"C:\\run\\SMARTHOPPER"].length; }},
        {"unreadable", [](RunBed& t) { t.files.prints.erase(L"C:\\run\\SMARTHOPPER"); }},
        {"never checked", [](RunBed& t) { t.state.checkedImages[core::kRecycler].reset(); }},
    };
    for (const auto& [what, change] : cases) {
        RunBed t(core::kRecycler);
        change(t);
        const Lines before = t.view.list1;
        t.Run();
        EXPECT_FALSE(t.Updated()) << what;
        ASSERT_EQ(t.user.boxes.size(), 1u) << what;
        EXPECT_EQ(t.user.boxes[0].text, changed) << what;
        EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconWarning) << what;
        EXPECT_TRUE(t.wait.writeStarts.empty()) << what;
        // Nothing is touched: the lists, both command states and the request's updating flag stay
        // as they were.
        EXPECT_EQ(t.view.list1, before) << what;
        EXPECT_TRUE(t.view.command1 && t.view.command2) << what;
        EXPECT_TRUE(t.request.updating) << what;
        EXPECT_TRUE(t.flags.updateFinished) << what;
    }
    // Each device is judged by its own image.
    RunBed other(core::kBanknote);
    other.files.prints[L"C:\\run\\SMARTHOPPER"].length = 0;
    other.Run();
    EXPECT_TRUE(other.Updated());
    RunBed own(core::kBanknote);
    own.files.prints[L"C:\\run\\SMARTPAYOUT"].length = 0;
    own.Run();
    EXPECT_FALSE(own.Updated());
    ASSERT_EQ(own.user.boxes.size(), 1u);
    EXPECT_EQ(own.user.boxes[0].text.substr(0, 29), L"The firmware file SMARTPAYOUT");
}

TEST(UpdateRun, TooOldBanknoteWarnsTwiceDuringARecyclerUpdate) {
    RunBed t(core::kRecycler);
    // A too-old banknote firmware warns but does not block a recycler update.
    t.view.list1[core::Row(core::kBanknote).fwLine] = L"FW: NV0200410";
    t.Run();
    EXPECT_TRUE(t.Updated());
    // The second warning comes after the write, wait and restart, before the success box.
    EXPECT_EQ(t.BoxStarts(), (Lines{Start(kTooOld), Start(kTooOld), L"Device updated corre"}));
}

TEST(UpdateRun, FailedWriteReportsAndStops) {
    // Zero, -1 and text count as failure, like a raised error or a refused call; each stops right
    // after the write with one box.
    for (auto result : {Returns(Value::Int(0)), Returns(Value::Int(-1)), Returns(Value::Text(L"done")),
                        Raise(L"device busy"), core::CallResult::Refused()}) {
        RunBed t(core::kRecycler);
        t.device->scripted[L"UpdateSmartFirmware"] = {result};
        const Lines before = t.view.list1;
        t.Run();
        EXPECT_EQ(t.Ops(), (Lines{L"UpdateSmartFirmware 1"}));  // no restart, no report
        ASSERT_EQ(t.user.boxes.size(), 1u);
        if (result.refused) {
            // Another call still runs, perhaps a write: wait, do not switch off.
            EXPECT_EQ(t.user.boxes[0].text, L"The device service is still busy with another call. Wait until it "
                                            L"has finished and do not switch the machine off.");
            EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconWarning);
        } else {
            EXPECT_EQ(t.user.boxes[0].text.substr(0, 34), L"\u00A1An error occurred while updating!");
            EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconError);
        }
        // A raised error adds its description on a new line.
        if (result.raised && !result.refused) {
            EXPECT_EQ(t.user.boxes[0].text, L"\u00A1An error occurred while updating!\r\ndevice busy");
        }
        // Unlike the changed-image case, a failed write clears updating.
        EXPECT_FALSE(t.request.updating);
        EXPECT_EQ(t.wait.writeEnds, std::vector<size_t>{1}) << "the write's guards last until its box is answered";
        EXPECT_EQ(t.view.list1, before);
        EXPECT_TRUE(t.view.command1);
        EXPECT_TRUE(t.flags.updateFinished);
    }
}

TEST(UpdateRun, FailedRestartAndReportQueriesAreTold) {
    RunBed t(core::kRecycler);
    // The second of the three version reads, the recycler's, raises.
    t.device->scripted[L"StartUp"] = {Raise(L"no answer")};
    t.device->scripted[L"GetFirmWareVersion"] = {Returns(Value::Int(1)), Raise(L"lost"), Returns(Value::Int(1))};
    t.Run();
    // A failed restart is a warning, not the end: the success box still follows, then the report's
    // own failure.
    EXPECT_EQ(t.user.boxes[0].text, L"The device was updated, but it could not be restarted.\r\nno answer");
    EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconWarning);
    EXPECT_EQ(t.user.boxes[1].text, L"Device updated correctly.");
    EXPECT_EQ(t.user.boxes[2].text, L"Could not read the versions of the devices: lost");
    // The recycler's lines keep their labels with empty values rather than being removed, so list1
    // keeps ten lines and only the recycler is marked unknown.
    EXPECT_EQ(t.view.list1[core::Row(core::kRecycler).fwLine], L"FW: ");
    EXPECT_EQ(t.view.list1[core::DsLine(core::Row(core::kRecycler))], L"DS: ");
    EXPECT_EQ(t.view.list1.size(), 10u);
    EXPECT_FALSE(t.state.versionKnown[core::kRecycler]);
    EXPECT_TRUE(t.state.versionKnown[core::kBanknote]);
    EXPECT_TRUE(t.flags.updateFinished);

    // The restart's result is not looked at: only a call that fails is told.
    for (bool usingV2 : {true, false}) {
        for (auto result : {Returns(Value::Int(0)), Returns(Value::Empty())}) {
            RunBed quiet(core::kRecycler, usingV2);
            quiet.device->scripted[usingV2 ? L"StartUp" : L"SoftStart"] = {result};
            quiet.Run();
            EXPECT_EQ(quiet.BoxStarts(), (Lines{L"Device updated corre"}));
        }
    }
}

TEST(UpdateRun, ReportNeverShowsAnotherDevicesVersion) {
    RunBed t(core::kRecycler);
    // On the second generation 2 is the recycler; its lines must go blank rather than show a value
    // read for another device.
    t.device->versions.erase(2);  // the component writes nothing for the recycler
    t.Run();
    EXPECT_EQ(t.view.list1[core::Row(core::kValidator).fwLine], L"FW: CV1");
    EXPECT_EQ(t.view.list1[core::Row(core::kRecycler).fwLine], L"FW: ");
    EXPECT_EQ(t.view.list1[core::DsLine(core::Row(core::kRecycler))], L"DS: ");
}

TEST(UpdateRun, RunsOnceAndOnlyForAnUpdateRequest) {
    RunBed t(core::kRecycler);
    // Run again from inside the write, as a window event would; the inner call must not write a
    // second time.
    t.device->onUpdate = [&] { t.Run(); };  // a focus event let through during the write
    t.Run();
    EXPECT_EQ(std::count_if(t.log.begin(), t.log.end(), [](auto& c) { return c.op == L"UpdateSmartFirmware"; }), 1);

    RunBed cover(core::kRecycler);
    // updating false marks the start-up cover, not an update.
    cover.request.updating = false;
    cover.Run();
    EXPECT_TRUE(cover.log.empty());
    EXPECT_FALSE(cover.flags.updateFinished);  // the start-up cover stays until the main window closes it
    EXPECT_EQ(cover.flags.updateStarted, 1);

    // Any device but the recycler or the banknote module ends the run at once, with nothing called
    // and nothing shown.
    for (int other : {int{core::kValidator}, 255}) {
        RunBed t2(static_cast<core::Device>(other));
        t2.Run();
        EXPECT_TRUE(t2.log.empty());
        EXPECT_TRUE(t2.user.boxes.empty());
        EXPECT_TRUE(t2.flags.updateFinished);
    }
}

TEST(UpdateRun, WaitLastsTheStatedTimeAndPumpsAtLeastOnce) {
    fake::Clock clock;
    // Starting 20000 ms short of the 64-bit limit, the wait still lasts its full 5000.
    clock.now = ~std::uint64_t{0} - 20000;  // near the end of the range
    const std::uint64_t start = clock.now;
    core::WaitKeepingEventsFlowing(clock, 5000);
    EXPECT_GE(clock.now - start, 5000u);
    fake::Clock zero;
    // Even a zero wait pumps events once.
    core::WaitKeepingEventsFlowing(zero, 0);
    EXPECT_EQ(zero.pumps, 1);
}

namespace {

// The system's 32-bit count, as the tick fallback of Windows XP reads it.
std::atomic<std::uint32_t> g_ticks32{0};
std::uint32_t Ticks32() { return g_ticks32.load(); }

// The updater's clock on a system without the 64-bit count.
class WrappingClock : public core::IClock {
public:
    // Widens the 32-bit reading to 64 bits across its wrap.
    core::TickCount count{Ticks32};
    std::uint64_t slept = 0;
    std::uint64_t NowMs() override { return count.Now(); }
    // Sleeping is simulated: each pump moves the 32-bit count on by at most 100 ms, so a wait ends
    // less than 100 ms past its length.
    void PumpEvents(std::uint32_t maxSleepMs) override {
        const std::uint32_t step = maxSleepMs < 100 ? maxSleepMs : 100;
        g_ticks32 += step;
        slept += step;
    }
};

}  // namespace

TEST(UpdateRun, VerifyingWaitsAcrossTheWrapOfThe32BitCountLastTheirTime) {
    for (const std::uint32_t ms : {core::Row(core::kRecycler).verifyingMs, core::Row(core::kBanknote).verifyingMs}) {
        // The count starts 1 ms, 2500 ms or the whole wait before it wraps to 0.
        for (const std::uint32_t beforeWrap : {1u, 2500u, ms}) {
            g_ticks32 = static_cast<std::uint32_t>(0 - beforeWrap);
            WrappingClock clock;
            const std::uint64_t start = clock.NowMs();
            core::WaitKeepingEventsFlowing(clock, ms);
            EXPECT_GE(clock.slept, ms) << beforeWrap;
            EXPECT_LT(clock.slept, ms + 100u) << beforeWrap;
            // The widened reading rose by exactly the time slept, so no wrap was lost or added.
            EXPECT_EQ(clock.NowMs() - start, clock.slept) << beforeWrap;
        }
    }
}

// The other thread's reading, taken between this thread's reading and its
// use: stands for the component thread preempting the windows' thread.
core::TickCount* g_interleaved = nullptr;
// Reads the count, and only once, when g_interleaved is set, advances the count and lets the other
// TickCount read before returning the older value.
std::uint32_t Ticks32ThenOtherThread() {
    const std::uint32_t now = g_ticks32;
    if (auto* other = std::exchange(g_interleaved, nullptr)) {
        ++g_ticks32;
        other->Now();
    }
    return now;
}

TEST(UpdateRun, The32BitCountExtendedNeverGoesBackwardsOnEitherThread) {
    // This is 256 ms before the wrap. Each of the two threads reads 20000 times and advances the
    // count on every fourth read, 10000 ticks in all.
    g_ticks32 = 0xFFFFFF00u;
    core::TickCount count(Ticks32);
    const std::uint64_t first = count.Now();
    std::atomic<bool> backwards{false};
    auto reader = [&] {
        std::uint64_t seen = first;
        for (int i = 0; i < 20000; ++i) {
            if (i % 4 == 0) ++g_ticks32;
            const std::uint64_t now = count.Now();
            if (now < seen) backwards = true;
            seen = now;
        }
    };
    std::thread componentThread(reader);
    reader();
    componentThread.join();
    EXPECT_FALSE(backwards);
    // The widened count moved by the 32-bit difference, 10000, and its value passed 2^32.
    EXPECT_EQ(count.Now() - first, static_cast<std::uint32_t>(g_ticks32 - 0xFFFFFF00u));
    EXPECT_GT(count.Now(), std::uint64_t{0xFFFFFFFFu});

    // A reading that the other thread has already passed is no whole wrap
    // ahead.
    core::TickCount interleaved(Ticks32ThenOtherThread);
    const std::uint64_t before = interleaved.Now();
    g_interleaved = &interleaved;
    // This reading is older than the one the interleaved call just took, and it must not be taken
    // as a new wrap.
    const std::uint64_t after = interleaved.Now();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 10u);
}
