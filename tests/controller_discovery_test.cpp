/*
 * Tests OpenTouchController's walk over the simulated device list: which interface's handle it
 * returns, that it releases every other handle, list and preparsed data it took, and how it passes
 * over an interface when any platform call on it fails. The Discovery fixture wraps one run and
 * checks the bus afterwards; plain tests check the pair table directly and against the packaging
 * files that name the same pairs.
 */
#include "bus_fixture.h"
#include "hidlink/controller_discovery.h"
#include "platform/windows/windows_hid_port.h"
#include "sim/simulated_win32.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using sim::Failure;
using sim::PlatformCall;

class Discovery : public OverSimulatedBus {
  protected:
    // Runs one discovery and returns the bus interface whose handle came back (-1: none),
    // having closed that handle again. Checks that everything else taken was released.
    int Discover() {
        HANDLE found = OpenTouchController();
        int interfaceIndex = -1;
        if (found != INVALID_HANDLE_VALUE) {
            // Exactly one open handle means every other interface probed was closed before the
            // return.
            EXPECT_EQ(bus.openHandles, 1);
            interfaceIndex = bus.InterfaceOf(sim::IdOf(found));
            CloseHandle(found);
        }
        // One device list per discovery, however many interfaces it walks.
        EXPECT_EQ(bus.listsMade, 1);
        ExpectBusClean();
        return interfaceIndex;
    }
};

TEST_F(Discovery, TakesTheVendorCollectionAndPassesOverTheControllersOthers) {
    AddInterface(0x1BFD, 0x1688, 0x000D);
    AddInterface(0x1BFD, 0x1688, 0xFF00);
    // Interface 0 has the right pair but usage page 0x000D, so it is opened, closed and passed
    // over.
    EXPECT_EQ(Discover(), 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"open 0", "close 0", "open 1", "close 1"}));
}

TEST_F(Discovery, IdentifiersBindAsPairs) {
    AddInterface(0x1234, 0x1688, 0xFF00);
    AddInterface(0x1BFD, 0x8888, 0xFF00);
    AddInterface(0x1234, 0x8889, 0xFF00);
    // No preparsed data was taken, so interfaces with a mismatched pair are rejected before their
    // capabilities are read.
    EXPECT_EQ(Discover(), -1);
    EXPECT_EQ(bus.preparsedObtained, 0);
}

// Pairs bind as pairs whatever the table holds: with a second product of a listed vendor, that
// product matches too, and the vendor's other products still do not.
TEST(SupportedPairs, BindAsPairsInATableOfThree) {
    const ControllerIdentifiers table[] = {{0x1234, 0x8888}, {0x1BFD, 0x1688}, {0x1234, 0x9999}};
    struct {
        USHORT vendorId, productId;
        int listed;
    } const cases[] = {
        {0x1234, 0x8888, 1}, {0x1BFD, 0x1688, 1}, {0x1234, 0x9999, 1}, {0x1234, 0x1688, 0},
        {0x1BFD, 0x8888, 0}, {0x1BFD, 0x9999, 0}, {0x9999, 0x1234, 0}, {0x0000, 0x0000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsListedPair(table, 3, c.vendorId, c.productId), c.listed)
            << std::hex << c.vendorId << ":" << c.productId;
    // The built-in table lacks 0x1234:0x9999, though its vendor is listed.
    EXPECT_EQ(IsSupportedController(0x1234, 0x9999), 0) << "not a pair of ours";
}

TEST_F(Discovery, ClosesEveryEarlierInterfaceBeforeReturningTheController) {
    for (int i = 0; i < 5; ++i)
        AddInterface(0x046D, static_cast<std::uint16_t>(0xC000 + i), 0x0001);
    AddController(0x1BFD, 0x1688);
    EXPECT_EQ(Discover(), 5);
    // At most one handle open at once, and six opens: five probes and the controller.
    EXPECT_EQ(bus.mostOpenHandles, 1);
    EXPECT_EQ(CountEvents(sim::TraceEvent::Open), 6);
}

TEST_F(Discovery, WithBothControllersTheFirstInEnumerationOrderWins) {
    AddController(0x1BFD, 0x1688);
    AddController(0x1234, 0x8888);
    EXPECT_EQ(Discover(), 0);
}

TEST_F(Discovery, NoInterfacesAtAll) {
    EXPECT_EQ(Discover(), -1);
    // Even an empty list is destroyed.
    EXPECT_EQ(bus.listsDestroyed, 1);
}

TEST_F(Discovery, AnInterfaceThatFailsAnyQueryIsPassedOverAndReleased) {
    struct {
        PlatformCall call;
        Failure failure;
        int expected; // with the failure on interface 0, of two controllers
    } const cases[] = {
        {PlatformCall::DetailSizeQuery, Failure::NoSize, 1},
        {PlatformCall::DetailSizeQuery, Failure::ShortSize, 1},
        {PlatformCall::DetailSizeQuery, Failure::WrongSize, 1},
        {PlatformCall::DetailFetch, Failure::FalseResult, 1},
        {PlatformCall::CreateFile, Failure::InvalidHandle, 1},
        {PlatformCall::GetAttributes, Failure::FalseResult, 1},
        {PlatformCall::GetPreparsedData, Failure::FalseResult, 1},
        {PlatformCall::GetCaps, Failure::FalseResult, 1},
        // An enumeration that fails ends the walk, and with it the search.
        {PlatformCall::EnumDeviceInterfaces, Failure::FalseResult, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::CallName(c.call)) + ": " + sim::FailureName(c.failure));
        // A fresh bus per case drops the previous case's interfaces, trace and injected rule.
        bus = sim::SimulatedBus();
        AddController(0x1234, 0x8888);
        AddController(0x1BFD, 0x1688);
        FailOn(c.call, 0, c.failure);
        // The failure hits interface 0 only, so a walk that goes on returns interface 1.
        EXPECT_EQ(Discover(), c.expected);
    }
}

