// Two runs on one machine take turns: each holds the machine's lock from its first listing to its
// last report. Another program of ours holds it here as the bus's model says, on the virtual
// clock, so that a wait of minutes takes none.
#include "app/patch_touch_parameters.h"
#include "cli_fixture.h"
#include "outcome/outcomes.h"
#include "patch/patch_procedure.h"
#include "platform/machine_lock.h"

#include <nlohmann/json.hpp>

namespace {

const std::vector<std::string> PatchFrames = {"OI", "SP3B00C8", "SP3C0078", "SP3E0100", "PL"};

struct OtherHolderCase {
    const char* name;
    sim::OtherLockHolder holder;
    bool runs;              // the run got the lock and patched
    std::uint64_t waitedMs; // on the clock before the first device was opened, or in all
};

const OtherHolderCase OtherHolderCases[] = {
    {"NoneHoldsIt", {false, 0, false}, true, 0},
    {"ReleasedAfterHalfAMinute", {true, 30000, false}, true, 30000},
    {"AbandonedByAHolderThatDied", {true, 10000, true}, true, 10000},
    {"ReleasedAtTheLastMoment", {true, MachineLockWaitMs(), false}, true, MachineLockWaitMs()},
    {"KeptAMomentTooLong", {true, MachineLockWaitMs() + 1ull, false}, false, MachineLockWaitMs()},
    {"KeptForEver", {true, UINT64_MAX, false}, false, MachineLockWaitMs()},
};

std::uint64_t FirstOpenMs(const sim::SimulatedBus& bus) {
    for (const sim::TraceEvent& event : bus.trace) {
        if (event.kind == sim::TraceEvent::Open)
            return event.timeMs;
    }
    return bus.NowMs();
}

void PrintTo(const OtherHolderCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<OtherHolderCase>& info) {
    return info.param.name;
}

class OtherHolder : public Cli, public ::testing::WithParamInterface<OtherHolderCase> {
  protected:
    void SetUp() override {
        sim::BuildBus(sim::BusLayout{}, bus);
        bus.otherLockHolder = GetParam().holder;
    }

    std::uint64_t FirstOpenMs() const {
        return ::FirstOpenMs(bus);
    }
};

TEST_P(OtherHolder, TouchpatchWaitsItsTurnOrEndsSilently) {
    const OtherHolderCase& c = GetParam();
    EXPECT_EQ(PatchTouchParameters(), 0);
    EXPECT_EQ(FirstOpenMs(), c.waitedMs);
    EXPECT_EQ(Frames(), c.runs ? PatchFrames : std::vector<std::string>{});
    std::vector<std::string> events = Events();
    if (c.runs) {
        // The box waits for the user as long as they take: the lock is let go before it.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], "lock released");
        EXPECT_EQ(events.back(), "box Success to patch touch parameters.");
    } else {
        EXPECT_TRUE(bus.messageBoxes.empty());
        EXPECT_EQ(bus.NowMs(), MachineLockWaitMs());
    }
    EXPECT_EQ(sim::CheckBusInvariants(bus), "");
}

TEST_P(OtherHolder, TheCompanionWaitsItsTurnOrSaysBusy) {
    const OtherHolderCase& c = GetParam();
    CliRun run = Run({"patch", "--json"});
    nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(FirstOpenMs(), c.waitedMs);
    EXPECT_EQ(Frames(), c.runs ? PatchFrames : std::vector<std::string>{});
    EXPECT_EQ(result["outcome"], c.runs ? "patched" : "busy");
    EXPECT_EQ(run.status, c.runs ? ExitPatchedOrNotNeeded : ExitBusy);
    EXPECT_EQ(result["exitStatus"], run.status);
    if (!c.runs) {
        EXPECT_EQ(result["version"], nullptr);
        EXPECT_EQ(result["failedStage"], nullptr);
    }
    EXPECT_EQ(sim::CheckBusInvariants(bus), "");
}

INSTANTIATE_TEST_SUITE_P(MachineLock, OtherHolder, ::testing::ValuesIn(OtherHolderCases), CaseName);

TEST_F(Cli, BusyTellsWhatToDoInText) {
    sim::BuildBus(sim::BusLayout{}, bus);
    bus.otherLockHolder.holds = true;
    CliRun run = Run({"check"});
    EXPECT_EQ(run.status, ExitBusy);
    EXPECT_EQ(run.out, "another touchpatch is still talking to the controller\n"
                       "waited as long as a whole run can take for it to finish; nothing was "
                       "sent. Try again later\n");
}

// The mutex's name taken first by another user, with a DACL that shuts us out or as another kind
// of object, or a wait that fails: no other run holds it, so waiting would not help and "busy"
// would not be true. It is not a licence to talk unguarded either.
struct UnavailableCase {
    const char* name;
    sim::PlatformCall call;
    sim::Failure failure;
    const char* reason;
};

class UnavailableMutex : public Cli, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailableMutex, IsNamedWithWhyAndNothingIsSent) {
    sim::BuildBus(sim::BusLayout{}, bus);
    FailOn(GetParam().call, -1, GetParam().failure);
    CliRun text = Run({"patch"});
    EXPECT_EQ(text.status, ExitLockUnavailable);
    EXPECT_EQ(text.out, std::string("cannot take the lock that keeps touchpatch runs apart: "
                                    "Global\\touchpatch-controller: ") +
                            GetParam().reason +
                            "\nnothing was sent; no other touchpatch holds it\n");
    CliRun json = Run({"check", "--json"});
    nlohmann::json result = nlohmann::json::parse(json.out);
    EXPECT_EQ(json.status, ExitLockUnavailable);
    EXPECT_EQ(result["outcome"], "lock-unavailable");
    EXPECT_EQ(result["exitStatus"], ExitLockUnavailable);
    EXPECT_EQ(result["lock"]["name"], "Global\\touchpatch-controller");
    EXPECT_EQ(result["lock"]["reason"], GetParam().reason);
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(bus.NowMs(), 0u);
    EXPECT_EQ(sim::CheckBusInvariants(bus), "");
}

