// Whole runs of the program over the simulated bus, through the real HID link, for each outcome.
#include "app/patch_touch_parameters.h"
#include "bus_fixture.h"
#include "patch/patch_procedure.h"
#include "platform/win32.h"
#include "scenario_table.h"

#include <map>

namespace {

// The exact texts that the single allowed message box may show.
const char Success[] = "Success to patch touch parameters.";
const char PatchError[] = "Patch error.";

// parameters is the controller's whole map after the run, and stored says whether the patch was
// kept. A nullptr message means that no box may appear at all.
struct RunCase {
    const char* name;
    std::vector<std::string> options;
    const char* message; // nullptr: no message box
    std::map<int, int> parameters;
    bool stored;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

// The map that a complete patch must leave, keyed by parameter number.
const std::map<int, int> AllParameters = {{0x3B, 200}, {0x3C, 120}, {0x3E, 256}};

class WholeRun : public OverSimulatedBus, public ::testing::WithParamInterface<RunCase> {};

// Each box must have the caption MESSAGE and the style MB_OK. The texts are compared as a list, so
// a second box fails the case even when the first one is right.
TEST_P(WholeRun, EndsWithTheRightOutcomeAndLeavesTheMachineClean) {
    const RunCase& c = GetParam();
    sim::BusLayout layout;
    ASSERT_EQ(sim::ParseBusLayout(c.options, layout), "");
    auto controller = sim::BuildBus(layout, bus);

    EXPECT_EQ(PatchTouchParameters(), 0);

    std::vector<std::string> boxes;
    for (const sim::MessageBoxRecord& box : bus.messageBoxes) {
        EXPECT_EQ(box.caption, "MESSAGE");
        EXPECT_EQ(box.style, static_cast<std::uint32_t>(MB_OK));
        boxes.push_back(box.text);
    }
    EXPECT_EQ(boxes, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // There is no controller to inspect when the layout has none, and then only the bus-wide
    // checks apply.
    if (controller) {
        EXPECT_EQ(controller->Parameters(), c.parameters);
        EXPECT_EQ(controller->PatchStored(), c.stored);
        // Caps of 20 exchanges and 20 written reports bound the retries, even in the cases that
        // fail.
        EXPECT_LE(controller->Exchanges(), 20);
    }
    EXPECT_LE(CountEvents(sim::TraceEvent::WriteReport), 20);
    ExpectBusClean();
}

// The neighbouring cases mark thresholds: three silent or garbled exchanges still end in Success,
// while four end with no box. A refusal of parameter 3C leaves only the first parameter set and
// stored false.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WholeRun,
    ::testing::Values(
        RunCase{"Patched", {}, Success, AllParameters, true},
        RunCase{"PatchedBehindDecoys",
                {"--decoys", "16", "--ids", "1BFD:1688", "--version", "1.0.5"},
                Success,
                AllParameters,
                true},
        RunCase{"NoPatchNeeded", {"--version", "1.0.6", "--decoys", "3"}, Success, {}, false},
        RunCase{"NoController", {"--no-controller", "--decoys", "8"}, nullptr, {}, false},
        RunCase{"UnsupportedIdentifiers", {"--ids", "1234:1688"}, nullptr, {}, false},
        RunCase{"SilentForThreeExchanges", {"--silent", "3"}, Success, AllParameters, true},
        RunCase{"SilentForFourExchanges", {"--silent", "4"}, nullptr, {}, false},
        RunCase{"GarbledForFourExchanges", {"--garble", "4"}, nullptr, {}, false},
        RunCase{"GarbledThenFine", {"--garble", "3"}, Success, AllParameters, true},
        RunCase{"SecondParameterRefused",
                {"--refuse-parameter", "3C"},
                PatchError,
                {{0x3B, 200}},
                false},
        RunCase{"ClosingRefused", {"--refuse-closing"}, PatchError, AllParameters, false},
        RunCase{"VanishesMidPatch", {"--vanish-after", "2"}, PatchError, {{0x3B, 200}}, false}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// The scenarios that every tier runs: the frames the controller received and the message box.
class ScenarioWholeRun : public OverSimulatedBus,
                         public ::testing::WithParamInterface<ScenarioRun> {};

// The devices text is split into words and parsed like command-line options. A null expected
// message means that no box may appear.
TEST_P(ScenarioWholeRun, SendsTheFramesAndShowsTheMessage) {
    const ScenarioRun& c = GetParam();
    sim::BusLayout layout;
    ASSERT_EQ(sim::ParseBusLayout(sim::SplitWords(c.devices), layout), "");
    sim::BuildBus(layout, bus);

    EXPECT_EQ(PatchTouchParameters(), 0);

    // The frames are compared exactly and in order with the scenario's list.
    EXPECT_EQ(sim::FramesWritten(bus), c.expected["frames"].get<std::vector<std::string>>());
    std::vector<std::string> boxes;
    for (const sim::MessageBoxRecord& box : bus.messageBoxes)
        boxes.push_back(box.caption + ": " + box.text);
    std::vector<std::string> expected;
    if (!c.expected["message"].is_null())
        expected.push_back("MESSAGE: " + c.expected["message"].get<std::string>());
    EXPECT_EQ(boxes, expected);
    ExpectBusClean();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioWholeRun,
                         ::testing::ValuesIn(ScenarioRuns("touchpatch")), ScenarioRunName);

class WholeRunTiming : public OverSimulatedBus {};

// The default layout patches fully, so the total is 4 × 80 + 230 = 550 ms of simulated time.
TEST_F(WholeRunTiming, APatchTakesTheMandatedWaitsAndNoMore) {
    sim::BuildBus(sim::BusLayout{}, bus);
    PatchTouchParameters();
    // Four exchanges of 10 + 20 + 50 ms, and the closing one of 10 + 20 + 200 ms.
    EXPECT_EQ(bus.NowMs(), 4 * 80u + 230u);
    std::vector<std::string> waits;
    for (const std::string& line : Events()) {
        // rfind with position 0 tests for the prefix "wait".
        if (line.rfind("wait", 0) == 0)
            waits.push_back(line);
    }
    // Fifteen waits are three per exchange over five exchanges, and only the last is the closing
    // command's 200 ms.
    EXPECT_EQ(waits.size(), 15u);
    EXPECT_EQ(waits[14], "wait 200");
}

} // namespace
