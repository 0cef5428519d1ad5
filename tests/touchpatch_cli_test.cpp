// touchpatch-cli over the simulated bus: each command and outcome with its exit status, output and
// the frames that crossed the bus; JSON that parses whatever the controller says; bad usage.
#include "cli/tool_version.h"
#include "cli_fixture.h"
#include "scenario_table.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace {

const std::vector<std::string> PatchFrames = {"OI", "SP3B00C8", "SP3C0078", "SP3E0100", "PL"};
const char PatchApplies[] =
    "firmware 1.0.7: the patch applies to this firmware (nothing written)\n"
    "the controller cannot tell whether the parameters are already stored; patching again is "
    "safe and takes about half a second\n";

class CliOutcome : public Cli, public ::testing::WithParamInterface<ScenarioRun> {};

TEST_P(CliOutcome, PrintsTheOutcomeAndExitsWithItsStatus) {
    const ScenarioRun& c = GetParam();
    Lay(sim::SplitWords(c.devices));

    CliRun run = Run({c.frontEnd});

    EXPECT_EQ(run.status, c.expected["status"]);
    EXPECT_EQ(run.out, c.expected["output"]);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Frames(), c.expected["frames"].get<std::vector<std::string>>());
    EXPECT_TRUE(bus.messageBoxes.empty());
    ExpectBusClean();

    // The same on a fresh bus, told in JSON.
    bus = sim::SimulatedBus();
    Lay(sim::SplitWords(c.devices));
    CliRun json = Run({c.frontEnd, "--json"});
    EXPECT_EQ(json.status, c.expected["status"]);
    EXPECT_EQ(nlohmann::json::parse(json.out)["outcome"], c.expected["outcome"]);
    EXPECT_EQ(Frames(), c.expected["frames"].get<std::vector<std::string>>());
}

INSTANTIATE_TEST_SUITE_P(Check, CliOutcome, ::testing::ValuesIn(ScenarioRuns("check")),
                         ScenarioRunName);
INSTANTIATE_TEST_SUITE_P(Patch, CliOutcome, ::testing::ValuesIn(ScenarioRuns("patch")),
                         ScenarioRunName);

// A patched controller still reports the version that the patch applies to, and cannot read its
// parameters back: check after patch says just that, and never that the patch is missing.
TEST_F(Cli, CheckAfterPatchSaysThePatchAppliesNotThatItIsMissing) {
    Lay({});
    ASSERT_EQ(Run({"patch"}).status, ExitPatchedOrNotNeeded);
    ASSERT_TRUE(bus.interfaces[0].controller->PatchStored());

    CliRun text = Run({"check"});
    CliRun json = Run({"check", "--json"});

    EXPECT_EQ(text.status, ExitPatchApplies);
    EXPECT_EQ(text.out, PatchApplies);
    EXPECT_EQ(json.status, ExitPatchApplies);
    EXPECT_EQ(nlohmann::json::parse(json.out)["outcome"], "patch-applies");
    std::vector<std::string> frames = PatchFrames;
    frames.insert(frames.end(), {"OI", "OI"});
    EXPECT_EQ(Frames(), frames) << "check wrote nothing";
}

TEST_F(Cli, VerbosePrintsEachExchangeWithItsTimeAsItHappens) {
    Lay({"--version", "1.0.6"});
    std::vector<std::string> lines;
    CliRun run = Run({"--verbose", "check"});
    EXPECT_EQ(run.status, ExitPatchedOrNotNeeded);
    // Written once the send's own pauses are over (10 + 20 ms), read after the 50 ms wait.
    EXPECT_EQ(run.out, "     0.030 s  write 01 4F 49 0D                    |.OI.|\n"
                       "     0.080 s  read  01 31 2E 30 2E 36 0D           |.1.0.6.|\n"
                       "firmware 1.0.6: needs no patch\n");
}