TEST_F(Discovery, NoClassListMeansNoController) {
    AddController();
    FailOn(PlatformCall::GetClassDevs, -1, Failure::InvalidHandle);
    EXPECT_EQ(OpenTouchController(), INVALID_HANDLE_VALUE);
    // The class list never came back, so no list was made and none needs destroying.
    EXPECT_EQ(bus.listsMade, 0);
    ExpectBusClean();
}

TEST_F(Discovery, QueryHidCapsFreesThePreparsedDataWhenTheCapsFail) {
    AddController();
    // Share mode 3 is read and write sharing.
    HANDLE device =
        CreateFileA(bus.interfaces[0].devicePath.c_str(), 0, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    HIDP_CAPS caps{};
    EXPECT_EQ(QueryHidCaps(device, &caps), 1);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    FailOn(PlatformCall::GetCaps, -1, Failure::FalseResult);
    EXPECT_EQ(QueryHidCaps(device, &caps), 0);
    FailOn(PlatformCall::GetPreparsedData, -1, Failure::FalseResult);
    EXPECT_EQ(QueryHidCaps(device, &caps), 0);
    CloseHandle(device);
    // Two: the successful query and the one whose caps failed; the third failed to obtain it, and
    // ExpectBusClean shows both were freed.
    EXPECT_EQ(bus.preparsedObtained, 2);
    ExpectBusClean();
}

// What gives the controllers access on Linux (the udev rule) and what a dry run looks for in sysfs
// (the Ansible role) name the supported pairs too, as VENDOR:PRODUCT: the same pairs, no more.
std::set<std::string> PairsNamedIn(const char* relativePath) {
    // A missing file reads as empty and yields no pairs, so the comparison fails rather than
    // passing silently.
    std::ifstream file(std::string(TOUCHPATCH_SOURCE_DIR) + "/" + relativePath);
    std::stringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    std::set<std::string> pairs;
    // Pairs are compared as strings against %04X, so the files must write hex in upper case to
    // match.
    std::regex pair("[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}");
    for (std::sregex_iterator it(content.begin(), content.end(), pair), end; it != end; ++it)
        pairs.insert(it->str());
    return pairs;
}

TEST(SupportedPairs, TheUdevRuleAndTheAnsibleRoleNameTheTablesPairs) {
    std::set<std::string> table;
    ControllerIdentifiers identifiers;
    // SupportedControllerAt returns false once past the table's end.
    for (unsigned i = 0; SupportedControllerAt(i, &identifiers); ++i) {
        // Nine characters and the terminator.
        char pair[10];
        std::snprintf(pair, sizeof pair, "%04X:%04X", identifiers.vendorId, identifiers.productId);
        table.insert(pair);
    }
    // Without this, an empty table would equal two files naming no pairs.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(PairsNamedIn("packaging/linux/70-touchpatch.rules"), table);
    EXPECT_EQ(PairsNamedIn("deploy/ansible/roles/touchpatch/vars/main.yml"), table);
}

} // namespace
