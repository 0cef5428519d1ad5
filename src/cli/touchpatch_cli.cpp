/*
 * Turns the command line into one command, or into help or the program's version, and returns the
 * exit status that the outcome table gives for the result. check and patch run the procedure
 * through RunProcedureAlone, with Record as the exchange observer under --verbose and
 * FindControllerStep under --json. list, present and detect walk every HID interface with a
 * callback (ListInterface or LookForController) that opens each interface and closes it again.
 * Each command ends in a kind of outcome from OutcomeOf, and prints either text or one line of
 * JSON; detect also compares a JSON record read from `in` with the controller found now.
 */
#include "cli/touchpatch_cli.h"

#include "cli/tool_version.h"
#include "hidlink/controller_discovery.h"
#include "outcome/guarded_run.h"
#include "outcome/outcomes.h"
#include "outcome/transcript_text.h"
#include "patch/patch_procedure.h"
#include "platform/machine_lock.h"
#include "platform/win32.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace {

// The text ends at the heading for the exit statuses because PrintHelp prints each status and its
// outcomes right after it, taken from ExitStatusTable.
const char Usage[] =
    "usage: touchpatch-cli [--verbose] [--json] COMMAND\n"
    "       touchpatch-cli --version [--json]\n"
    "\n"
    "Finds the touch controller among the HID interfaces and talks to it over feature reports,\n"
    "as touchpatch does, printing what it finds instead of showing a message box.\n"
    "\n"
    "commands:\n"
    "  check     asks the controller its firmware version and tells whether the patch applies\n"
    "            to it; writes nothing. The controller cannot tell whether the parameters are\n"
    "            already stored: patching again is safe and takes about half a second\n"
    "  patch     the whole patch, as touchpatch runs it, with the outcome printed\n"
    "  list      every HID interface, with VID:PID, usage page, feature report length and\n"
    "            path; marks the one the patch would use; opens each with access 0 and\n"
    "            sends nothing\n"
    "  present   prints the name of the outcome that list would end with, alone\n"
    "            (controller-present when a supported controller is on this machine), for a\n"
    "            deployment system's requirement rule; sends nothing\n"
    "  detect    reads the record of a patch from standard input (what patch --json printed)\n"
    "            and tells whether it names the controller present now (detected) and says\n"
    "            that it was patched or needs no patch, for a deployment system's detection\n"
    "            rule; sends nothing\n"
    "\n"
    "options:\n"
    "  --verbose print every command written and reply read, with its time, as it happens\n"
    "  --json    print one JSON object: command, outcome, version, failed stage, exit status,\n"
    "            this program's version, the controller (VID, PID and the platform's path\n"
    "            for it, which holds its serial where it has one), and with --verbose the\n"
    "            frames\n"
    "  --version this program's version and the commit it was built from\n"
    "  --help    this text\n"
    "\n"
    "exit status, and the outcome that --json names (a deployment tool's success code: 0):\n";

// NoCommand stands both for no command word yet and for a word that names no command.
enum Command { NoCommand, CheckCommand, PatchCommand, ListCommand, PresentCommand, DetectCommand };

