// Randomized runs of the whole updater logic against a component whose every
// answer is drawn at random and a user who answers every box at random.
// Seeded and reproducible: FAULT_SEEDS=N runs seeds 1..N (default 3000),
// FAULT_SEED=S replays one seed. A failure names its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Fakes.h"
#include "core/StartUp.h"
#include "core/UpdateRun.h"

using core::Value;
using Lines = std::vector<std::wstring>;

namespace {

const std::wstring kFolder = L"C:\\\u0416\u0443\u0440\u043d\u0430\u043b";  // a non-ANSI folder name

// One generator feeds every random choice in a run, so a seed replays exactly only while the order
// and number of draws stay the same; adding a draw anywhere shifts all later ones.
struct Dice {
    std::mt19937_64 rng;
    explicit Dice(std::uint64_t seed) : rng(seed) {}
    // Returns 0 to n-1; n must be positive.
    int Below(int n) { return int(rng() % std::uint64_t(n)); }
    // Chance(70) is true when Below(100) gives 0 to 69.
    bool Chance(int percent) { return Below(100) < percent; }
};

std::wstring RandomVersion(Dice& d) {
    // Eight cases, the default taking two: empty, 65536 characters, non-ASCII text, text with an
    // embedded NUL that a list line is cut at, and three plain forms.
    switch (d.Below(8)) {
        case 0: return L"";
        case 1: return std::wstring(65536, L'7');
        case 2: return L"\u00D1V\u00A1\u4E2D" + std::to_wstring(d.Below(20));
        case 3: return std::wstring(L"SH03\0" L"0.1", 9);
        // Texts of this form are what OneCommand's tooOld check matches once shown after "FW: ".
        case 4: return L"NV0200410" + std::to_wstring(d.Below(9));
        case 5: return L"FW" + std::to_wstring(d.Below(12));
        default: return L"SH0300." + std::to_wstring(d.Below(30));
    }
}

core::CallResult RandomResult(Dice& d) {
    // Twelve cases: returned integers 0, 255, 256 and -1, a random boolean, number-like and
    // non-number text, Empty, Null, a raise, and Int(1) for the last two.
    switch (d.Below(12)) {
        case 0: return core::CallResult::Returned(Value::Int(0));
        case 1: return core::CallResult::Returned(Value::Int(255));
        case 2: return core::CallResult::Returned(Value::Int(256));
        case 3: return core::CallResult::Returned(Value::Int(-1));
        case 4: return core::CallResult::Returned(Value::Bool(d.Chance(50)));
        case 5: return core::CallResult::Returned(Value::Text(L"abc"));
        case 6: return core::CallResult::Returned(Value::Text(L"7"));
        case 7: return core::CallResult::Returned(Value::Empty());
        case 8: return core::CallResult::Returned(Value::Null());
        // Half of the raises carry an empty message.
        case 9: return core::CallResult::Raised(d.Chance(50) ? L"" : L"the service dropped");
        default: return core::CallResult::Returned(Value::Int(1));
    }
}

// A component whose answers and version texts are all drawn at random.
class ChaosDevice : public core::IDevice {
public:
    ChaosDevice(Dice& d, std::wstring gen, fake::Log& log) : d_(d), gen_(std::move(gen)), log_(log) {}
    std::vector<bool> updateResults;  // how each UpdateSmartFirmware read

