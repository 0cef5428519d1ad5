// Whole runs under platform failures and hostile controllers: whatever happens, every handle,
// list and preparsed data is released, only the controller's vendor collection is written to,
// and the message shown fits what crossed the bus.
#include "app/patch_touch_parameters.h"
#include "bus_fixture.h"
#include "patch/patch_procedure.h"

#include <cstdio>

namespace {

// The outcome of one whole run: the broken invariants as text, each message box's text in the
// order shown, and the count of parameter writes.
struct RunResult {
    std::string broken; // empty when every invariant held
    std::vector<std::string> messages;
    int parameterWrites = 0;
};

// One whole run over a bus laid out as `layout`, with `inject` deciding each call's fate.
RunResult RunOver(const sim::BusLayout& layout, sim::FaultInjector inject = nullptr) {
    sim::SimulatedBus bus;
    hostplatform::ScopedBus scoped(bus);
    // The injector is set only after the bus is built, and before the patch run starts.
    sim::BuildBus(layout, bus);
    bus.inject = std::move(inject);
    PatchTouchParameters();

    RunResult result;
    // Both checks return text, so their concatenation is empty only when neither found anything
    // broken.
    result.broken = sim::CheckBusInvariants(bus) + sim::CheckOutcome(bus);
    int writes = 0;
    for (const sim::TraceEvent& event : bus.trace) {
        if (event.kind != sim::TraceEvent::WriteReport)
            continue;
        // Every feature write counts towards the limit of 20, but only a report whose bytes 3 and
        // 4 are 'S' and 'P' (such as the SP3B00C8 frame) counts as a parameter write; the
        // comparison adds 1 or 0.
        ++writes;
        result.parameterWrites += event.report[3] == 'S' && event.report[4] == 'P';
    }
    // A run writing more than 20 reports is recorded as broken even if every invariant held.
    if (writes > 20)
        result.broken += std::to_string(writes) + " writes; ";
    for (const sim::MessageBoxRecord& box : bus.messageBoxes)
        result.messages.push_back(box.text);
    return result;
}

// Two decoys stand before the controller, so discovery must pass over both before it reaches it.
sim::BusLayout PatchableBehindDecoys() {
    sim::BusLayout layout;
    layout.decoys = 2; // a keyboard, and the controller's own digitizer collection
    return layout;
}

// A clean run first records the order of platform calls, then each call k is failed alone in every
// failure mode it has, and last the controller vanishes after 0 to 20 exchanges; every run must
// keep the bus invariants.
TEST(FaultSweep, EveryFailureOfEveryPlatformCallInAPatchRun) {
    std::vector<sim::PlatformCall> calls;
    RunResult clean = RunOver(PatchableBehindDecoys(), [&](const sim::CallSite& site) {
        calls.push_back(site.call);
        return sim::Failure::None;
    });
    ASSERT_EQ(clean.broken, "");
    ASSERT_EQ(clean.messages, std::vector<std::string>{"Success to patch touch parameters."});

    int runs = 0;
    // k counts from 1 because it is compared with site.number; calls[k - 1] is the call that the
    // clean run made at that site.
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        for (sim::Failure failure : sim::FailuresOf(calls[k - 1])) {
            RunResult result = RunOver(PatchableBehindDecoys(), [=](const sim::CallSite& site) {
                // k and failure are captured by value, so the injector keeps this pass's values
                // for the whole run.
                return static_cast<std::size_t>(site.number) == k ? failure : sim::Failure::None;
            });
            EXPECT_EQ(result.broken, "") << "call " << k << " (" << sim::CallName(calls[k - 1])
                                         << "): " << sim::FailureName(failure);
            ++runs;
        }
    }
    // 21 runs: the controller vanishes after 0, 1 and so on up to 20 exchanges.
    for (int exchanges = 0; exchanges <= 20; ++exchanges) {
        sim::BusLayout layout = PatchableBehindDecoys();
        layout.behaviour.vanishAfterExchanges = exchanges;
        EXPECT_EQ(RunOver(layout).broken, "") << "vanished after " << exchanges << " exchanges";
        ++runs;
    }
    std::printf("fault sweep: %zu platform calls in a clean run, %d runs tried\n", calls.size(),
                runs);
}