TEST_F(Cli, VerboseMarksReadsThatBroughtNothing) {
    Lay({"--no-controller"});
    CliRun run = Run({"check", "--verbose"});
    EXPECT_EQ(run.status, ExitNoController);
    EXPECT_NE(run.out.find("write 01 4F 49 0D                    |.OI.|  (failed)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("read                                 ||  (nothing)"), std::string::npos)
        << run.out;
}

TEST_F(Cli, JsonCarriesTheOutcomeStageAndFrames) {
    Lay({"--refuse-parameter", "3E"});
    CliRun run = Run({"patch", "--json", "--verbose"});
    EXPECT_EQ(run.status, ExitPatchError);
    nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["command"], "patch");
    EXPECT_EQ(result["outcome"], "patch-error");
    EXPECT_EQ(result["version"], "1.0.7");
    EXPECT_EQ(result["versionBytes"], "312E302E37");
    EXPECT_EQ(result["failedStage"], "0x3E");
    EXPECT_EQ(result["exitStatus"], ExitPatchError);
    ASSERT_EQ(result["frames"].size(), 2u * 7u);
    EXPECT_EQ(result["frames"][0], nlohmann::json::parse(R"({"timeMs":30,"direction":"write",
              "bytes":"014F490D","ok":true})"));
    EXPECT_EQ(result["frames"][13]["bytes"], "01310D");
}

TEST_F(Cli, JsonWithoutVerboseHasNoFramesAndNullsForWhatIsUnknown) {
    Lay({"--no-controller"});
    CliRun run = Run({"--json", "check"});
    nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result, nlohmann::json::parse(R"({"command":"check","outcome":
              "no-controller-answered","controller":null,"version":null,"versionBytes":"","failedStage":null,
              "exitStatus":4,"toolVersion":{"version":")" +
                                            std::string(ToolVersion) + R"(","commit":")" +
                                            ToolCommit + R"("}})"));
}

// A version text may hold any byte but NUL and CR: quotes, backslashes, control characters and
// bytes that are no UTF-8 must still make JSON that parses, with the bytes kept exactly.
TEST_F(Cli, JsonParsesForAHostileVersionText) {
    sim::ControllerBehaviour behaviour;
    behaviour.plantedAnswers.push_back(ReportBytes("01 0A 01 22 5C 07 FF C3 28 7F 0A 0D"));
    AddController(0x1234, 0x8888, behaviour);
    CliRun run = Run({"check", "--json"});
    nlohmann::json result;
    ASSERT_NO_THROW(result = nlohmann::json::parse(run.out)) << run.out;
    EXPECT_EQ(result["outcome"], "no-patch-needed");
    EXPECT_EQ(result["versionBytes"], "225C07FFC3287F0A");
    EXPECT_EQ(result["version"].get<std::string>().substr(0, 3), "\"\\\x07");
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line, newline escaped";
}

TEST_F(Cli, ListShowsEveryInterfaceAndMarksTheOneThePatchWouldUse) {
    Lay({"--decoys", "3"});
    AddInterface(0x1BFD, 0x1688, 0xFF00); // a second controller, after the first
    FailOn(sim::PlatformCall::CreateFile, 0, sim::Failure::AccessDenied);

    CliRun run = Run({"list"});

    EXPECT_EQ(run.status, ExitPatchedOrNotNeeded);
    EXPECT_EQ(run.out, "  VID:PID    page  feature  path\n"
                       "  ????:????  ????  ?        " +
                           bus.interfaces[0].devicePath +
                           "  (cannot open: permission denied)\n"
                           "  1234:8888  000D  13       " +
                           bus.interfaces[1].devicePath +
                           "\n"
                           "  1234:1688  FF00  13       " +
                           bus.interfaces[2].devicePath +
                           "\n"
                           "* 1234:8888  FF00  13       " +
                           bus.interfaces[3].devicePath +
                           "\n"
                           "  1BFD:1688  FF00  13       " +
                           bus.interfaces[4].devicePath +
                           "\n"
                           "* the collection that the patch would use\n");
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(CountEvents(sim::TraceEvent::ReadReport), 0);
    EXPECT_EQ(bus.listsMade, 1) << "one walk";
    ExpectBusClean();
}

// Windows lists paths alone: an interface that would not open cannot be told to be a controller,
// and there an open with access 0 is not refused for want of permission.
TEST_F(Cli, OnWindowsAnInterfaceThatWillNotOpenIsNoControllerOfOurs) {
    Lay({"--decoys", "2"});
    FailOn(sim::PlatformCall::CreateFile, -1, sim::Failure::AccessDenied);
    CliRun run = Run({"check"});
    EXPECT_EQ(run.status, ExitNoController);
    EXPECT_EQ(run.out, "no controller answered\n");
    EXPECT_TRUE(Frames().empty());
    ExpectBusClean();
}

