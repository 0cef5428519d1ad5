// Discovery and touchpatch-cli over a HID port that lists identifiers and usage pages with each
// interface, as hidapi on Linux and WebHID do: only the controller is ever opened, a controller
// that will not open is named from the listing, and the rules are the same as on Windows.
#include "cli_fixture.h"
#include "hidlink/controller_discovery.h"
#include "sim/simulated_win32.h"

#include <nlohmann/json.hpp>

namespace {

struct ListedBus {
    const char* name;
    std::vector<std::string> layout;
    // Interfaces added behind the layout's: vendor, product, usage page; the path of the one
    // before when `samePath`, as collections of one hidraw node share it.
    struct Extra {
        std::uint16_t vendorId, productId, usagePage;
        bool controller;
        bool samePath;
    };
    std::vector<Extra> extras;
    int controllerIndex; // the interface discovery must return, -1 for none
};

void PrintTo(const ListedBus& c, std::ostream* out) {
    *out << c.name;
}

class ListingDiscovery : public Cli, public ::testing::WithParamInterface<ListedBus> {};

TEST_P(ListingDiscovery, OpensNothingButTheController) {
    const ListedBus& c = GetParam();
    Lay(c.layout);
    for (const ListedBus::Extra& extra : c.extras) {
        std::shared_ptr<sim::SimulatedController> controller;
        if (extra.controller)
            controller = std::make_shared<sim::SimulatedController>(sim::ControllerBehaviour{});
        int index = AddInterface(extra.vendorId, extra.productId, extra.usagePage, controller);
        if (extra.samePath)
            bus.interfaces[static_cast<std::size_t>(index)].devicePath =
                bus.interfaces[static_cast<std::size_t>(index) - 1].devicePath;
    }

    HANDLE found = OpenTouchController();

    int foundIndex = found == INVALID_HANDLE_VALUE ? -1 : bus.InterfaceOf(sim::IdOf(found));
    if (found != INVALID_HANDLE_VALUE)
        CloseHandle(found);
    EXPECT_EQ(foundIndex, c.controllerIndex);
    std::vector<std::string> opened;
    for (const std::string& event : Events()) {
        if (event.rfind("open ", 0) == 0)
            opened.push_back(event);
    }
    std::vector<std::string> expected;
    if (c.controllerIndex >= 0)
        expected.push_back("open " + std::to_string(c.controllerIndex));
    EXPECT_EQ(opened, expected);
    ExpectBusClean();
}

INSTANTIATE_TEST_SUITE_P(
    Buses, ListingDiscovery,
    ::testing::Values(
        ListedBus{"BehindDecoys", {"--decoys", "7"}, {}, 7},
        // A touch screen's digitizer collection and the vendor collection on one hidraw node.
        ListedBus{"CombinedDevice",
                  {"--no-controller", "--decoys", "2"},
                  {{0x1234, 0x8888, 0x000D, false, false}, {0x1234, 0x8888, 0xFF00, true, true}},
                  3},
        ListedBus{"PairsBindAsPairs",
                  {"--no-controller"},
                  {{0x1234, 0x1688, 0xFF00, true, false}, {0x1BFD, 0x8888, 0xFF00, true, false}},
                  -1},
        ListedBus{"TheFirstOfTwoControllers",
                  {"--decoys", "1"},
                  {{0x1BFD, 0x1688, 0xFF00, true, false}},
                  1},
        ListedBus{"NoController", {"--no-controller", "--decoys", "3"}, {}, -1}),
    [](const ::testing::TestParamInfo<ListedBus>& param) { return std::string(param.param.name); });

TEST_F(Cli, AControllerThatWillNotOpenIsPassedOverForTheNext) {
    Lay({"--decoys", "1"});
    AddController(0x1BFD, 0x1688);
    FailOn(sim::PlatformCall::CreateFile, 1, sim::Failure::AccessDenied);
    HANDLE found = OpenTouchController();
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bus.InterfaceOf(sim::IdOf(found)), 2);
    CloseHandle(found);
    ExpectBusClean();
}

// A controller that this user may not open (a hidraw node without the udev rule) is named from
// what the listing told, with the reason, instead of being reported as no controller; other
// locked devices are no concern.
TEST_F(Cli, AControllerThatWillNotOpenIsNamedWithTheReason) {
    Lay({"--decoys", "2"});
    // Two collections of one hidraw node: a digitizer and the controller's.
    bus.interfaces[1].devicePath = "/dev/hidraw1";
    bus.interfaces[2].devicePath = "/dev/hidraw1";
    FailOn(sim::PlatformCall::CreateFile, -1, sim::Failure::AccessDenied);

    CliRun run = Run({"check"});

    EXPECT_EQ(run.status, ExitControllerLocked);
    EXPECT_EQ(run.out, "cannot open the touch controller at /dev/hidraw1: permission denied (it "
                       "needs read and write access; see the udev rule)\n");
    EXPECT_TRUE(Frames().empty());
    ExpectBusClean();

    run = Run({"patch", "--json"});
    EXPECT_EQ(run.status, ExitControllerLocked);
    nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["outcome"], "controller-not-accessible");
    EXPECT_EQ(result["inaccessible"]["path"], "/dev/hidraw1");
    EXPECT_EQ(result["inaccessible"]["reason"], "permission denied");
    EXPECT_TRUE(Frames().empty());
}

// hidapi tells the device's serial number with each interface; it goes with the controller's
// identity, as the hidraw node that a panel swapped on the same port takes over does not tell it.
TEST_F(Cli, JsonNamesTheSerialNumberWhereTheListingTellsIt) {
    Lay({"--decoys", "2"});
    bus.interfaces[2].serial = "TP-0001";
    for (const char* command : {"check", "patch", "present"}) {
        nlohmann::json result = nlohmann::json::parse(Run({command, "--json"}).out);
        EXPECT_EQ(result["controller"]["serial"], "TP-0001") << command;
    }
}