    core::CallResult Connect(std::wstring&, std::int16_t, std::int16_t, std::int16_t, std::int32_t) override {
        return Answer(L"Connect");
    }
    core::CallResult StartUp(std::int16_t) override { return Answer(L"StartUp"); }
    core::CallResult StartUp(bool, std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t,
                             std::int16_t, std::int16_t) override {
        return Answer(L"StartUp");
    }
    core::CallResult Disconnect() override { return Answer(L"Disconnect"); }
    core::CallResult GetFirmWareVersion(std::int16_t, std::wstring& fw, std::wstring& ds) override {
        return Versions(L"GetFirmWareVersion", fw, ds);
    }
    core::CallResult CheckSmartFirmwareFile(const std::wstring&, std::int16_t, std::wstring& fw,
                                            std::wstring& ds) override {
        return Versions(L"CheckSmartFirmwareFile", fw, ds);
    }
    core::CallResult UpdateSmartFirmware(const std::wstring& path, std::int16_t) override {
        // Writes are logged with their path but skip Answer's sixty percent bias, so every write
        // result is fully random.
        log_.push_back({gen_, L"UpdateSmartFirmware", {path}});
        auto r = RandomResult(d_);
        // Recorded per write so OneCommand can match the success box against the last write's
        // result.
        updateResults.push_back(r.Succeeded());
        return r;
    }
    core::CallResult SoftStart() override { return Answer(L"SoftStart"); }
    core::CallResult Terminate() override { return Answer(L"Terminate"); }

private:
    core::CallResult Answer(const std::wstring& op) {
        log_.push_back({gen_, op, {}});
        // Sixty percent of calls return Int(1); the rest draw from RandomResult, which can also
        // give Int(1).
        return d_.Chance(60) ? core::CallResult::Returned(Value::Int(1)) : RandomResult(d_);
    }
    core::CallResult Versions(const std::wstring& op, std::wstring& fw, std::wstring& ds) {
        auto r = Answer(op);
        // Each output is replaced independently with eighty percent chance, otherwise left as the
        // caller passed it, whatever the result was.
        if (d_.Chance(80)) fw = RandomVersion(d_);
        if (d_.Chance(80)) ds = RandomVersion(d_);
        return r;
    }
    Dice& d_;
    std::wstring gen_;
    fake::Log& log_;
};

class ChaosFactory : public core::IDeviceFactory {
public:
    ChaosFactory(Dice& d, fake::Log& log) : d_(d), log_(log) {}
    // Raw pointers for inspection only; each device is owned by whoever Create returned it to.
    std::vector<ChaosDevice*> made;
    std::unique_ptr<core::IDevice> Create(const std::wstring& progId) override {
        // Fifteen percent of creations fail, and unlike fake::Factory nothing is logged for them.
        if (d_.Chance(15)) return nullptr;
        auto dev = std::make_unique<ChaosDevice>(d_, progId == core::kProgIdV2 ? L"v2" : L"v1", log_);
        made.push_back(dev.get());
        return dev;
    }

private:
    Dice& d_;
    fake::Log& log_;
};

// Answers every box at random with one of the buttons it offers.
class RandomUser : public fake::User {
public:
    explicit RandomUser(Dice& d) : d_(d) {}
    std::vector<int> given;
    // Replaces the scripted Show entirely: answers and onShow are ignored, and given grows with
    // boxes so given[i] is the answer to boxes[i].
    int Show(const std::wstring& text, unsigned style) override {
        boxes.push_back({text, style});
        int a = core::answer::Ok;
        // The low four bits pick the buttons. OkCancel and YesNo boxes get their first button
        // seventy percent of the time; any other style gets Ok.
        if ((style & 0xF) == core::box::OkCancel) a = d_.Chance(70) ? core::answer::Ok : core::answer::Cancel;
        if ((style & 0xF) == core::box::YesNo) a = d_.Chance(70) ? core::answer::Yes : core::answer::No;
        given.push_back(a);
        return a;
    }

private:
    Dice& d_;
};

class ChaosFiles : public core::IFiles {
public:
    // The first entry is always false; the other two images are present with eighty percent chance
    // each.
    explicit ChaosFiles(Dice& d) : present{false, d.Chance(80), d.Chance(80)} {}
    bool present[core::kDeviceCount];
    bool changed[core::kDeviceCount] = {};  // rewritten since the load
    bool IsOrdinaryFile(const std::wstring& path) override {
        if (path == core::ImagePath(kFolder, core::kRecycler)) return present[core::kRecycler];
        // Only the two image paths inside kFolder are ever reported as files.
        return path == core::ImagePath(kFolder, core::kBanknote) && present[core::kBanknote];
    }
    core::ImageReading Fingerprint(const std::wstring& path) override {
        if (!IsOrdinaryFile(path)) return {std::nullopt, L"gone"};
        const auto device = path == core::ImagePath(kFolder, core::kBanknote) ? core::kBanknote : core::kRecycler;
        // Length 1 before and 2 after a rewrite, so a changed image fingerprints differently from
        // what was read at load.
        return {fake::Print(changed[device] ? 2 : 1, 0), {}};
    }
};

bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.rfind(prefix, 0) == 0; }