TEST_F(Cli, ListInJsonAndWithNoController) {
    Lay({"--no-controller", "--decoys", "2"});
    CliRun run = Run({"list", "--json"});
    EXPECT_EQ(run.status, ExitNoController);
    nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["outcome"], "no-controller");
    ASSERT_EQ(result["interfaces"].size(), 2u);
    EXPECT_EQ(result["interfaces"][1]["vendorId"], 0x1234);
    EXPECT_EQ(result["interfaces"][1]["usagePage"], 0x000D);
    EXPECT_EQ(result["interfaces"][1]["controller"], false);
}

// What identifies the controller goes with every run's JSON, so that the record of a patch names
// the controller that it was made on: the one that discovery used, behind the decoys.
TEST_F(Cli, JsonNamesTheControllerThatTheRunUsed) {
    Lay({"--decoys", "2"});
    AddInterface(0x1BFD, 0x1688, 0xFF00); // a second controller, after the first
    for (const char* command : {"check", "patch", "present"}) {
        CliRun run = Run({command, "--json"});
        nlohmann::json result = nlohmann::json::parse(run.out);
        EXPECT_EQ(result["controller"], nlohmann::json({{"vendorId", 0x1234},
                                                        {"productId", 0x8888},
                                                        {"path", bus.interfaces[2].devicePath},
                                                        {"serial", nullptr}}))
            << command;
    }
}

struct PresentCase {
    const char* name;
    std::vector<std::string> devices;
    bool listingFails;
    int status;
    const char* output;
};

class CliPresent : public Cli, public ::testing::WithParamInterface<PresentCase> {};