// The same identifiers on the same node, with the same firmware: only the serial number tells
// that the panel was swapped, and the swapped one is left to be patched.
TEST_F(Cli, APanelSwappedOnTheSamePortIsNotDetected) {
    Lay({"--decoys", "2"});
    bus.interfaces[2].devicePath = "/dev/hidraw2";
    bus.interfaces[2].serial = "TP-0001";
    CliRun patch = Run({"patch", "--json"});
    ASSERT_EQ(patch.status, ExitPatchedOrNotNeeded) << patch.out;
    EXPECT_EQ(Run({"detect"}, patch.out).status, ExitPatchedOrNotNeeded);
    bus.interfaces[2].serial = "TP-0002";

    CliRun run = Run({"detect"}, patch.out);

    EXPECT_EQ(run.status, ExitNotDetected);
    EXPECT_EQ(run.out, "no patch is recorded for the controller present (1234:8888 at "
                       "/dev/hidraw2, serial TP-0002): the record names another controller "
                       "({\"path\":\"/dev/hidraw2\",\"productId\":34952,\"serial\":\"TP-0001\","
                       "\"vendorId\":4660})\n");
}

// Only a refusal makes the controller one that may not be opened: one that vanished between the
// listing and the open (or hangs) is one that did not answer, and no udev rule would help it.
struct RefusedOpen {
    const char* name;
    sim::Failure failure;
    int status;
    const char* firstLine;
};

const RefusedOpen RefusedOpenCases[] = {
    {"PermissionDenied", sim::Failure::AccessDenied, ExitControllerLocked,
     "cannot open the touch controller at /dev/hidraw1: permission denied (it needs read and "
     "write access; see the udev rule)"},
    // No platform says that another program holds a device; were one to, no udev rule would help.
    {"ASharingViolationIsNoRefusal", sim::Failure::SharingViolation, ExitNoController,
     "no controller answered"},
    {"FailedOtherwise", sim::Failure::InvalidHandle, ExitNoController, "no controller answered"},
};

void PrintTo(const RefusedOpen& c, std::ostream* out) {
    *out << c.name;
}

class RefusedOpens : public Cli, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(RefusedOpens, OnlyARefusalNamesTheController) {
    Lay({"--decoys", "2"});
    bus.interfaces[2].devicePath = "/dev/hidraw1";
    FailOn(sim::PlatformCall::CreateFile, -1, GetParam().failure);
    CliRun run = Run({"check"});
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), GetParam().firstLine);
    EXPECT_TRUE(Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Opens, RefusedOpens, ::testing::ValuesIn(RefusedOpenCases));

TEST_F(Cli, LockedDevicesThatAreNoControllerLeaveNoControllerAnswered) {
    // A keyboard, a digitizer with a controller's identifiers, and a look-alike on 0xFF00.
    Lay({"--no-controller", "--decoys", "3"});
    FailOn(sim::PlatformCall::CreateFile, -1, sim::Failure::AccessDenied);
    CliRun run = Run({"check"});
    EXPECT_EQ(run.status, ExitNoController);
    EXPECT_EQ(run.out, "no controller answered\n");
    EXPECT_EQ(CountEvents(sim::TraceEvent::Open), 0) << "none of them is worth opening";
}

// list opens each interface to tell which would not, and shows what the listing told of those; a
// controller among them that may not be opened is named as check names it, never taken for none.
TEST_F(Cli, ListShowsTheIdentifiersOfAnInterfaceThatWillNotOpen) {
    Lay({"--decoys", "1"});
    FailOn(sim::PlatformCall::CreateFile, 1, sim::Failure::AccessDenied);
    CliRun run = Run({"list"});
    EXPECT_EQ(run.status, ExitControllerLocked);
    EXPECT_EQ(run.out, "  VID:PID    page  feature  path\n"
                       "  046D:C31C  0001  -        " +
                           bus.interfaces[0].devicePath +
                           "\n"
                           "  1234:8888  FF00  -        " +
                           bus.interfaces[1].devicePath +
                           "  (cannot open: permission denied)\n"
                           "cannot open the touch controller at " +
                           bus.interfaces[1].devicePath +
                           ": permission denied (it needs read and write access; see the udev "
                           "rule)\n");
    EXPECT_EQ(Run({"check"}).out.substr(0, 20), "cannot open the touc");

    CliRun json = Run({"list", "--json"});
    nlohmann::json result = nlohmann::json::parse(json.out);
    EXPECT_EQ(json.status, ExitControllerLocked);
    EXPECT_EQ(result["outcome"], "controller-not-accessible");
    EXPECT_EQ(result["exitStatus"], ExitControllerLocked);
    EXPECT_EQ(result["inaccessible"]["path"], bus.interfaces[1].devicePath);
    EXPECT_EQ(result["inaccessible"]["reason"], "permission denied");
    EXPECT_TRUE(Frames().empty());
}

// A controller that opens wins over one that does not: list finds the one that the patch uses.
TEST_F(Cli, ListPrefersAControllerThatOpens) {
    Lay({"--decoys", "1", "--second-controller", "1234:8888"});
    FailOn(sim::PlatformCall::CreateFile, 1, sim::Failure::AccessDenied);
    CliRun run = Run({"list"});
    EXPECT_EQ(run.status, ExitPatchedOrNotNeeded);
    EXPECT_NE(run.out.find("* the collection that the patch would use\n"), std::string::npos);
}

} // namespace
