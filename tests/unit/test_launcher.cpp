/*
 * Drives core::launcher::Run against one in-memory fake that acts as both the launcher's system
 * calls and its message boxes, so each test can script files, resources, hashing, locks, time and
 * the process start, and then check what Run left behind. The fake keeps files in a map keyed by
 * path and logs each call whose order matters. Its millisecond clock moves only through Sleep and
 * Hash, so pauses can be checked exactly. Tests set flags and hooks before calling Run, then read
 * back the shown messages, sleeps, log order and leftover files.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/Launcher.h"

using namespace core::launcher;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Not SHA-256, but any change of content or length changes it, which is
// all the run relies on.
Digest FakeDigest(std::span<const std::uint8_t> b) {
    // Folds each byte into a 32-bit value by xor then multiply and stores its four bytes low
    // first. The low byte of the length goes in d[4] and the rest stays zero. Empty input gives
    // the starting value with a length byte of 0.
    Digest d{};
    std::uint32_t h = 2166136261u;
    for (auto c : b) h = (h ^ c) * 16777619u;
    for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(h >> (8 * i));
    d[4] = static_cast<std::uint8_t>(b.size());
    return d;
}

// Staged paths are the folder plus each payload's file name, and the folder is what the fake's
// Folder returns.
const std::wstring kFolder = L"C:\\run";
const std::wstring kExe = kFolder + L"\\" + kPayloads[kUpdater].fileName;
const std::wstring kSh = kFolder + L"\\" + kPayloads[kHopperImage].fileName;
const std::wstring kSp = kFolder + L"\\" + kPayloads[kPayoutImage].fileName;

// The fake's resources by type and id, as the payloads name them.
std::wstring Key(const Payload& p) { return std::wstring(p.type) + L"/" + std::to_wstring(p.id); }
// These keys match the ones ReadResource builds from type and id, so erasing or editing an entry
// under them changes what the run reads.
const std::wstring kExeResource = Key(kPayloads[kUpdater]);
const std::wstring kShResource = Key(kPayloads[kHopperImage]);
const std::wstring kSpResource = Key(kPayloads[kPayoutImage]);

// One fake file: its content, its attributes, and how many Held objects keep it open.
struct File {
    Bytes bytes;
    bool hidden = false;
    bool readOnly = false;
    int locks = 0;          // open holds
    int busyDeletes = 0;    // further deletions that fail as "in use"
};

// Serves both roles Run needs, so tests pass the same object twice.
struct Fake : ILauncherSystem, core::IMessages {
    std::map<std::wstring, File> files;
    std::map<std::wstring, Bytes> resources;
    std::vector<std::wstring> log;
    std::vector<std::wstring> shown;
    std::vector<unsigned> sleeps;
    bool lockFree = true;
    bool sha256 = true;  // false: no provider on this machine gives SHA-256
    bool tempWorks = true;
    bool startWorks = true;
    std::wstring diskFullAt;  // the move there leaves half the file and fails
    std::set<std::wstring> unhashable;  // resource keys the provider gives no digest for
    std::set<std::wstring> unreadable;  // staged files that cannot be read back
    std::uint64_t now = 0;               // milliseconds; only sleeps and hashing move it
    unsigned hashCost = 0;               // milliseconds each resource's digest takes
    int tempCount = 0;
    // Called with the target after each successful move, so a test can alter a file the moment it
    // is staged.
    std::function<void(const std::wstring&)> afterMove;
    // Called after each sleep is recorded and the clock advanced.
    std::function<void()> onSleep;
    // Called before startWorks is looked at, so it runs even when the start then fails.
    std::function<void()> onStart;

    // Default resources: a 100-byte updater and two short images that differ in content and
    // length, so all three digests differ.
    Fake() {
        resources[kExeResource] = Bytes(100, 0x4D);
        resources[kShResource] = Bytes{'I', 'T', 'L', 1, 2, 3};
        resources[kSpResource] = Bytes{'I', 'T', 'L', 9, 8, 7, 6};
    }
    // Digests of the resources as they stand now. A test that damages a resource afterwards keeps
    // these earlier digests as the recorded ones.
    std::array<Digest, 3> Expected() {
        return {FakeDigest(resources[kExeResource]), FakeDigest(resources[kShResource]),
                FakeDigest(resources[kSpResource])};
    }
    void RunIt() { core::launcher::Run(*this, *this, Expected()); }
    bool Has(const std::wstring& p) const { return files.count(p) != 0; }
    // Counts leftover temporary files by the prefix MakeTempFileName gives them.
    std::size_t TempFiles() const {
        std::size_t n = 0;
        for (auto& [k, v] : files) n += k.rfind(L"T:\\TTT", 0) == 0;
        return n;
    }

    // Raises the file's lock count for as long as the object lives. Release is always logged, but
    // the count is lowered only if the file still exists, so a file removed while held is not
    // recreated.
    struct Held : IHeldFile {
        Fake& f;
        std::wstring path;
        Held(Fake& f, std::wstring p) : f(f), path(std::move(p)) { ++f.files[path].locks; }
        ~Held() override {
            f.log.push_back(L"release " + path);
            if (f.Has(path)) --f.files[path].locks;
        }
        // Compares by content, and reports false for any path marked unreadable whatever it holds.
        bool Holds(std::span<const std::uint8_t> b) override {
            return !f.unreadable.count(path) && f.files[path].bytes == Bytes(b.begin(), b.end());
        }
    };
    struct Proc : IProcess {
        Fake& f;
        explicit Proc(Fake& f) : f(f) {}
        // Only logs and returns at once, so clean-up follows straight after.
        void Wait() override { f.log.push_back(L"wait"); }
    };

    // Every box must be a plain OK box. It is logged as "box" so its order against other calls can
    // be checked, and it always answers OK.
    int Show(const std::wstring& text, unsigned style) override {
        EXPECT_EQ(style, core::box::Ok);
        shown.push_back(text);
        log.push_back(L"box");
        return core::answer::Ok;
    }
    bool HasSha256() override { return sha256; }
    std::wstring Folder() override { return kFolder; }
    // Checks that Run locks the folder Folder returned. Setting lockFree to false makes the lock
    // fail.
    bool LockFolder(const std::wstring& folder) override {
        EXPECT_EQ(folder, kFolder);
        log.push_back(L"lock");
        return lockFree;
    }
    // Each name is fresh (T:\TTT1.tmp, T:\TTT2.tmp, and so on) and its empty file is created at
    // once. Setting tempWorks to false yields an empty name.
    std::wstring MakeTempFileName() override {
        if (!tempWorks) return L"";
        std::wstring name = L"T:\\TTT" + std::to_wstring(++tempCount) + L".tmp";
        files[name] = File{};
        return name;
    }
    // Returns a view into the stored bytes, which Hash uses to recognise a resource by its
    // address.
    std::optional<std::span<const std::uint8_t>> ReadResource(const wchar_t* type, int id) override {
        auto it = resources.find(std::wstring(type) + L"/" + std::to_wstring(id));
        if (it == resources.end()) return std::nullopt;
        return std::span<const std::uint8_t>(it->second);
    }
    // Time is charged before either failure, so even a failed digest costs hashCost. A span counts
    // as unhashable only if it starts at the very buffer of a resource listed in unhashable; the
    // same bytes held elsewhere still hash.
    std::optional<Digest> Hash(std::span<const std::uint8_t> b) override {
        log.push_back(L"hash");
        now += hashCost;
        if (!sha256) return std::nullopt;
        for (const auto& [key, bytes] : resources)
            if (bytes.data() == b.data() && unhashable.count(key)) return std::nullopt;
        return FakeDigest(b);
    }
    bool Exists(const std::wstring& p) override { return Has(p); }
    bool IsReadOnly(const std::wstring& p) override { return Has(p) && files[p].readOnly; }
    // Always succeeds. It creates the file if needed and keeps any attributes or locks already on
    // it.
    bool WriteFile(const std::wstring& p, std::span<const std::uint8_t> b) override {
        files[p].bytes.assign(b.begin(), b.end());
        return true;
    }
    // Logged even when it fails. Read-only or locked files refuse without using up busyDeletes.
    // Otherwise each busy refusal counts down once, so busyDeletes = 3 lets the fourth attempt
    // succeed.
    bool Delete(const std::wstring& p) override {
        log.push_back(L"delete " + p);
        if (!Has(p)) return false;
        File& f = files[p];
        if (f.readOnly || f.locks > 0) return false;
        if (f.busyDeletes > 0) {
            --f.busyDeletes;
            return false;
        }
        files.erase(p);
        return true;
    }
    bool SetNormal(const std::wstring& p) override {
        log.push_back(L"normal " + p);
        if (!Has(p)) return false;
        files[p].hidden = files[p].readOnly = false;
        return true;
    }
    bool SetHiddenOnly(const std::wstring& p) override {
        if (!Has(p)) return false;
        files[p].hidden = true;
        files[p].readOnly = false;
        return true;
    }
    // Refuses when the source is gone or the target exists. At diskFullAt it writes the first half
    // of the bytes under the target (50 of 100 for the updater), keeps the source and fails
    // without logging "stage". A successful move logs, puts a plain file at the target, erases the
    // source and then calls afterMove.
    bool MoveNoReplace(const std::wstring& from, const std::wstring& to) override {
        if (!Has(from) || Has(to)) return false;
        if (to == diskFullAt) {
            const Bytes& b = files[from].bytes;
            files[to] = File{Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2))};
            return false;
        }
        log.push_back(L"stage " + to);
        files[to] = File{files[from].bytes};
        files.erase(from);
        if (afterMove) afterMove(to);
        return true;
    }
    // Null for a missing file; otherwise the file stays locked until the returned object is
    // destroyed.
    std::unique_ptr<IHeldFile> Hold(const std::wstring& p) override {
        if (!Has(p)) return nullptr;
        return std::make_unique<Held>(*this, p);
    }
    // Run must start the staged updater, maximised.
    std::unique_ptr<IProcess> Start(const std::wstring& file, int show) override {
        EXPECT_EQ(file, kExe);
        EXPECT_EQ(show, kShowMaximized);
        log.push_back(L"start");
        if (onStart) onStart();
        if (!startWorks) return nullptr;
        return std::make_unique<Proc>(*this);
    }
    void Sleep(unsigned ms) override {
        sleeps.push_back(ms);
        now += ms;
        log.push_back(L"sleep " + std::to_wstring(ms));
        if (onSleep) onSleep();
    }

    std::uint64_t Milliseconds() override { return now; }

    // Index of the first matching entry, or -1 when there is none.
    std::ptrdiff_t At(const std::wstring& entry) const {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == entry) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
};

// Leftovers, one of them read-only, must be replaced. The run must lock, stage all three payloads,
// hash, pause, start, release the updater, wait, and finally remove everything.
TEST(Launcher, GoodRunStagesStartsWaitsAndRemovesEverything) {
    Fake f;
    // Leftovers of an earlier run, one of them read-only.
    f.files[kExe] = File{Bytes{1}, true, true};
    f.files[kSh] = File{Bytes{2}};
    f.files[kSp] = File{Bytes{3}};
    f.hashCost = 60;  // the digests take part of the pause before the start
    bool checkedAtStart = false;
    // Checked at the moment of start: the updater is staged, hidden and still held, while the
    // images are staged plainly and not held.
    f.onStart = [&] {
        checkedAtStart = true;
        EXPECT_EQ(f.files[kExe].bytes, f.resources[kExeResource]);
        EXPECT_TRUE(f.files[kExe].hidden);
        EXPECT_GT(f.files[kExe].locks, 0) << "updater copy must be locked until its process exists";
        EXPECT_EQ(f.files[kSh].bytes, f.resources[kShResource]);
        EXPECT_FALSE(f.files[kSh].hidden);
        EXPECT_EQ(f.files[kSp].bytes, f.resources[kSpResource]);
        EXPECT_FALSE(f.files[kSp].hidden);
        EXPECT_EQ(f.files[kSh].locks + f.files[kSp].locks, 0) << "images must not be held";
    };
    f.RunIt();

    EXPECT_TRUE(checkedAtStart);
    EXPECT_TRUE(f.shown.empty());
    EXPECT_TRUE(f.files.empty()) << "staged files or temporary files left";
    // These order checks rely on At returning the first occurrence of each entry.
    EXPECT_LT(f.At(L"lock"), f.At(L"delete " + kExe));
    EXPECT_LT(f.At(L"stage " + kSp), f.At(L"hash"));
    EXPECT_LT(f.At(L"hash"), f.At(L"sleep 320"));
    EXPECT_LT(f.At(L"sleep 320"), f.At(L"start"));
    EXPECT_LT(f.At(L"start"), f.At(L"release " + kExe));
    EXPECT_LT(f.At(L"release " + kExe), f.At(L"wait"));
    // The first pause is 320 ms, not the 500 ms seen when hashing costs nothing, because the 60 ms
    // digests already used part of it. The 500 ms sleep after the wait opens clean-up.
    EXPECT_EQ(f.sleeps, (std::vector<unsigned>{320, 500}));
    EXPECT_EQ(f.log.back(), L"delete " + kSp);
}

// Every way a payload can fail ends with that payload's message, leaves
// what earlier payloads wrote, and starts and cleans up nothing. Nothing
// incomplete or changed stays under the failed payload's name; a file of
// another program that was in the way stays as it was.
TEST(Launcher, StagingFailureShowsThatPayloadsMessageAndStops) {
    // The ways a single payload's staging can fail, each run once for every payload row.
    enum Kind { Missing, ChangedAfterWrite, TargetLocked, InTheWay, DiskFull, StagedUnreadable };
    for (std::size_t row = 0; row < 3; ++row) {
        for (Kind kind : {Missing, ChangedAfterWrite, TargetLocked, InTheWay, DiskFull, StagedUnreadable}) {
            SCOPED_TRACE(testing::Message() << "row " << row << " kind " << kind);
            Fake f;
            auto expected = f.Expected();
            const Payload& p = kPayloads[row];
            const std::wstring target = TargetPath(kFolder, p);
            const std::wstring key = Key(p);
            // The resource is erased after expected was taken, so only the read fails.
            if (kind == Missing) f.resources.erase(key);
            if (kind == ChangedAfterWrite)
                f.afterMove = [&](const std::wstring& to) { if (to == target) f.files[to].bytes.push_back(0); };
            if ((kind == TargetLocked || kind == InTheWay) && row == 0) continue;  // covered by the in-use test
            // Indexing files[target] also creates an empty file there, and that empty file is what
            // the checks below treat as another program's.
            if (kind == TargetLocked) f.files[target].locks = 1;  // held by some other program
            // Another program's, busy for the removal of leftovers and the
            // staging's own deletion, free again just after.
            if (kind == InTheWay) f.files[target].busyDeletes = 2;
            // The move to this payload's target writes half the file and fails.
            if (kind == DiskFull) f.diskFullAt = target;
            if (kind == StagedUnreadable) f.unreadable.insert(target);
            core::launcher::Run(f, f, expected);

            // Exactly one box, carrying the failed payload's own message.
            ASSERT_EQ(f.shown, std::vector<std::wstring>{p.message});
            EXPECT_EQ(f.At(L"start"), -1);
            EXPECT_TRUE(f.sleeps.empty());
            // Payloads staged before the failing one remain, with their own hidden attribute and
            // no locks.
            for (std::size_t earlier = 0; earlier < row; ++earlier) {
                const std::wstring path = TargetPath(kFolder, kPayloads[earlier]);
                ASSERT_TRUE(f.Has(path)) << "earlier payload removed";
                EXPECT_EQ(f.files[path].hidden, kPayloads[earlier].hidden);
                EXPECT_EQ(f.files[path].locks, 0);
            }
            // A temporary file is left whenever the move into place never happened. The two kinds
            // that fail after a successful move have already used it up.
            EXPECT_EQ(f.TempFiles(), kind == ChangedAfterWrite || kind == StagedUnreadable ? 0u : 1u);
            if (kind == TargetLocked || kind == InTheWay)
                EXPECT_TRUE(f.Has(target) && f.files[target].bytes.empty()) << "another program's file removed";
            else
                EXPECT_FALSE(f.Has(target)) << "an incomplete or changed payload left under its name";
        }
    }
}

// Found after staging, before the start: a payload whose resource is not
// what the build recorded, and an image that changed or cannot be read
// during the pause. Its message, no start, and nothing left anywhere.
TEST(Launcher, UnsoundPayloadFoundBeforeTheStartIsNeverHandedOn) {
    // Failures found after staging: a damaged or unhashable resource, or an image changed or made
    // unreadable during the pause.
    enum Kind { DamagedResource, ResourceUnhashed, ImageChanged, ImageUnreadable };
    for (std::size_t row = 0; row < 3; ++row) {
        for (Kind kind : {DamagedResource, ResourceUnhashed, ImageChanged, ImageUnreadable}) {
            // Rows are payload indices. The updater row skips the two kinds that act on an image
            // during the pause.
            if (row == kUpdater && (kind == ImageChanged || kind == ImageUnreadable)) continue;
            SCOPED_TRACE(testing::Message() << "row " << row << " kind " << kind);
            Fake f;
            const auto expected = f.Expected();
            const std::wstring target = TargetPath(kFolder, kPayloads[row]);
            const std::wstring key = Key(kPayloads[row]);
            // Flips one bit of the last byte after expected was taken, so the resource no longer
            // matches the recorded digest.
            if (kind == DamagedResource) f.resources[key].back() ^= 1;
            // A provider that fails is no match, never a pass.
            if (kind == ResourceUnhashed) f.unhashable.insert(key);
            // Fires at each sleep. The Has check limits the change to a target that has actually
            // been staged.
            f.onSleep = [&] {
                if (!f.Has(target)) return;
                if (kind == ImageChanged) f.files[target].bytes[0] ^= 0xFF;
                if (kind == ImageUnreadable) f.unreadable.insert(target);
            };
            core::launcher::Run(f, f, expected);
            EXPECT_EQ(f.shown, std::vector<std::wstring>{kPayloads[row].message});
            EXPECT_EQ(f.At(L"start"), -1);
            EXPECT_TRUE(f.files.empty()) << "clean-up must follow";
        }
    }
}

// Refusals before the run touches anything: what is in the folder stays.
TEST(Launcher, AnotherRunInTheFolderIsLeftAlone) {
    // Files as another run would leave them, with the updater hidden.
    auto otherRun = [](Fake& f) {
        f.files[kExe] = File{Bytes{7}, true};
        f.files[kSh] = File{Bytes{8}};
        f.files[kSp] = File{Bytes{9}};
    };
    {
        // Not the folder lock's text: the user is to learn that this
        // machine lacks SHA-256, not that another run holds the folder.
        SCOPED_TRACE("no SHA-256 on this machine");
        Fake f;
        otherRun(f);
        f.sha256 = false;
        f.RunIt();
        EXPECT_EQ(f.shown, std::vector<std::wstring>{kNoSha256Message});
        EXPECT_NE(std::wstring(kNoSha256Message), kPayloads[0].message);
        // The SHA-256 check comes before the folder lock, so the box is the only logged call.
        EXPECT_EQ(f.log, std::vector<std::wstring>{L"box"}) << "no lock, no deletion, no temporary file";
        EXPECT_EQ(f.files.size(), 3u);
        EXPECT_EQ(f.files[kSh].bytes, Bytes{8});
    }
    {
        SCOPED_TRACE("folder lock taken");
        Fake f;
        otherRun(f);
        f.lockFree = false;
        f.RunIt();
        EXPECT_EQ(f.shown, std::vector<std::wstring>{kPayloads[0].message});
        // A taken lock is reported with the updater's message, and nothing happens beyond the lock
        // attempt.
        EXPECT_EQ(f.log, (std::vector<std::wstring>{L"lock", L"box"}));
    }
    {
        SCOPED_TRACE("orphaned updater still running");
        Fake f;
        otherRun(f);
        // The updater can never be deleted here, as if its process were still running. The run
        // gives up with the updater's message and leaves all three files as they were.
        f.files[kExe].busyDeletes = 1000;
        f.RunIt();
        EXPECT_EQ(f.shown, std::vector<std::wstring>{kPayloads[0].message});
        EXPECT_EQ(f.files.size(), 3u);
        EXPECT_TRUE(f.files[kExe].hidden);
        EXPECT_EQ(f.files[kSh].bytes, Bytes{8});
        EXPECT_EQ(f.files[kSp].bytes, Bytes{9});
        EXPECT_EQ(f.At(L"start"), -1);
    }
}

TEST(Launcher, CleanUpRetriesALockedFileForAboutTwoSeconds) {
    {
        SCOPED_TRACE("lock goes away");
        Fake f;
        // Set at start, so all three refusals fall in clean-up: the usual 500 ms before and after
        // the wait, then one 200 ms retry per refusal.
        f.onStart = [&] { f.files[kExe].busyDeletes = 3; };
        f.RunIt();
        EXPECT_TRUE(f.files.empty());
        EXPECT_EQ(f.sleeps, (std::vector<unsigned>{500, 500, 200, 200, 200}));
    }
    {
        SCOPED_TRACE("lock stays");
        Fake f;
        // Never freed, so clean-up gives up on the hopper image but must still go on to the payout
        // image.
        f.onStart = [&] { f.files[kSh].busyDeletes = 1000; };
        f.RunIt();
        // Eleven attempts with a 200 ms pause between each two: a total in
        // range would also come from fewer, longer pauses or from attempts
        // that follow each other at once.
        std::vector<std::wstring> cleanUp;
        // Collects, from after the wait onwards, only the hopper image's deletions and the sleeps.
        for (auto i = static_cast<std::size_t>(f.At(L"wait")) + 1; i < f.log.size(); ++i)
            if (f.log[i] == L"delete " + kSh || f.log[i].rfind(L"sleep ", 0) == 0) cleanUp.push_back(f.log[i]);
        std::vector<std::wstring> expected{L"sleep 500", L"delete " + kSh};
        for (int pause = 0; pause < 10; ++pause) {
            expected.push_back(L"sleep 200");
            expected.push_back(L"delete " + kSh);
        }
        EXPECT_EQ(cleanUp, expected);
        EXPECT_TRUE(f.Has(kSh));
        EXPECT_FALSE(f.Has(kExe));
        EXPECT_FALSE(f.Has(kSp)) << "later files must still be removed";
        EXPECT_TRUE(f.shown.empty());
    }
}

}  // namespace