TEST_P(UnavailableMutex, TouchpatchEndsSilently) {
    sim::BuildBus(sim::BusLayout{}, bus);
    FailOn(GetParam().call, -1, GetParam().failure);
    EXPECT_EQ(PatchTouchParameters(), 0);
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(bus.messageBoxes.empty());
    EXPECT_EQ(bus.NowMs(), 0u);
}

const UnavailableCase UnavailableCases[] = {
    {"ShutOutByAnotherUsersDacl", sim::PlatformCall::MakeMutex, sim::Failure::AccessDenied,
     "access denied"},
    {"TheNameOfAnotherKindOfObject", sim::PlatformCall::MakeMutex, sim::Failure::InvalidHandle,
     "the name belongs to another kind of object"},
    {"AWaitThatFails", sim::PlatformCall::WaitMutex, sim::Failure::FalseResult,
     "cannot be waited on"},
};

void PrintTo(const UnavailableCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(MachineLock, UnavailableMutex, ::testing::ValuesIn(UnavailableCases),
                         [](const ::testing::TestParamInfo<UnavailableCase>& param) {
                             return std::string(param.param.name);
                         });

// A slow but healthy first run: every feature report takes the platform's whole limit but a
// millisecond, and the controller answers the version query only at its last attempt. The next
// run waits for it to end and then patches: it never gives up on a run that is still working.
TEST_F(Cli, ASlowButHealthyRunIsWaitedFor) {
    sim::BusLayout slow;
    slow.behaviour.silentExchanges = 3;
    sim::BuildBus(slow, bus);
    bus.requestDelayMs = PlatformRequestLimitMs() - 1;
    EXPECT_EQ(Run({"patch"}).status, ExitPatchedOrNotNeeded);
    std::uint64_t firstRunMs = bus.NowMs();
    EXPECT_EQ(Frames(), (std::vector<std::string>{"OI", "OI", "OI", "OI", "SP3B00C8", "SP3C0078",
                                                  "SP3E0100", "PL"}));
    EXPECT_LE(firstRunMs, MachineLockWaitMs());

    // The same run again, now as the other program that holds the lock while this one waits.
    bus.trace.clear();
    bus.requestDelayMs = 0;
    std::uint64_t startMs = bus.NowMs();
    bus.otherLockHolder = {true, startMs + firstRunMs, false};
    EXPECT_EQ(Run({"patch"}).status, ExitPatchedOrNotNeeded);
    EXPECT_EQ(FirstOpenMs(bus), startMs + firstRunMs);
    EXPECT_EQ(Frames(), PatchFrames);
}

// The wait for another run is the longest that a run can take, from the platform's limit on one
// request with its listing and open: the figures that the documents state.
TEST(LongestRun, FromEachPlatformsLimitOnOneRequest) {
    EXPECT_EQ(LongestRunMs(5500), 221600u); // Linux: the kernel's 5 s, and 0.5 s
    EXPECT_EQ(LongestRunMs(6000), 241600u); // Windows
    EXPECT_EQ(LongestRunMs(8000), 321600u); // the page: four calls into the browser of 2 s
    EXPECT_EQ(MachineLockWaitMs(), LongestRunMs(PlatformRequestLimitMs()));
}

} // namespace