// present prints the outcome's name alone, for a requirement rule that compares a script's output
// with "controller-present", and sends nothing.
TEST_P(CliPresent, TellsWhetherAControllerIsHereAndSendsNothing) {
    const PresentCase& c = GetParam();
    Lay(c.devices);
    if (c.listingFails)
        FailOn(sim::PlatformCall::GetClassDevs, -1, sim::Failure::FalseResult);
    CliRun run = Run({"present"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.output);
    EXPECT_EQ(run.err, "");
    nlohmann::json json = nlohmann::json::parse(Run({"present", "--json"}).out);
    EXPECT_EQ(json["outcome"].get<std::string>() + "\n", c.output);
    EXPECT_EQ(json["exitStatus"], c.status);
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(CountEvents(sim::TraceEvent::ReadReport), 0);
    ExpectBusClean();
}

INSTANTIATE_TEST_SUITE_P(
    Present, CliPresent,
    ::testing::Values(
        PresentCase{"controller", {"--decoys", "2"}, false, 0, "controller-present\n"},
        PresentCase{"none", {"--no-controller", "--decoys", "2"}, false, 4, "no-controller\n"},
        PresentCase{"listing_failed", {}, true, 9, "listing-failed\n"}),
    [](const ::testing::TestParamInfo<PresentCase>& param) { return param.param.name; });

// The record that the install command keeps: what patch --json printed.
class CliDetect : public Cli {
  protected:
    std::string PatchRecord() {
        CliRun patch = Run({"patch", "--json"});
        EXPECT_EQ(patch.status, ExitPatchedOrNotNeeded) << patch.out;
        // What follows is another program's run, which takes no lock, as list takes none.
        bus.trace.clear();
        return patch.out;
    }
};

TEST_F(CliDetect, TheRecordOfAPatchOnThisControllerIsDetected) {
    Lay({"--decoys", "2"});
    std::string record = PatchRecord();

    CliRun text = Run({"detect"}, record);
    CliRun json = Run({"detect", "--json"}, record);

    EXPECT_EQ(text.status, ExitPatchedOrNotNeeded);
    EXPECT_EQ(text.out, "the patch is recorded for the controller present: 1234:8888 at " +
                            bus.interfaces[2].devicePath + "\n");
    nlohmann::json result = nlohmann::json::parse(json.out);
    EXPECT_EQ(result["outcome"], "detected");
    EXPECT_EQ(result["exitStatus"], 0);
    EXPECT_EQ(result["controller"], nlohmann::json::parse(record)["controller"]);
    EXPECT_TRUE(Frames().empty()) << "detect sends nothing";
    EXPECT_EQ(CountEvents(sim::TraceEvent::ReadReport), 0);
    ExpectBusClean();
}

TEST_F(CliDetect, FirmwareThatNeedsNoPatchIsDetectedToo) {
    Lay({"--version", "1.0.6"});
    EXPECT_EQ(Run({"detect"}, PatchRecord()).status, ExitPatchedOrNotNeeded);
}

// With no controller there is nothing to detect, and no record makes one: the requirement rule
// keeps such machines out.
TEST_F(CliDetect, WithNoControllerNothingIsDetected) {
    Lay({"--decoys", "2"});
    std::string record = PatchRecord();
    bus = sim::SimulatedBus();
    Lay({"--no-controller", "--decoys", "2"});
    CliRun run = Run({"detect"}, record);
    EXPECT_EQ(run.status, ExitNoController);
    EXPECT_EQ(run.out, "no touch controller among them\n");
    EXPECT_EQ(nlohmann::json::parse(Run({"detect", "--json"}, record).out)["outcome"],
              "no-controller");
}

struct RecordCase {
    const char* name;
    std::string (*record)(const std::string& patchRecord);
    const char* reason; // its beginning
};

class CliNotDetected : public CliDetect, public ::testing::WithParamInterface<RecordCase> {};

// Any record but a patch's on this very controller leaves the controller to be patched: a panel
// swapped for one with the same firmware is patched too.
TEST_P(CliNotDetected, LeavesTheControllerToBePatched) {
    Lay({"--decoys", "2"});
    std::string record = GetParam().record(PatchRecord());

    CliRun text = Run({"detect"}, record);
    CliRun json = Run({"detect", "--json"}, record);

    EXPECT_EQ(text.status, ExitNotDetected);
    std::string head = "no patch is recorded for the controller present (1234:8888 at " +
                       bus.interfaces[2].devicePath + "): " + GetParam().reason;
    EXPECT_EQ(text.out.substr(0, head.size()), head);
    nlohmann::json result = nlohmann::json::parse(json.out);
    EXPECT_EQ(result["outcome"], "not-detected");
    EXPECT_EQ(text.out, std::string(head, 0, head.size() - std::strlen(GetParam().reason)) +
                            result["reason"].get<std::string>() + "\n");
    EXPECT_EQ(json.status, ExitNotDetected);
}

std::string EditedRecord(const std::string& record, const char* pointer, nlohmann::json value) {
    nlohmann::json edited = nlohmann::json::parse(record);
    edited[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return edited.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Records, CliNotDetected,
    ::testing::Values(
        RecordCase{"none", [](const std::string&) { return std::string(); }, "no record was given"},
        RecordCase{"blank", [](const std::string&) { return std::string(" \r\n"); },
                   "no record was given"},
        RecordCase{"not_json", [](const std::string& r) { return r.substr(0, r.size() / 2); },
                   "the record is not the JSON of touchpatch-cli patch"},
        RecordCase{"an_array", [](const std::string&) { return std::string("[1,2]"); },
                   "the record is not the JSON of touchpatch-cli patch"},
        RecordCase{"too_long", [](const std::string& r) { return r + std::string(64 * 1024, ' '); },
                   "the record is longer than any of touchpatch-cli's"},
        RecordCase{"patch_error",
                   [](const std::string& r) { return EditedRecord(r, "/outcome", "patch-error"); },
                   "the record's run ended with patch-error"},
        RecordCase{
            "check_only",
            [](const std::string& r) { return EditedRecord(r, "/outcome", "patch-applies"); },
            "the record's run ended with patch-applies"},
        RecordCase{"no_controller",
                   [](const std::string& r) { return EditedRecord(r, "/controller", nullptr); },
                   "the record names no controller"},
        RecordCase{
            "other_path",
            [](const std::string& r) { return EditedRecord(r, "/controller/path", "elsewhere"); },
            "the record names another controller "
            "({\"path\":\"elsewhere\",\"productId\":34952,\"serial\":null,\"vendorId\":4660})"},
        RecordCase{
            "other_serial",
            [](const std::string& r) { return EditedRecord(r, "/controller/serial", "TP-0009"); },
            "the record names another controller ({\"path\":"},
        RecordCase{
            "other_product",
            [](const std::string& r) { return EditedRecord(r, "/controller/productId", 0x1688); },
            "the record names another controller ({\"path\":"}),
    [](const ::testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

struct UsageCase {
    std::vector<std::string> words;
    const char* message;
};

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, IsRefusedWithStatusTwoBeforeAnythingIsTouched) {
    Lay({});
    CliRun run = Run(GetParam().words);
    EXPECT_EQ(run.status, ExitBadUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("touchpatch-cli: ") + GetParam().message + " (try --help)\n");
    EXPECT_EQ(bus.listsMade, 0);
    EXPECT_TRUE(bus.trace.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadUsage, CliUsage,
    ::testing::Values(UsageCase{{}, "no command given"},
                      UsageCase{{"bogus"}, "unknown command bogus"},
                      UsageCase{{"--bogus", "check"}, "unknown option --bogus"},
                      UsageCase{{"patch", "check"}, "unexpected argument check"},
                      UsageCase{{"check", "now"}, "unexpected argument now"},
                      UsageCase{{"patch", "--help", "-x"}, "unknown option -x"}));

// The one version number is the project's: the one that CMakeLists.txt declares, read here from
// the file itself; and the commit is a whole hash, so that a fleet can match what it runs against
// the source.
// A system that will not list its HID devices is no machine without a controller: every command
// says that the listing failed, with why, and sends nothing.
TEST_F(Cli, AListingThatFailsIsNoEmptyOne) {
    Lay({"--version", "1.0.7"});
    FailOn(sim::PlatformCall::GetClassDevs, -1, sim::Failure::FalseResult);
    for (const char* command : {"list", "check", "patch"}) {
        CliRun text = Run({command});
        EXPECT_EQ(text.status, ExitListingFailed) << command;
        EXPECT_EQ(text.out,
                  std::string(std::string(command) == "list" ? "  VID:PID    page  feature  path\n"
                                                             : "") +
                      "cannot list the HID devices: the system failed\n"
                      "nothing was sent\n")
            << command;
        CliRun json = Run({command, "--json"});
        nlohmann::json result = nlohmann::json::parse(json.out);
        EXPECT_EQ(result["outcome"], "listing-failed") << command;
        EXPECT_EQ(result["exitStatus"], ExitListingFailed) << command;
        EXPECT_EQ(result["listing"]["reason"], "the system failed") << command;
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Cli, VersionNamesTheProjectVersionAndTheCommit) {
    Lay({});
    std::ifstream lists(TOUCHPATCH_SOURCE_DIR "/CMakeLists.txt");
    std::string declaration((std::istreambuf_iterator<char>(lists)),
                            std::istreambuf_iterator<char>());
    std::smatch declared;
    ASSERT_TRUE(
        std::regex_search(declaration, declared,
                          std::regex(R"(project\(touchpatch VERSION ([0-9]+\.[0-9]+\.[0-9]+))")));
    EXPECT_EQ(ToolVersion, declared[1].str());
    EXPECT_TRUE(std::regex_match(ToolCommit, std::regex("[0-9a-f]{40}(-dirty)?|unknown")))
        << ToolCommit;

    CliRun text = Run({"--version"});
    CliRun json = Run({"--json", "--version"});

    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out,
              "touchpatch-cli " + std::string(ToolVersion) + "\ncommit " + ToolCommit + "\n");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        nlohmann::json({{"toolVersion", {{"version", ToolVersion}, {"commit", ToolCommit}}}}));
    EXPECT_EQ(Run({"--version", "check"}).status, ExitBadUsage);
    EXPECT_TRUE(bus.trace.empty());
}

// --help is made from the outcome table: every exit status with its meaning, and every outcome
// under the status that it ends with; no outcome ends with a status that --help does not tell.
TEST_F(Cli, HelpDocumentsEveryExitStatusAndOutcome) {
    Lay({});
    CliRun run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    std::map<int, std::string> blocks;
    for (const ExitStatusEntry& exit : ExitStatusTable) {
        std::string head = "\n  " + std::to_string(exit.status) + "  ";
        std::size_t at = run.out.find(head);
        ASSERT_NE(at, std::string::npos) << exit.status;
        std::size_t end = at + head.size();
        while ((end = run.out.find("\n  ", end)) != std::string::npos && run.out[end + 3] == ' ')
            ++end;
        blocks[exit.status] = run.out.substr(at, end - at);
        EXPECT_EQ(blocks[exit.status].substr(head.size(), 20), std::string(exit.meaning, 20));
    }
    for (int kind = 0; kind < OutcomeKindCount; ++kind) {
        const OutcomeEntry& entry = OutcomeOf(kind);
        ASSERT_EQ(blocks.count(entry.exitStatus), 1u) << entry.name;
        EXPECT_NE(blocks[entry.exitStatus].find(entry.name), std::string::npos) << entry.name;
    }
    EXPECT_TRUE(bus.trace.empty());
}

} // namespace