// Checks a ten-line list: each row's heading sits just above its FW line, with a blank line above
// the heading unless it opens the list. FW lines start with "FW: ", updated rows have a DS line,
// and when available is set the validator reads -NOT AVAILABLE-.
void ExpectLayout(const Lines& list, bool available) {
    ASSERT_EQ(list.size(), 10u);
    for (const core::DeviceRow& row : core::kDevices) {
        EXPECT_EQ(list[row.fwLine - 1], row.heading);
        EXPECT_TRUE(row.fwLine == 1 || list[row.fwLine - 2].empty()) << row.heading;
        EXPECT_EQ(list[row.fwLine].substr(0, 4), L"FW: ") << row.heading;
        EXPECT_TRUE(!row.updated || StartsWith(list[core::DsLine(row)], L"DS: ")) << row.heading;
    }
    EXPECT_TRUE(!available || list[core::Row(core::kValidator).fwLine] == L"FW: -NOT AVAILABLE-");
}

int CountOp(const fake::Log& log, const std::wstring& op) {
    // Counts calls by operation name across both generations.
    return int(std::count_if(log.begin(), log.end(), [&](const fake::Call& c) { return c.op == op; }));
}

// One update command and, when confirmed, its run; checks what must never happen.
void OneCommand(Dice& dice, const core::Session& s, fake::MainView& view, ChaosFiles& files, RandomUser& user,
                core::MainState& state, fake::Log& log) {
    // Half the commands target each device.
    const core::Device device = dice.Below(2) == 0 ? core::kRecycler : core::kBanknote;
    if (!(device == core::kRecycler ? view.command1 : view.command2)) return;  // a disabled button cannot be pressed
    // These file changes happen before the snapshots below, so confirming must refuse a deleted
    // image and the run must refuse a rewritten one.
    if (dice.Chance(10)) files.present[device] = false;           // deleted after the load
    if (dice.Chance(10)) files.changed[device] = true;            // rewritten after the load
    const bool imageThere = files.present[device];
    const bool imageChanged = files.changed[device];
    const bool versionKnown = state.versionKnown[device];
    // Taken from the first list before confirming, since the run may rewrite that line.
    const bool tooOld = StartsWith(view.List1Line(core::Row(core::kBanknote).fwLine), L"FW: NV0200410");
    // Counts taken before the command let the checks look only at what this command caused.
    const std::size_t boxesBefore = user.boxes.size();
    const int writesBefore = CountOp(log, L"UpdateSmartFirmware");

    // A refused or cancelled command must write nothing.
    if (!core::ConfirmUpdateCommand(device, kFolder, view, files, user, state)) {
        EXPECT_EQ(CountOp(log, L"UpdateSmartFirmware"), writesBefore);
        return;
    }
    // A confirmed command implies the image still existed after any deletion and its version was
    // known.
    EXPECT_TRUE(imageThere);
    EXPECT_TRUE(versionKnown);

    core::WaitRequest request;
    core::FillWaitRequest(request, device, 0.0f, 0.0f, true);
    core::WaitFlags flags;
    // A fresh wait view and clock for each run.
    fake::WaitView wait;
    fake::Clock clock;
    core::RunUpdate(s, kFolder, request, flags, view, wait, user, clock, files, state);
    EXPECT_TRUE(flags.updateFinished);

    const int writes = CountOp(log, L"UpdateSmartFirmware") - writesBefore;
    // Whatever the component answers, a run writes at most once, and never for a too-old banknote
    // module, an image changed since the load or a declined downgrade.
    EXPECT_LE(writes, 1);
    if (device == core::kBanknote && tooOld) {
        EXPECT_EQ(writes, 0) << "too-old banknote module written";
    }
    if (imageChanged) {
        EXPECT_EQ(writes, 0) << "an image changed since the load written";
    }
    bool declined = false, success = false;
    // Scans only this command's boxes; given[i] is the answer RandomUser gave to boxes[i].
    for (std::size_t i = boxesBefore; i < user.boxes.size(); ++i) {
        if (StartsWith(user.boxes[i].text, L"The current version of the device") && user.given[i] == core::answer::No)
            declined = true;
        if (user.boxes[i].text == L"Device updated correctly.") success = true;
    }
    if (declined) {
        EXPECT_EQ(writes, 0) << "written after a declined downgrade";
    }
    // Every device here comes from ChaosFactory, so the cast finds its write results; back() is
    // read only when a write happened, so updateResults is never empty there.
    auto* chaos = dynamic_cast<ChaosDevice*>(&s.InUse());
    const bool lastWriteSucceeded = writes == 1 && chaos->updateResults.back();
    // The success box must appear exactly when this command wrote once and that write succeeded.
    EXPECT_EQ(success, lastWriteSucceeded) << "success box without a successful write, or none after one";
}

void OneRun(std::uint64_t seed) {
    // Every failure inside this run is tagged with the setting that replays it.
    SCOPED_TRACE("replay with FAULT_SEED=" + std::to_string(seed));
    Dice dice(seed);
    fake::Log log;
    ChaosFactory factory(dice, log);
    RandomUser user(dice);
    core::Session s;
    // When start-up gives up, no Terminate may have been sent.
    if (!core::StartUpSequence(factory, user, s)) {
        EXPECT_EQ(CountOp(log, L"Terminate"), 0);
        return;
    }
    fake::MainView view;
    ChaosFiles files(dice);
    core::MainState state;
    core::LoadMainWindow(s, kFolder, view, files, user, state);
    // Only the second list is required to show the validator as -NOT AVAILABLE-.
    ExpectLayout(view.list1, false);
    ExpectLayout(view.list2, true);
    // Loading the window must never write firmware.
    EXPECT_EQ(CountOp(log, L"UpdateSmartFirmware"), 0);

    // Zero to three commands, each followed by the same layout checks; the run stops at the first
    // failure so later steps add no follow-on errors.
    for (int commands = dice.Below(4); commands > 0; --commands) {
        OneCommand(dice, s, view, files, user, state, log);
        ExpectLayout(view.list1, false);
        ExpectLayout(view.list2, true);
        if (::testing::Test::HasFailure()) return;
    }
    // Shut-down must make exactly one call, Terminate, on the generation in use.
    const std::size_t before = log.size();
    core::ShutDown(s);
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().op, L"Terminate");
    EXPECT_EQ(log.back().generation, s.usingV2 ? L"v2" : L"v1");
}

// Unset or empty gives the fallback; text that strtoull cannot read gives 0.
std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(FaultCampaign, RandomComponentAndUserNeverBreakTheRules) {
    // A nonzero FAULT_SEED replays that seed alone; 0 or unset falls through to the sweep.
    if (const std::uint64_t one = EnvNumber("FAULT_SEED", 0)) return OneRun(one);
    const std::uint64_t seeds = EnvNumber("FAULT_SEEDS", 3000);
    // Seeds run from 1 upward and stop after the first seed that fails, so its trace names it.
    for (std::uint64_t seed = 1; seed <= seeds && !HasFailure(); ++seed) OneRun(seed);
}