struct CommandLine {
    Command command = NoCommand;
    bool verbose = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Returns "" or what is wrong with the command line.
std::string ParseCommandLine(int count, const char* const* arguments, CommandLine& line) {
    // Options are tested before commands, so a word starting with '-' can never be a command. Once
    // a command is set, any further plain word is "unexpected argument": "check patch" fails on
    // patch, and "check foo" fails on foo. Repeated options are accepted.
    for (int i = 0; i < count; ++i) {
        std::string word = arguments[i];
        Command command = word == "check"     ? CheckCommand
                          : word == "patch"   ? PatchCommand
                          : word == "list"    ? ListCommand
                          : word == "present" ? PresentCommand
                          : word == "detect"  ? DetectCommand
                                              : NoCommand;
        if (word == "--verbose" || word == "-v")
            line.verbose = true;
        else if (word == "--json")
            line.json = true;
        else if (word == "--help" || word == "-h")
            line.help = true;
        else if (word == "--version")
            line.version = true;
        else if (!word.empty() && word[0] == '-')
            return "unknown option " + word;
        else if (line.command != NoCommand)
            return "unexpected argument " + word;
        else if (command == NoCommand)
            return "unknown command " + word;
        else
            line.command = command;
    }
    // --help or --version on its own needs no command. --help with a command passes the parse, and
    // RunTouchpatchCli then prints help and ignores the command.
    if (line.command == NoCommand && !line.help && !line.version)
        return "no command given";
    // --version is refused next to a command, while --help with --version passes and help wins.
    if (line.command != NoCommand && line.version)
        return "--version takes no command";
    return {};
}

std::string Hex(const unsigned char* bytes, int count) {
    char text[HexTextCapacity];
    FormatHex(text, bytes, count, "");
    return text;
}

// What the exchanges print as they happen, and keep for JSON.
struct Transcript {
    // RunProcedure makes live and keep exclusive, so lines printed as they happen never mix with a
    // JSON object.
    std::FILE* out;
    bool live;
    bool keep;
    nlohmann::json frames = nlohmann::json::array();
};

// Reached through the TimedTranscript that ObserveExchanges wraps, with `context` pointing at a
// Transcript.
void Record(void* context, DWORD elapsedMs, const char* direction, const unsigned char* bytes,
            int count, int ok) {
    Transcript& transcript = *static_cast<Transcript*>(context);
    if (transcript.live) {
        char line[TranscriptLineCapacity];
        FormatExchangeLine(line, elapsedMs, direction, bytes, count, ok);
        std::fprintf(transcript.out, "%s\n", line);
        // Flushed after every line so that each exchange shows as it happens even when the output
        // is a pipe or a file.
        std::fflush(transcript.out);
    }
    if (transcript.keep) {
        transcript.frames.push_back({{"timeMs", elapsedMs},
                                     {"direction", direction},
                                     {"bytes", Hex(bytes, count)},
                                     {"ok", ok != 0}});
    }
}

std::string StageName(int stage) {
    char name[8];
    FormatStageName(name, stage);
    return name;
}

void PrintOutcome(std::FILE* out, const PatchOutcome& outcome) {
    char text[OutcomeTextCapacity];
    FormatOutcome(text, outcome);
    std::fputs(text, out);
}

// Four errors get words; any other code prints as "error " followed by its decimal value.
std::string Reason(DWORD error) {
    if (error == ERROR_ACCESS_DENIED)
        return "permission denied";
    if (error == ERROR_FILE_NOT_FOUND)
        return "not found";
    if (error == ERROR_NOT_SUPPORTED)
        return "not supported here";
    if (error == ERROR_GEN_FAILURE)
        return "the system failed";
    return "error " + std::to_string(error);
}

// A controller that is there but may not be opened, as check, patch and list tell it.
void PrintInaccessible(std::FILE* out, const InaccessibleController& inaccessible) {
    // The headline and detail come from the outcome table, so this wording matches the one for the
    // same outcome elsewhere.
    const OutcomeEntry& entry = OutcomeOf(OutcomeControllerNotAccessible);
    std::fprintf(out, "%s at %s: %s (%s)\n", entry.headline, inaccessible.path,
                 Reason(inaccessible.error).c_str(), entry.detail);
}

void PrintListingFailed(std::FILE* out, DWORD error) {
    const OutcomeEntry& entry = OutcomeOf(OutcomeListingFailed);
    std::fprintf(out, "%s: %s\n%s\n", entry.headline, Reason(error).c_str(), entry.detail);
}

nlohmann::json InaccessibleJson(const InaccessibleController& inaccessible) {
    return {{"path", inaccessible.path}, {"reason", Reason(inaccessible.error)}};
}

// The controller as discovery picks it, found again for what --json, present and detect tell of
// it: the first supported controller's collection that opens. Where the listing tells identifiers
// and usage pages (hidapi, the browser) nothing else is opened, as discovery opens nothing else.
struct FoundController {
    // Set once, by the first interface that opens and passes IsTouchControllerInterface; every
    // later interface is skipped.
    bool found = false;
    USHORT vendorId = 0;
    USHORT productId = 0;
    std::string path;
    std::string serial;               // "" where the platform tells none
    InaccessibleController refused{}; // one that is there but would not open, path "" if none
    DWORD listingError = 0;           // why no list could be had
};

HANDLE LookForController(void* context, HidInterfaceList* list, HidInterface* hidInterface) {
    FoundController& search = *static_cast<FoundController*>(context);
    // When the listing already gave both identifiers and a description, an interface that is not
    // the controller is turned down without being opened; otherwise it has to be opened before it
    // can be judged.
    bool known = hidInterface->identified && hidInterface->described;
    if (search.found || (known && !IsTouchControllerInterface(hidInterface)))
        return INVALID_HANDLE_VALUE;
    HANDLE device = OpenHidInterface(list, hidInterface);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // Only an interface that the listing did not describe is described from the open device. The
    // handle is then closed before the test, which reads only the fields kept in hidInterface.
    if (!hidInterface->described)
        DescribeHidInterface(device, hidInterface);
    CloseHandle(device);
    if (IsTouchControllerInterface(hidInterface)) {
        search.found = true;
        search.vendorId = hidInterface->vendorId;
        search.productId = hidInterface->productId;
        search.path = hidInterface->path;
        // A null serial becomes "", which ControllerJson turns into JSON null.
        search.serial = hidInterface->serial ? hidInterface->serial : "";
    }
    // Returns INVALID_HANDLE_VALUE on every path, and no opened device outlives this call.
    return INVALID_HANDLE_VALUE;
}

// Walks the interfaces for the controller, and where none opens, for one that was refused: the
// outcome that list would end with.
int FindController(FoundController& search) {
    if (!WalkEveryHidInterface(LookForController, &search)) {
        // GetLastError is read straight after the walk, before any other call can replace it.
        search.listingError = GetLastError();
        return OutcomeListingFailed;
    }
    if (search.found)
        return OutcomeControllerPresent;
    // A positive result means a controller was refused and its path is in search.refused. A
    // negative one means that search failed, with its error in search.refused.error. Zero means no
    // controller is listed at all.
    int refused = FindInaccessibleController(&search.refused);
    search.listingError = refused < 0 ? search.refused.error : 0;
    return refused > 0   ? OutcomeControllerNotAccessible
           : refused < 0 ? OutcomeListingFailed
                         : OutcomeNoControllerListed;
}

// For the run's step under the lock.
void FindControllerStep(void* context) {
    // The outcome kind is dropped here; what the JSON needs stays in the FoundController.
    FindController(*static_cast<FoundController*>(context));
}

// What identifies the controller: its identifiers, the platform's path for it, and its serial
// number where the platform tells it apart. Windows' path holds the device's instance, made from
// its serial number where it has one (else from its port); Linux's is the hidraw node, which a
// panel swapped on the same port takes over, so there the serial number tells them apart.
nlohmann::json ControllerJson(const FoundController& search) {
    // With no controller found the JSON holds "controller": null, and RecordMismatch then compares
    // against null items.
    if (!search.found)
        return nullptr;
    nlohmann::json serial = nullptr;
    if (!search.serial.empty())
        serial = search.serial;
    return {{"vendorId", search.vendorId},
            {"productId", search.productId},
            {"path", search.path},
            {"serial", serial}};
}

// For example, vendor 0x1234 and product 0x8888 at path P give "1234:8888 at P", and with serial
// S1 they give "1234:8888 at P, serial S1". Nine characters and a NUL fit in the 16-byte buffer.
std::string ControllerText(const FoundController& search) {
    char identifiers[16];
    std::snprintf(identifiers, sizeof identifiers, "%04X:%04X", search.vendorId, search.productId);
    std::string text = std::string(identifiers) + " at " + search.path;
    return search.serial.empty() ? text : text + ", serial " + search.serial;
}

// One line; bytes that are no UTF-8 become U+FFFD ("versionBytes" keeps a version's exactly).
void PrintJson(std::FILE* out, const nlohmann::json& result) {
    // Compact output, with non-ASCII escaped, and invalid UTF-8 replaced rather than raising an
    // exception.
    std::fprintf(out, "%s\n",
                 result.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
}

nlohmann::json ToolVersionJson() {
    return {{"version", ToolVersion}, {"commit", ToolCommit}};
}

int PrintToolVersion(const CommandLine& line, std::FILE* out) {
    if (line.json)
        std::fprintf(out, "%s\n",
                     nlohmann::json({{"toolVersion", ToolVersionJson()}}).dump().c_str());
    else
        std::fprintf(out, "touchpatch-cli %s\ncommit %s\n", ToolVersion, ToolCommit);
    // Printing the version counts as success.
    return ExitPatchedOrNotNeeded;
}

int RunProcedure(const CommandLine& line, std::FILE* out) {
    // --verbose alone prints lines as they happen, --verbose with --json keeps frames for the
    // object, and without --verbose neither happens.
    Transcript transcript{out, line.verbose && !line.json, line.verbose && line.json};
    // The frames' times count from this tick.
    TimedTranscript timed = {GetTickCount(), Record, &transcript};
    ExchangeObserver observer = ObserveExchanges(&timed);
    PatchOutcome outcome;
    InaccessibleController inaccessible;
    MachineLockProblem lockProblem;
    // The controller that JSON names is looked for in the same hold of the lock as the run.
    FoundController controller;
    StepUnderLock lookAgain = {FindControllerStep, &controller};
    // check runs the version query alone, and patch runs the whole procedure. The observer is
    // passed only under --verbose, and without --json the controller search is skipped and
    // `controller` stays not found.
    RunProcedureAlone(line.command == CheckCommand ? QueryVersionOnly : PatchWhenNeeded,
                      MachineLockWaitMs(), line.verbose ? &observer : nullptr, &outcome,
                      &lockProblem, line.json ? &lookAgain : nullptr);
    // Besides the kind, LookForInaccessibleController fills `inaccessible`, whose error field also
    // gives the reason printed for a listing failure.
    int kind = LookForInaccessibleController(&outcome, &inaccessible);
    const OutcomeEntry& entry = OutcomeOf(kind);
    if (!line.json) {
        if (kind == OutcomeControllerNotAccessible)
            PrintInaccessible(out, inaccessible);
        else if (kind == OutcomeListingFailed)
            PrintListingFailed(out, inaccessible.error);
        else if (kind == OutcomeLockUnavailable)
            std::fprintf(out, "%s: %s: %s\n%s\n", entry.headline, lockProblem.name,
                         lockProblem.reason, entry.detail);
        else
            PrintOutcome(out, outcome);
        return entry.exitStatus;
    }
    // The version is counted up to its first zero byte, so versionBytes holds every byte before
    // it, and "" when there is no version.
    const auto* version = reinterpret_cast<const unsigned char*>(outcome.version);
    int versionLength = static_cast<int>(std::strlen(outcome.version));
    nlohmann::json result = {
        {"command", line.command == CheckCommand ? "check" : "patch"},
        {"outcome", entry.name},
        {"controller", ControllerJson(controller)},
        {"version", entry.namesVersion ? nlohmann::json(outcome.version) : nlohmann::json(nullptr)},
        // The text comes from the device and may hold any byte: its bytes, exactly.
        {"versionBytes", Hex(version, versionLength)},
        {"failedStage", kind == OutcomePatchError ? nlohmann::json(StageName(outcome.failedStage))
                                                  : nlohmann::json(nullptr)},
        {"exitStatus", entry.exitStatus},
        {"toolVersion", ToolVersionJson()}};
    if (kind == OutcomeControllerNotAccessible)
        result["inaccessible"] = InaccessibleJson(inaccessible);
    if (kind == OutcomeListingFailed)
        result["listing"] = {{"reason", Reason(inaccessible.error)}};
    if (kind == OutcomeLockUnavailable)
        result["lock"] = {{"name", lockProblem.name}, {"reason", lockProblem.reason}};
    // frames is filled only when transcript.keep was true, which is exactly --verbose together
    // with --json.
    if (line.verbose)
        result["frames"] = transcript.frames;
    PrintJson(out, result);
    return entry.exitStatus;
}

// controllerFound turns true once and stays true, so only one line is marked. refused keeps the
// first interface that passes the test and would not open.
struct Listing {
    std::FILE* out;
    bool json;
    bool controllerFound;
    InaccessibleController refused; // the first controller that would not open, path "" if none
    nlohmann::json interfaces = nlohmann::json::array();
};

HANDLE ListInterface(void* context, HidInterfaceList* list, HidInterface* hidInterface) {
    Listing& listing = *static_cast<Listing*>(context);
    // Unlike LookForController, this opens every interface, including ones already known not to be
    // the controller.
    HANDLE device = OpenHidInterface(list, hidInterface);
    bool opened = device != INVALID_HANDLE_VALUE;
    // The error is read right after the open, before describing or closing can change it.
    DWORD error = opened ? 0 : GetLastError();
    std::string reason = opened ? std::string() : Reason(error);
    if (opened && !hidInterface->described)
        DescribeHidInterface(device, hidInterface);
    if (opened)
        CloseHandle(device);
    bool identified = hidInterface->identified != 0;
    bool described = hidInterface->described != 0;
    // The first that discovery would keep: the patch's own test, in the same order.
    bool controller =
        !listing.controllerFound && opened && IsTouchControllerInterface(hidInterface);
    listing.controllerFound = listing.controllerFound || controller;
    // One that the listing shows to be the controller but that may not be opened, as check says.
    if (!opened && listing.refused.path[0] == '\0' && IsRefusedOpen(error) &&
        IsTouchControllerInterface(hidInterface)) {
        listing.refused.error = error;
        // refused starts zeroed in RunList, so copying at most one byte less than the capacity
        // always leaves a terminating zero.
        std::strncpy(listing.refused.path, hidInterface->path, InaccessiblePathCapacity - 1);
    }

    // "?" placeholders stay where the platform gave no identifiers or description.
    char identifiers[16] = "????:????";
    char page[8] = "????";
    char length[8] = "?";
    if (identified)
        std::snprintf(identifiers, sizeof identifiers, "%04X:%04X", hidInterface->vendorId,
                      hidInterface->productId);
    if (described) {
        std::snprintf(page, sizeof page, "%04X", hidInterface->usagePage);
        // 0 where the platform does not tell the length (hidapi on Linux).
        if (hidInterface->featureReportLength)
            std::snprintf(length, sizeof length, "%u", hidInterface->featureReportLength);
        else
            std::snprintf(length, sizeof length, "-");
    }
    if (listing.json) {
        listing.interfaces.push_back(
            {{"vendorId", identified ? nlohmann::json(hidInterface->vendorId) : nlohmann::json()},
             {"productId", identified ? nlohmann::json(hidInterface->productId) : nlohmann::json()},
             {"usagePage", described ? nlohmann::json(hidInterface->usagePage) : nlohmann::json()},
             {"featureReportLength",
              described ? nlohmann::json(hidInterface->featureReportLength) : nlohmann::json()},
             {"path", hidInterface->path},
             {"opened", opened},
             {"openError", opened ? nlohmann::json() : nlohmann::json(reason)},
             {"controller", controller}});
    } else {
        // Each line shows a star for the controller, then VID:PID, page, feature report length and
        // path, with "  (cannot open: reason)" after the path when the open failed.
        std::fprintf(listing.out, "%c %-9s  %-4s  %-7s  %s%s%s%s\n", controller ? '*' : ' ',
                     identifiers, page, length, hidInterface->path,
                     opened ? "" : "  (cannot open: ", reason.c_str(), opened ? "" : ")");
    }
    return INVALID_HANDLE_VALUE;
}

int RunList(const CommandLine& line, std::FILE* out) {
    Listing listing{out, line.json, false, {}};
    if (!line.json)
        std::fprintf(out, "  VID:PID    page  feature  path\n");
    int listed = WalkEveryHidInterface(ListInterface, &listing);
    // A zero from the walk means the listing failed, and its error is read at once.
    DWORD listingError = listed ? 0 : GetLastError();
    // The precedence is: listing failure first, then a controller that opened, then a refused one.
    // So a refused controller is reported only when no collection opened as the controller.
    int kind = !listed                        ? OutcomeListingFailed
               : listing.controllerFound      ? OutcomeControllerPresent
               : listing.refused.path[0] != 0 ? OutcomeControllerNotAccessible
                                              : OutcomeNoControllerListed;
    const OutcomeEntry& entry = OutcomeOf(kind);
    if (line.json) {
        nlohmann::json result = {{"command", "list"},
                                 {"outcome", entry.name},
                                 {"interfaces", listing.interfaces},
                                 {"exitStatus", entry.exitStatus},
                                 {"toolVersion", ToolVersionJson()}};
        if (kind == OutcomeControllerNotAccessible)
            result["inaccessible"] = InaccessibleJson(listing.refused);
        if (kind == OutcomeListingFailed)
            result["listing"] = {{"reason", Reason(listingError)}};
        PrintJson(out, result);
    } else if (kind == OutcomeControllerNotAccessible) {
        PrintInaccessible(out, listing.refused);
    } else if (kind == OutcomeListingFailed) {
        PrintListingFailed(out, listingError);
    } else {
        // The mark that the listing put on the controller's line, explained.
        std::fprintf(out, "%s%s\n", listing.controllerFound ? "* " : "", entry.headline);
    }
    return entry.exitStatus;
}

// The JSON of a command that looks for the controller and sends nothing: its outcome, the
// controller, and what stood in the way of finding it.
nlohmann::json LookJson(const char* command, const OutcomeEntry& entry,
                        const FoundController& controller) {
    // inaccessible and listing are added only for their own outcomes, taken from the fields that
    // FindController filled.
    nlohmann::json result = {{"command", command},
                             {"outcome", entry.name},
                             {"controller", ControllerJson(controller)},
                             {"exitStatus", entry.exitStatus},
                             {"toolVersion", ToolVersionJson()}};
    if (entry.kind == OutcomeControllerNotAccessible)
        result["inaccessible"] = InaccessibleJson(controller.refused);
    if (entry.kind == OutcomeListingFailed)
        result["listing"] = {{"reason", Reason(controller.listingError)}};
    return result;
}

// The outcome that list would end with, told by its name alone, for a requirement rule that
// compares what a script prints.
int RunPresent(const CommandLine& line, std::FILE* out) {
    FoundController controller;
    // Only looks: nothing here takes the machine lock, and no procedure runs.
    const OutcomeEntry& entry = OutcomeOf(FindController(controller));
    if (line.json)
        PrintJson(out, LookJson("present", entry, controller));
    else
        std::fprintf(out, "%s\n", entry.name);
    return entry.exitStatus;
}

// A record of a patch: what patch --json printed, read whole. Longer ones are none of ours.
const std::size_t RecordCapacity = 64 * 1024;

std::string ReadRecord(std::FILE* in, bool& tooLong) {
    std::string text;
    char chunk[4096];
    tooLong = false;
    // A null `in` skips the loop, and an empty record is then reported as "no record was given".
    for (std::size_t got; in && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        // A record of exactly RecordCapacity bytes (65,536) is kept. One byte more sets tooLong
        // and drops everything read so far.
        if (text.size() + got > RecordCapacity) {
            tooLong = true;
            return {};
        }
        text.append(chunk, got);
    }
    return text;
}

// Why the record does not show the controller present as patched, or "" when it does.
std::string RecordMismatch(const std::string& text, bool tooLong, const nlohmann::json& present) {
    if (tooLong)
        return "the record is longer than any of touchpatch-cli's";
    // A record of only spaces, tabs and line breaks counts as no record.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return "no record was given";
    // With exceptions off, bad JSON yields a discarded value, which fails is_object and so gives
    // the "not the JSON" reason.
    nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object() || !record.contains("outcome") || !record["outcome"].is_string())
        return "the record is not the JSON of touchpatch-cli patch";
    std::string outcome = record["outcome"];
    // Only a record whose run ended patched or needing no patch can name the controller as
    // detected.
    if (outcome != OutcomeOf(OutcomePatched).name &&
        outcome != OutcomeOf(OutcomeNoPatchNeeded).name)
        return "the record's run ended with " + outcome;
    // A missing controller field and a JSON null both give "names no controller".
    const nlohmann::json& recorded = record.contains("controller") ? record["controller"] : nullptr;
    if (!recorded.is_object())
        return "the record names no controller";
    // Every field of the controller present now (vendorId, productId, path and serial) must be in
    // the record with an equal value, while extra fields in the record are ignored. For example, a
    // recorded serial "A" against a present null is a mismatch.
    for (const auto& item : present.items()) {
        auto field = recorded.find(item.key());
        if (field == recorded.end() || *field != item.value())
            return "the record names another controller (" +
                   recorded.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
    }
    return {};
}

// Whether the record of a patch on standard input names the controller present now, for a
// detection rule: the controller cannot tell whether its parameters are stored.
int RunDetect(const CommandLine& line, std::FILE* in, std::FILE* out) {
    bool tooLong = false;
    // The record is read whole before looking for the controller, even when the look will find
    // none.
    std::string record = ReadRecord(in, tooLong);
    FoundController controller;
    int kind = FindController(controller);
    std::string mismatch;
    // The record is compared only when a controller is present. Otherwise FindController's kind
    // (not accessible, listing failed or none listed) is the outcome.
    if (kind == OutcomeControllerPresent) {
        mismatch = RecordMismatch(record, tooLong, ControllerJson(controller));
        kind = mismatch.empty() ? OutcomeDetected : OutcomeNotDetected;
    }
    const OutcomeEntry& entry = OutcomeOf(kind);
    if (!line.json) {
        if (kind == OutcomeControllerNotAccessible)
            PrintInaccessible(out, controller.refused);
        else if (kind == OutcomeListingFailed)
            PrintListingFailed(out, controller.listingError);
        else if (kind == OutcomeDetected)
            std::fprintf(out, "%s: %s\n", entry.headline, ControllerText(controller).c_str());
        else if (kind == OutcomeNotDetected)
            std::fprintf(out, "%s (%s): %s\n", entry.headline, ControllerText(controller).c_str(),
                         mismatch.c_str());
        else
            std::fprintf(out, "%s\n", entry.headline);
        return entry.exitStatus;
    }
    nlohmann::json result = LookJson("detect", entry, controller);
    if (kind == OutcomeNotDetected)
        result["reason"] = mismatch;
    PrintJson(out, result);
    return entry.exitStatus;
}

// Prints `text` in lines of at most HelpWidth, the first behind `first` and the others behind
// `indent`.
void PrintWrapped(std::FILE* out, const std::string& first, const std::string& indent,
                  const std::string& text) {
    const std::size_t HelpWidth = 92;
    std::string line = first;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A line breaks only when it holds more than the indent. So the first word always stays
        // behind `first`, and a word longer than HelpWidth takes a line of its own instead of
        // looping.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > HelpWidth) {
            std::fprintf(out, "%s\n", line.c_str());
            line = indent;
        }
        // No space is added right after the indent, or after a line that already ends in a space.
        line += (line.size() > indent.size() && line.back() != ' ' ? " " : "") + word;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

// The usage, and each exit status with the outcomes that end with it, from the outcome table.
void PrintHelp(std::FILE* out) {
    std::fputs(Usage, out);
    // For each exit status, the outcomes that end with it are listed: the procedure's, which have
    // no command, first, then list's and detect's in parentheses, as in "a, b (list: c)".
    for (const ExitStatusEntry& exit : ExitStatusTable) {
        PrintWrapped(out, "  " + std::to_string(exit.status) + "  ", "     ", exit.meaning);
        // The procedure's outcomes, then each command's own: "(list: ...)", "(detect: ...)".
        std::string runs;
        for (const char* command : {static_cast<const char*>(nullptr), "list", "detect"}) {
            std::string names;
            for (int kind = 0; kind < OutcomeKindCount; ++kind) {
                const OutcomeEntry& entry = OutcomeOf(kind);
                // The first pass (nullptr) takes entries with no command; the later passes take
                // entries whose command string equals the one named.
                bool ours = command ? entry.command && std::strcmp(entry.command, command) == 0
                                    : entry.command == nullptr;
                if (ours && entry.exitStatus == exit.status)
                    names += (names.empty() ? "" : ", ") + std::string(entry.name);
            }
            if (!names.empty() && command)
                names = std::string("(") + command + ": " + names + ")";
            if (!names.empty())
                runs += (runs.empty() ? "" : " ") + names;
        }
        if (!runs.empty())
            PrintWrapped(out, "     ", "     ", runs);
    }
}

} // namespace

int RunTouchpatchCli(int count, const char* const* arguments, std::FILE* in, std::FILE* out,
                     std::FILE* err) {
    CommandLine line;
    std::string error = ParseCommandLine(count, arguments, line);
    // Help is printed only when the whole command line parsed; with an error, the error is printed
    // instead, even if --help was given.
    if (line.help && error.empty()) {
        PrintHelp(out);
        return ExitPatchedOrNotNeeded;
    }
    if (!error.empty()) {
        // Usage errors go to `err` and end with ExitBadUsage, never with one of the outcome
        // table's statuses.
        std::fprintf(err, "touchpatch-cli: %s (try --help)\n", error.c_str());
        return ExitBadUsage;
    }
    if (line.version)
        return PrintToolVersion(line, out);
    if (line.command == ListCommand)
        return RunList(line, out);
    if (line.command == PresentCommand)
        return RunPresent(line, out);
    if (line.command == DetectCommand)
        return RunDetect(line, in, out);
    // Only check and patch are left here, and RunProcedure tells them apart by line.command.
    return RunProcedure(line, out);
}