// Each call kind is failed at every site with the first failure mode it has; the run must then
// show no box and write no parameter.
TEST(FaultSweep, EveryCallFailingAlwaysEndsSilently) {
    for (sim::PlatformCall call :
         {sim::PlatformCall::GetClassDevs, sim::PlatformCall::EnumDeviceInterfaces,
          sim::PlatformCall::DetailFetch, sim::PlatformCall::CreateFile,
          sim::PlatformCall::GetAttributes, sim::PlatformCall::GetPreparsedData,
          sim::PlatformCall::GetCaps, sim::PlatformCall::SetFeature,
          sim::PlatformCall::GetFeature}) {
        RunResult result = RunOver(PatchableBehindDecoys(), [=](const sim::CallSite& site) {
            return site.call == call ? sim::FailuresOf(call).front() : sim::Failure::None;
        });
        EXPECT_EQ(result.broken, "") << sim::CallName(call);
        EXPECT_EQ(result.messages, std::vector<std::string>{}) << sim::CallName(call);
        EXPECT_EQ(result.parameterWrites, 0) << sim::CallName(call);
    }
}

// One hostile case: the reports the controller answers with, the one box expected if any, and the
// number of parameter writes expected.
struct HostileCase {
    const char* name;
    std::vector<const char*> answers; // whole feature reports, one per command
    const char* message;              // nullptr: none
    int parameterWrites;
};

class HostileController : public ::testing::TestWithParam<HostileCase> {};

// The planted answers are queued on the controller in the order the case lists them.
TEST_P(HostileController, GetsBoundedCopiesAndAClearOutcome) {
    const HostileCase& c = GetParam();
    sim::BusLayout layout = PatchableBehindDecoys();
    for (const char* answer : c.answers)
        layout.behaviour.plantedAnswers.push_back(ReportBytes(answer));
    RunResult result = RunOver(layout);
    EXPECT_EQ(result.broken, "");
    EXPECT_EQ(result.messages,
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(result.parameterWrites, c.parameterWrites);
}

const char Success[] = "Success to patch touch parameters.";
const char PatchError[] = "Patch error.";
// Never ends in 0D, so the version reply is never terminated; the case plants it for all four
// attempts.
const char NoCarriageReturn[] = "01 0A 01 '1.0.7.....'";

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileController,
    ::testing::Values(
        // The report ID read back is not examined: the data decides.
        HostileCase{"WrongReportId", {"07 07 01 '1.0.6' 0D"}, Success, 0},
        // A length byte of 0x80 or more is unsigned, and the copy stops at ten bytes.
        HostileCase{"LengthByteAbove127", {"01 80 01 '1.0.7' 0D FF FF FF FF"}, Success, 3},
        HostileCase{"LengthByteFF", {"01 FF 01 '1.0.6' 0D FF FF FF FF FF"}, Success, 0},
        HostileCase{"NoCarriageReturn",
                    {NoCarriageReturn, NoCarriageReturn, NoCarriageReturn, NoCarriageReturn},
                    nullptr,
                    0},
        HostileCase{"NulInsideTheVersion", {"01 07 01 '1.0' 00 '7' 0D"}, Success, 0},
        HostileCase{"AcknowledgementWithoutCarriageReturn",
                    {"01 07 01 '1.0.7' 0D", "01 03 01 30 0A", "01 03 01 30 0A", "01 03 01 30 0A",
                     "01 03 01 30 0A"},
                    PatchError,
                    4},
        HostileCase{"AcknowledgementCutByTheLengthByte",
                    {"01 07 01 '1.0.7' 0D", "01 02 01 30 0D", "01 02 01 30 0D", "01 02 01 30 0D",
                     "01 02 01 30 0D"},
                    PatchError,
                    4}),
    [](const ::testing::TestParamInfo<HostileCase>& param) {
        // Each case's own name becomes the test's name.
        return std::string(param.param.name);
    });

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace
