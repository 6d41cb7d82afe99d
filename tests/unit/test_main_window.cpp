// The main window's version lists, image checks and update-command guards.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "core/MainWindow.h"

using core::Value;
using fake::Raise;
using fake::Returns;
using Lines = std::vector<std::wstring>;

namespace {

// Image paths the load is expected to pass to the component's check, built from kFolder.
const std::wstring kFolder = L"C:\\run";
const std::wstring kHopper = L"C:\\run\\SMARTHOPPER";
const std::wstring kPayout = L"C:\\run\\SMARTPAYOUT";

// Wires fake user, view, files and device into a session. Version texts are kept per device number
// and image versions per path.
struct MainBed {
    fake::Log log;
    fake::User user;
    fake::MainView view;
    fake::Files files;
    core::MainState state;
    core::Session session;
    fake::Device* device = nullptr;

    explicit MainBed(bool usingV2 = true) {
        // The fake device is registered in the session and records each of its calls in log.
        device = &fake::InstallDevice(session, usingV2, log);
        // Device numbers depend on the generation: validator, recycler and banknote are 1, 2, 3
        // when usingV2, and 2, 0, 1 otherwise.
        const int validator = usingV2 ? 1 : 2, recycler = usingV2 ? 2 : 0, banknote = usingV2 ? 3 : 1;
        device->versions[validator] = {L"CV1", L"CVDS"};
        device->versions[recycler] = {L"SH0300.10", L"SHDS0100"};
        device->versions[banknote] = {L"NV0300.20", L"NVDS0200"};
        // Image versions differ from the devices' own, so list1 and list2 show which source each
        // line came from.
        device->images[kHopper] = {L"SH0300.20", L"SHDS0101"};
        device->images[kPayout] = {L"NV0300.30", L"NVDS0201"};
        files.present = {kHopper, kPayout};
        // Both images start present and readable. Tests remove them from present or prints to make
        // one missing or unreadable.
        files.prints = {{kHopper, fake::Print(202768, 1)}, {kPayout, fake::Print(947952, 2)}};
        files.log = &log;
    }
    void Load() { core::LoadMainWindow(session, kFolder, view, files, user, state); }
    bool Command(core::Device device) {
        return core::ConfirmUpdateCommand(device, kFolder, view, files, user, state);
    }
};

}  // namespace

TEST(MainWindowLoad, BothImagesAccepted) {
    MainBed t;
    t.Load();
    // The validator has only an FW line, so blocks of 2, 3 and 3 lines plus two blank separators
    // make 10 lines.
    EXPECT_EQ(t.view.list1, (Lines{L"Coin validator:", L"FW: CV1", L"", L"Coin recycler:", L"FW: SH0300.10",
                                   L"DS: SHDS0100", L"", L"Banknote module:", L"FW: NV0300.20", L"DS: NVDS0200"}));
    // No image exists for the validator, so list2 marks it as not available.
    EXPECT_EQ(t.view.list2, (Lines{L"Coin validator:", L"FW: -NOT AVAILABLE-", L"", L"Coin recycler:",
                                   L"FW: SH0300.20", L"DS: SHDS0101", L"", L"Banknote module:", L"FW: NV0300.30",
                                   L"DS: NVDS0201"}));
    EXPECT_TRUE(t.view.command1 && t.view.command2);
    EXPECT_EQ(t.view.doEvents, 1);
    EXPECT_TRUE(t.view.waitWindowUnloaded);
    EXPECT_TRUE(t.user.boxes.empty());
    EXPECT_EQ(t.state.checkedImages[core::kRecycler], fake::Print(202768, 1));
    EXPECT_EQ(t.state.checkedImages[core::kBanknote], fake::Print(947952, 2));
    // Read positions 3 and 4 follow the three version reads, placing each image's read just before
    // its own check.
    EXPECT_EQ(t.files.readAt, (std::vector<size_t>{3, 4})) << "each image read before the component checks it";
    // Version reads in order, then the two checks with the full image paths.
    std::vector<std::wstring> ops;
    // Joins each logged call's name with its first one or two arguments.
    for (auto& c : t.log) ops.push_back(c.op + L" " + c.args[0] + (c.args.size() > 1 ? L" " + c.args[1] : L""));
    EXPECT_EQ(ops, (Lines{L"GetFirmWareVersion 1", L"GetFirmWareVersion 2", L"GetFirmWareVersion 3",
                          L"CheckSmartFirmwareFile C:\\run\\SMARTHOPPER 0",
                          L"CheckSmartFirmwareFile C:\\run\\SMARTPAYOUT 1"}));
}

TEST(MainWindowLoad, FirstGenerationUsesItsDeviceNumbers) {
    MainBed t(false);
    t.Load();
    // The reads still go validator, recycler, banknote, which in this generation are devices 2, 0
    // and 1.
    EXPECT_EQ((Lines{t.log[0].args[0], t.log[1].args[0], t.log[2].args[0]}), (Lines{L"2", L"0", L"1"}));
    EXPECT_EQ(t.view.list1[core::Row(core::kRecycler).fwLine], L"FW: SH0300.10");
}

TEST(MainWindowLoad, MissingAndRejectedImages) {
    MainBed none;
    none.files.present.clear();
    none.Load();
    EXPECT_EQ(Lines(none.view.list2.begin() + 3, none.view.list2.end()),
              (Lines{L"Coin recycler:", L"FW: \u00A1ERROR!", L"DS: \u00A1ERROR!", L"", L"Banknote module:",
                     L"FW: \u00A1ERROR!", L"DS: \u00A1ERROR!"}));
    EXPECT_TRUE(none.view.command1 && none.view.command2);  // a missing image leaves its button enabled
    EXPECT_EQ(none.log.size(), 3u);                          // and is never handed to the component
    EXPECT_FALSE(none.state.checkedImages[core::kRecycler] || none.state.checkedImages[core::kBanknote]);

    MainBed refused;  // one image unreadable (told, never handed to the component), one rejected by it
    refused.files.prints.erase(kHopper);
    // Only the payout's check reaches the component, and its 0 counts as a rejection.
    refused.device->scripted[L"CheckSmartFirmwareFile"] = {Returns(Value::Int(0))};
    refused.Load();
    EXPECT_FALSE(refused.view.command1 || refused.view.command2);
    // An unreadable or rejected image shows the same error lines as a missing one.
    EXPECT_EQ(refused.view.list2, none.view.list2);
    EXPECT_EQ(refused.view.list1[core::Row(core::kBanknote).fwLine], L"FW: NV0300.20");  // List1 keeps the devices' own
    // Three reads plus the single check: the unreadable hopper image never reaches the component.
    EXPECT_EQ(refused.log.size(), 4u);
    EXPECT_EQ(refused.user.boxes.at(0).text, L"Could not read the firmware file SMARTHOPPER: no provider");

    MainBed nonsense;  // a result that is no byte is a rejection, not an acceptance
    // Both -1 and a text result count as rejections, and neither shows a box.
    nonsense.device->scripted[L"CheckSmartFirmwareFile"] = {Returns(Value::Int(-1)), Returns(Value::Text(L"x"))};
    nonsense.Load();
    EXPECT_FALSE(nonsense.view.command1 || nonsense.view.command2);
    EXPECT_TRUE(nonsense.user.boxes.empty());
}

TEST(MainWindowLoad, VersionTextsAreListedAsWrittenWhateverTheResult) {
    MainBed t;
    // Device 2 is the recycler in the second generation. An empty FW text and a non-ASCII DS text
    // are listed unchanged.
    t.device->versions[2] = {L"", L"\u00D1\u00E9\u4E2D"};
    t.Load();
    EXPECT_EQ(t.view.list1[core::Row(core::kRecycler).fwLine], L"FW: ");
    EXPECT_EQ(t.view.list1[core::DsLine(core::Row(core::kRecycler))], L"DS: \u00D1\u00E9\u4E2D");

    MainBed zero;  // a read that returns 0 but writes its texts is no failure
    // Only the first read, the validator's, is scripted. Its 0 return still lists the texts and
    // leaves the later devices known.
    zero.device->scripted[L"GetFirmWareVersion"] = {Returns(Value::Int(0))};
    zero.Load();
    EXPECT_EQ(zero.view.list1[core::Row(core::kValidator).fwLine], L"FW: CV1");
    EXPECT_EQ(zero.view.list1[core::Row(core::kBanknote).fwLine], L"FW: NV0300.20");
    EXPECT_TRUE(zero.user.boxes.empty());
    EXPECT_TRUE(zero.state.versionKnown[core::kRecycler] && zero.state.versionKnown[core::kBanknote]);
}

TEST(MainWindowLoad, FailedCallsKeepTenLinesAndAreToldOnce) {
    MainBed t;
    // Two reads raise alike: one line tells both.
    t.device->scripted[L"GetFirmWareVersion"] = {Returns(Value::Int(1)), Raise(L"link down"), Raise(L"link down")};
    t.device->scripted[L"CheckSmartFirmwareFile"] = {Raise(L"bad file"), Returns(Value::Int(1))};
    // Any box must appear only after the start-up cover is gone.
    t.user.onShow = [&] { EXPECT_TRUE(t.view.waitWindowUnloaded) << "a box over the start-up cover"; };
    t.Load();
    ASSERT_EQ(t.view.list1.size(), 10u);
    ASSERT_EQ(t.view.list2.size(), 10u);
    // Failed reads leave the FW and DS lines with empty texts, so each list still has 10 lines.
    EXPECT_EQ(t.view.list1[core::Row(core::kRecycler).fwLine], L"FW: ");
    EXPECT_EQ(t.view.list1[core::DsLine(core::Row(core::kRecycler))], L"DS: ");
    EXPECT_EQ(t.view.list1[core::DsLine(core::Row(core::kBanknote))], L"DS: ");
    EXPECT_FALSE(t.state.versionKnown[core::kRecycler]);
    EXPECT_FALSE(t.state.versionKnown[core::kBanknote]);
    // A check that raised disables the hopper image's command.
    EXPECT_FALSE(t.view.command1);
    ASSERT_EQ(t.user.boxes.size(), 1u);
    // Both failures appear in one warning box, one line each, joined by CR LF.
    EXPECT_EQ(t.user.boxes[0].text,
              L"Could not read the versions of the devices: link down\r\n"
              L"Could not check the firmware file SMARTHOPPER: bad file");
    EXPECT_EQ(t.user.boxes[0].style, core::box::Ok | core::box::IconWarning);

    // One failed read refuses only its own device's update.
    MainBed recyclerOnly;
    // Only the recycler's read raises.
    recyclerOnly.device->scripted[L"GetFirmWareVersion"] = {Returns(Value::Int(1)), Raise(L"link down"),
                                                           Returns(Value::Int(1))};
    recyclerOnly.Load();
    EXPECT_FALSE(recyclerOnly.state.versionKnown[core::kRecycler]);
    EXPECT_TRUE(recyclerOnly.state.versionKnown[core::kBanknote]);
    EXPECT_EQ(recyclerOnly.view.list1[core::Row(core::kBanknote).fwLine], L"FW: NV0300.20");
    EXPECT_FALSE(recyclerOnly.Command(core::kRecycler));
    EXPECT_TRUE(recyclerOnly.Command(core::kBanknote));
}

TEST(UpdateCommand, AsksBothQuestionsAndStopsOnCancelOrNo) {
    MainBed t;
    t.Load();
    // Returns true after showing both boxes.
    EXPECT_TRUE(t.Command(core::kRecycler));
    ASSERT_EQ(t.user.boxes.size(), 2u);
    EXPECT_EQ(t.user.boxes[0].text, L"\u00BFDo you want to update the coin recycler with the available firmware?");
    EXPECT_EQ(t.user.boxes[0].style, core::box::OkCancel | core::box::IconQuestion);
    // The second box is a warning, and only its opening and one inner phrase are checked.
    EXPECT_EQ(t.user.boxes[1].text.substr(0, 14), L"\u00A1WARNING!\r\nThe");
    EXPECT_NE(t.user.boxes[1].text.find(L"stability.\r\nIf any error"), std::wstring::npos);
    EXPECT_EQ(t.user.boxes[1].style, core::box::YesNo | core::box::IconInformation);

    t.user.boxes.clear();
    // Cancel on the first question stops before the second one is asked.
    t.user.answers = {core::answer::Cancel};
    EXPECT_FALSE(t.Command(core::kBanknote));
    ASSERT_EQ(t.user.boxes.size(), 1u);
    EXPECT_EQ(t.user.boxes[0].text, L"\u00BFDo you want to update the banknote unit with the available firmware?");

    t.user.boxes.clear();
    // After Ok then No, both questions are asked and the command is still refused.
    t.user.answers = {core::answer::Ok, core::answer::No};
    EXPECT_FALSE(t.Command(core::kBanknote));
    EXPECT_EQ(t.user.boxes.size(), 2u);
}

TEST(UpdateCommand, RefusesWithoutACheckedImageOrAKnownVersion) {
    MainBed missing;
    // The hopper image is absent at load.
    missing.files.present = {kPayout};
    missing.Load();
    EXPECT_FALSE(missing.Command(core::kRecycler));
    ASSERT_EQ(missing.user.boxes.size(), 1u);
    EXPECT_EQ(missing.user.boxes[0].text,
              L"The firmware file for the coin recycler was not found. Nothing has been updated.");
    EXPECT_EQ(missing.user.boxes[0].style, core::box::Ok | core::box::IconWarning);

    MainBed late;  // missing at load, put in place afterwards: never checked
    late.files.present = {kPayout};
    late.Load();
    // The file is present now, but images are checked only at load, so the command is still
    // refused with the not-found box.
    late.files.present.insert(kHopper);
    EXPECT_FALSE(late.Command(core::kRecycler));
    EXPECT_EQ(late.user.boxes.size(), 1u);

    MainBed deleted;  // checked at load, gone when the button is pressed
    deleted.Load();
    // The image was checked at load, but its presence is tested again when the button is pressed.
    deleted.files.present.erase(kPayout);
    EXPECT_FALSE(deleted.Command(core::kBanknote));
    EXPECT_EQ(deleted.user.boxes[0].text,
              L"The firmware file for the banknote unit was not found. Nothing has been updated.");

    MainBed unknown;
    // The banknote read raises with an empty text. The box this causes at load is cleared before
    // the commands are tried.
    unknown.device->scripted[L"GetFirmWareVersion"] = {Returns(Value::Int(1)), Returns(Value::Int(1)),
                                                       Raise(L"")};
    unknown.Load();
    unknown.user.boxes.clear();
    EXPECT_TRUE(unknown.Command(core::kRecycler));
    unknown.user.boxes.clear();
    // An unknown version refuses with a single box and asks no question.
    EXPECT_FALSE(unknown.Command(core::kBanknote));
    ASSERT_EQ(unknown.user.boxes.size(), 1u);
    EXPECT_EQ(unknown.user.boxes[0].text,
              L"The current version of the banknote module could not be read. Nothing has been updated.");
}
