/*
 * Runs a scenario's simulated bus as real HID devices that the kernel binds, through a
 * FaceTransport that creates, serves and removes them. RunFace drives the whole run. StartScenario
 * parses the face's options and the bus layout and builds the bus, WaitUntilGone waits out earlier
 * devices with the same serials, the transport creates the devices, and WaitUntilReady serves the
 * kernel until each device has a hidraw node. A loop then serves feature report requests through
 * AnswerGetFeature and AnswerSetFeature until SIGINT or SIGTERM, and SIGHUP swaps in a new
 * scenario on the same devices. The signal handlers share state with the loops only through two
 * flags, and EndScenario closes each scenario's trace with its verdict.
 */
#include "sim/kernel/kernel_face.h"

#include "sim/bus_checks.h"
#include "sim/bus_layout.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

const char FaceUsage[] =
    "  --combined-digitizer    the controller's device holds a touch screen collection and then\n"
    "                          its vendor collection, in one interface\n"
    "  --split-digitizer       the same two as two interfaces of one USB device (USB only)\n"
    "  --read-errors           every feature report read is answered with an error (over USB:\n"
    "                          a STALL)\n"
    "  --stall                 no feature report request is ever answered\n"
    "  --stall-bind            SET_IDLE and the first request of each report descriptor are\n"
    "                          answered with a STALL, as some devices do (USB only)\n"
    "  --trace FILE            every report each device received and returned, with times\n"
    "  --ready FILE            written once every device has its hidraw node: one line per\n"
    "                          device: its serial, hidraw node, trace path, and \"controller\"\n"
    "                          on the controller's\n"
    "  --next FILE             on SIGHUP: ends the trace (\"end clean\" or what is wrong), reads\n"
    "                          new options from FILE, which must lay out the same devices, and\n"
    "                          goes on with a fresh controller model, trace and ready file\n";

// Report 1 is the only feature report the descriptors declare; AnswerGetFeature answers any other
// ID with an error.
const std::uint8_t FeatureReportId = 1;
const std::uint8_t DigitizerInputReportId = 2;

// Set only by the signal handlers and read by the serving loops; sig_atomic_t keeps the write from
// a handler well defined.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t nextRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

void RequestNext(int) {
    nextRequested = 1;
}

// A top-level collection of the given usage with feature report 1: twelve vendor-defined bytes,
// so that the report ID and the data make the 13 bytes of the controller's feature report. Every
// device has it, decoys too, so that a report sent to the wrong device would reach it and show.
std::vector<std::uint8_t> CollectionWithFeatureReport(std::uint16_t usagePage, std::uint8_t usage) {
    // 0x06 is a two-byte Usage Page item, so the page follows low byte first: page 0xFF00 gives
    // 0x00, 0xFF.
    return {0x06,
            static_cast<std::uint8_t>(usagePage & 0xFF),
            static_cast<std::uint8_t>(usagePage >> 8), // Usage Page
            0x09,
            usage,
            0xA1,
            0x01, // Usage, Collection (Application)
            0x85,
            FeatureReportId, // Report ID
            0x06,
            0x00,
            0xFF,
            0x09,
            0x01, // Usage Page 0xFF00, Usage 1
            0x15,
            0x00,
            0x26,
            0xFF,
            0x00, // Logical 0..255
            0x75,
            0x08,
            0x95,
            0x0C, // 12 bytes of 8 bits
            0xB1,
            0x02, // Feature (Data, Variable, Absolute)
            0xC0};
}

// A touch screen's top-level collection: one contact with tip switch, X and Y, in input report 2.
std::vector<std::uint8_t> DigitizerCollection() {
    // Tip switch plus 7 bits of padding fill one byte, and X and Y are 16 bits each with logical
    // maximum 0x0FFF, so input report 2 is the ID plus 5 bytes.
    return {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x85, DigitizerInputReportId, // Touch Screen
            0x09, 0x22, 0xA1, 0x02,                                           // Finger
            0x09, 0x42, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
            0x95, 0x01, 0x81, 0x02, // Tip Switch
            0x75, 0x07, 0x81, 0x03, // padding
            0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x26, 0xFF,
            0x0F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, // X, Y
            0xC0, 0xC0};
}

std::uint8_t UsageFor(std::uint16_t usagePage) {
    switch (usagePage) {
    case 0x0001:
        return 0x02; // Mouse
    case 0x000D:
        return 0x04; // Touch Screen
    // Any other page, 0xFF00 included, gets usage 1.
    default:
        return 0x01;
    }
}

// Splits the face's own options from the bus layout's. Returns "" or what is wrong.
std::string ParseFaceOptions(const std::vector<std::string>& words, FaceOptions& options,
                             std::vector<std::string>& layoutWords) {
    // Face options may appear anywhere among the layout's; every other word, "--help" included, is
    // passed on in order to ParseBusLayout.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--combined-digitizer")
            options.combinedDigitizer = true;
        else if (word == "--split-digitizer")
            options.splitDigitizer = true;
        else if (word == "--read-errors")
            options.readErrors = true;
        else if (word == "--stall")
            options.stall = true;
        else if (word == "--stall-bind")
            options.stallBind = true;
        else if (word == "--trace" || word == "--ready" || word == "--next") {
            if (i + 1 >= words.size())
                return word + " needs a value";
            std::string& value = word == "--trace"   ? options.tracePath
                                 : word == "--ready" ? options.readyPath
                                                     : options.nextPath;
            // The value is the next word as it stands, even one starting with "--", and a repeated
            // option keeps the last value.
            value = words[++i];
        } else
            layoutWords.push_back(word);
    }
    if (options.combinedDigitizer && options.splitDigitizer)
        return "--combined-digitizer and --split-digitizer exclude each other";
    return {};
}

// Ends the scenario's trace with whether a report went to a decoy or to a collection that is not
// the controller's: the programs' handles and lists are the kernel's and Wine's, which the lab
// checks in its own ways. Returns "" or what is wrong.
std::string EndScenario(FaceScenario& scenario) {
    // misdirected is appended as it stands to the decoy check's result, and the two together form
    // the verdict.
    std::string broken = CheckNoReportToDecoy(scenario.bus) + scenario.misdirected;
    if (scenario.trace) {
        std::fprintf(scenario.trace, "%llu end %s\n",
                     static_cast<unsigned long long>(scenario.bus.NowMs()),
                     broken.empty() ? "clean" : broken.c_str());
        // The trace is closed and nulled, so a second call writes no second end line but still
        // returns the verdict.
        std::fclose(scenario.trace);
        scenario.trace = nullptr;
    }
    return broken;
}

// Whether two scenarios lay out the same devices, so that one can follow the other on them.
bool SameDevices(const FaceScenario& a, const FaceScenario& b) {
    // Only the count, the digitizer layout, and each interface's identifiers, usage page and
    // controller presence are compared. Behaviour options may differ, so a next scenario can
    // change how the controller answers.
    if (a.bus.interfaces.size() != b.bus.interfaces.size() ||
        a.options.combinedDigitizer != b.options.combinedDigitizer ||
        a.options.splitDigitizer != b.options.splitDigitizer)
        return false;
    for (std::size_t i = 0; i < a.bus.interfaces.size(); ++i) {
        const SimulatedInterface& x = a.bus.interfaces[i];
        const SimulatedInterface& y = b.bus.interfaces[i];
        if (x.vendorId != y.vendorId || x.productId != y.productId || x.usagePage != y.usagePage ||
            !x.controller != !y.controller)
            return false;
    }
    return true;
}

void WriteReady(const FaceScenario& scenario, const std::vector<std::string>& nodes) {
    const std::string& path = scenario.options.readyPath;
    if (path.empty())
        return;
    // Written under a ".part" name and renamed into place, so whoever waits for the file never
    // reads it half written.
    std::ofstream ready(path + ".part");
    // One line per device, in interface order: serial, hidraw node, the device path StartScenario
    // made, and " controller" on a controller's interface.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        ready << SerialOf(i) << " " << nodes[i] << " " << scenario.bus.interfaces[i].devicePath
              << (scenario.bus.interfaces[i].controller ? " controller" : "") << "\n";
    ready.close();
    std::rename((path + ".part").c_str(), path.c_str());
}

std::vector<std::string> ReadWords(const std::string& path) {
    std::ifstream file(path);
    // A missing file reads as no words, and so as the default layout.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return SplitWords(text);
}

// One round: waits up to `ms` for the kernel and serves what it sent.
void ServeRound(FaceTransport& transport, FaceScenario& scenario, int ms) {
    std::vector<pollfd> polls;
    // One pollfd per interface, in index order, so polls[i] is interface i. Because poll ignores a
    // negative fd, a removed device never fires.
    for (std::size_t i = 0; i < scenario.bus.interfaces.size(); ++i)
        polls.push_back({transport.FdOf(i), POLLIN, 0});
    // A timeout or a failed poll serves nothing this round.
    if (poll(polls.data(), polls.size(), ms) <= 0)
        return;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        // Hang-ups and errors go to Serve too, so the transport sees a device go away.
        if (polls[i].revents & (POLLIN | POLLHUP | POLLERR))
            transport.Serve(scenario, i);
    }
}

bool AnyGone(const FaceTransport& transport, const FaceScenario& scenario) {
    for (std::size_t i = 0; i < scenario.bus.interfaces.size(); ++i) {
        // A negative fd from the transport means that device is gone.
        if (transport.FdOf(i) < 0)
            return true;
    }
    return false;
}

// Whether a HID device with HID_UNIQ `serial` is bound (with `input` >= 0, on that USB interface);
// `node` gets its hidraw node, "" while it has none.
bool FindHidDevice(const std::string& serial, int input, std::string* node) {
    bool found = false;
    node->clear();
    // Without the sysfs HID bus directory, the device counts as not found.
    DIR* devices = opendir("/sys/bus/hid/devices");
    if (!devices)
        return false;
    // Used only when input >= 0: for serial touchpatch-001 and input 1, HID_PHYS must end in
    // "/input1".
    std::string phys = "/input" + std::to_string(input);
    while (dirent* entry = readdir(devices)) {
        // Entries such as "." have no uevent lines, so they never match.
        std::string folder = std::string("/sys/bus/hid/devices/") + entry->d_name;
        std::ifstream uevent(folder + "/uevent");
        bool ours = false;
        bool onInput = input < 0;
        for (std::string line; std::getline(uevent, line);) {
            ours = ours || line == "HID_UNIQ=" + serial;
            onInput = onInput || (line.rfind("HID_PHYS=", 0) == 0 && line.size() >= phys.size() &&
                                  line.compare(line.size() - phys.size(), phys.size(), phys) == 0);
        }
        if (!ours || !onInput)
            continue;
        // A match counts as found even before its hidraw node exists, in which case node stays
        // empty.
        found = true;
        if (DIR* hidraw = opendir((folder + "/hidraw").c_str())) {
            while (dirent* raw = readdir(hidraw)) {
                // If a folder holds several hidraw entries, the last one read wins.
                if (std::strncmp(raw->d_name, "hidraw", 6) == 0)
                    *node = std::string("/dev/") + raw->d_name;
            }
            closedir(hidraw);
        }
    }
    closedir(devices);
    return found;
}

// Waits, up to 10 s, until the kernel has let go of every HID device with one of the scenario's
// serials. The devices of an earlier face carry the same serials, and a USB disconnect finishes in
// the background: until it has, their old nodes would pass for this face's devices.
bool WaitUntilGone(const FaceScenario& scenario) {
    // 1000 rounds of 10 ms give the 10 s limit; each round stops at the first serial still bound.
    for (int round = 0; round < 1000; ++round) {
        bool left = false;
        std::string node;
        for (std::size_t i = 0; i < scenario.bus.interfaces.size() && !left; ++i)
            left = FindHidDevice(SerialOf(i), -1, &node);
        if (!left)
            return true;
        usleep(10000);
    }
    return false;
}

// Waits until every device has its hidraw node, serving the kernel meanwhile.
bool WaitUntilReady(FaceTransport& transport, FaceScenario& scenario,
                    std::vector<std::string>& nodes) {
    // At most 1500 rounds, each waiting up to 10 ms in ServeRound; a stop request ends the wait
    // early with false.
    for (int round = 0; round < 1500 && !stopRequested; ++round) {
        ServeRound(transport, scenario, 10);
        nodes.clear();
        // Nodes are collected in interface order, and the scan stops at the first device without
        // one, so the list is complete only when every device is ready.
        for (std::size_t i = 0; i < scenario.bus.interfaces.size(); ++i) {
            std::string node = transport.NodeOf(scenario, i);
            if (node.empty())
                break;
            nodes.push_back(node);
        }
        if (nodes.size() == scenario.bus.interfaces.size())
            return true;
    }
    return false;
}

} // namespace

std::string StartScenario(const std::vector<std::string>& words, const char* pathPrefix,
                          const FaceTransport& transport, FaceScenario& scenario, bool& help) {
    std::vector<std::string> layoutWords;
    BusLayout layout;
    // Face options are split off first, the rest must then form a valid bus layout, and the
    // transport may finally refuse options it cannot honour; the first error wins.
    std::string error = ParseFaceOptions(words, scenario.options, layoutWords);
    if (error.empty())
        error = ParseBusLayout(layoutWords, layout);
    if (error.empty())
        error = transport.Refuse(scenario.options);
    if (!error.empty())
        return error;
    // With --help the scenario is still built; RunFace then prints the usage and returns.
    help = layout.help;
    scenario.bus.realTime = true;
    // The returned controller is not kept, because each interface holds its own controller
    // pointer.
    BuildBus(layout, scenario.bus);
    if (scenario.options.readErrors) {
        // --read-errors makes every GetFeature call site fail with a false result and leaves all
        // other calls alone.
        scenario.bus.inject = [](const CallSite& site) {
            return site.call == PlatformCall::GetFeature ? Failure::FalseResult : Failure::None;
        };
    }
    for (std::size_t i = 0; i < scenario.bus.interfaces.size(); ++i) {
        SimulatedInterface& device = scenario.bus.interfaces[i];
        char ids[32];
        std::snprintf(ids, sizeof ids, "/%04x:%04x/%04x", device.vendorId, device.productId,
                      device.usagePage);
        // Paths are rebuilt from the prefix, the serial and the identifiers: prefix "/x", index 0
        // and 1234:8888 on page 0xFF00 give "/x/touchpatch-000/1234:8888/ff00".
        device.devicePath = pathPrefix + ("/" + SerialOf(i)) + ids;
    }
    const std::string& tracePath = scenario.options.tracePath;
    // The trace opens only after every parse has succeeded, so an option error leaves no file
    // behind.
    if (!tracePath.empty() && !(scenario.trace = std::fopen(tracePath.c_str(), "w")))
        return "cannot write " + tracePath + ": " + std::strerror(errno);
    if (scenario.trace) {
        // The hook captures scenario by reference, so the scenario must stay at its address while
        // its bus can raise events; RunFace keeps it in a unique_ptr for that reason.
        scenario.bus.onEvent = [&scenario](const TraceEvent& event) {
            WriteTraceLine(scenario.trace, scenario.bus, event);
        };
    }
    return {};
}

std::vector<std::vector<std::uint8_t>> ReportDescriptorsOf(const FaceScenario& scenario,
                                                           std::size_t index) {
    const SimulatedInterface& device = scenario.bus.interfaces[index];
    std::vector<std::uint8_t> vendor =
        CollectionWithFeatureReport(device.usagePage, UsageFor(device.usagePage));
    // Decoys and a plain controller get one descriptor. --split-digitizer gives the controller two
    // separate descriptors, and --combined-digitizer gives it one descriptor holding both
    // collections, digitizer first.
    if (!device.controller)
        return {vendor};
    if (scenario.options.splitDigitizer)
        return {DigitizerCollection(), vendor};
    if (scenario.options.combinedDigitizer) {
        std::vector<std::uint8_t> both = DigitizerCollection();
        both.insert(both.end(), vendor.begin(), vendor.end());
        return {both};
    }
    return {vendor};
}

std::string DeviceNameOf(const FaceScenario& scenario, std::size_t index) {
    const SimulatedInterface& device = scenario.bus.interfaces[index];
    // Only a controller's interface is named with a digitizer, and only when one of the digitizer
    // options is set.
    bool digitizer = device.controller &&
                     (scenario.options.combinedDigitizer || scenario.options.splitDigitizer);
    char name[96];
    std::snprintf(name, sizeof name, "touchpatch simulated %04X:%04X page %04X%s", device.vendorId,
                  device.productId, device.usagePage, digitizer ? " with digitizer" : "");
    return name;
}

std::string SerialOf(std::size_t index) {
    char serial[32];
    // At least three digits: index 7 gives "touchpatch-007" and index 1234 gives
    // "touchpatch-1234".
    std::snprintf(serial, sizeof serial, "touchpatch-%03zu", index);
    return serial;
}

FaceReply AnswerGetFeature(FaceScenario& scenario, int index, std::uint8_t reportId,
                           FeatureReportBytes& report) {
    // With --stall nothing is returned to the kernel, and only a line on the trace records the
    // request.
    if (scenario.options.stall) {
        NoteOnTrace(scenario, index, "stalled-read");
        return FaceReply::Nothing;
    }
    report = FeatureReportBytes{};
    report[0] = reportId;
    // Any report ID other than 1 is an error without touching the bus; otherwise the bus fills
    // report, and a bus failure becomes an error.
    if (reportId != FeatureReportId || !scenario.bus.ReadFeature(index, report))
        return FaceReply::Error;
    return FaceReply::Data;
}

FaceReply AnswerSetFeature(FaceScenario& scenario, int index, const std::uint8_t* data,
                           std::size_t size) {
    FeatureReportBytes report{};
    // Data longer than the report is cut, and shorter data leaves the remaining bytes zero.
    std::copy_n(data, std::min(size, report.size()), report.begin());
    if (scenario.options.stall) {
        NoteOnTrace(scenario, index, "stalled-write");
        return FaceReply::Nothing;
    }
    return scenario.bus.WriteFeature(index, report) ? FaceReply::Data : FaceReply::Error;
}

void NoteOnTrace(FaceScenario& scenario, int index, const char* what) {
    if (!scenario.trace)
        return;
    std::fprintf(scenario.trace, "%llu %s %s\n",
                 static_cast<unsigned long long>(scenario.bus.NowMs()), what,
                 scenario.bus.interfaces[static_cast<std::size_t>(index)].devicePath.c_str());
    // Flushed at once so the trace can be followed while the face runs.
    std::fflush(scenario.trace);
}

std::string HidrawNodeOf(const std::string& serial, int input) {
    std::string node;
    // Empty unless the device is bound, sysfs names a hidraw node for it, and that node exists
    // under /dev.
    if (!FindHidDevice(serial, input, &node) || node.empty() || access(node.c_str(), F_OK) != 0)
        return std::string();
    return node;
}

int RunFace(const char* name, const char* usage, const char* pathPrefix, int argc, char** argv,
            FaceTransport& transport) {
    auto scenario = std::make_unique<FaceScenario>();
    bool help = false;
    // argv[0] is skipped; every other argument becomes one word.
    std::string error = StartScenario(std::vector<std::string>(argv + 1, argv + argc), pathPrefix,
                                      transport, *scenario, help);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s (try --help)\n", name, error.c_str());
        return 2;
    }
    if (help) {
        // usage is a format string taking BusLayoutUsage as its argument; the face's own options
        // follow it.
        std::printf(usage, BusLayoutUsage);
        std::printf("%s", FaceUsage);
        return 0;
    }
    // On failure the trace is still closed with its verdict, and the exit code is 1.
    if (!WaitUntilGone(*scenario)) {
        std::fprintf(
            stderr, "%s: an earlier run's devices, with the same serials, are still bound\n", name);
        EndScenario(*scenario);
        return 1;
    }
    error = transport.Create(*scenario);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        transport.Remove(*scenario);
        return 1;
    }
    // The handlers are installed only once the devices exist; until then these signals keep their
    // default action.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGHUP, RequestNext);

    std::vector<std::string> nodes;
    if (!WaitUntilReady(transport, *scenario, nodes)) {
        std::fprintf(stderr, "%s: the devices got no hidraw nodes (is hid_generic loaded?)\n",
                     name);
        transport.Remove(*scenario);
        EndScenario(*scenario);
        return 1;
    }
    // The ready file is written only once every node is known.
    WriteReady(*scenario, nodes);

    std::string broken;
    while (!stopRequested) {
        if (nextRequested) {
            nextRequested = 0;
            auto next = std::make_unique<FaceScenario>();
            // A next scenario is rejected without --next, when its options fail, when it lays out
            // other devices, or when a device has gone. In each case the current scenario stays,
            // the loop ends, and the exit code becomes 2.
            error = scenario->options.nextPath.empty()
                        ? "SIGHUP without --next"
                        : StartScenario(ReadWords(scenario->options.nextPath), pathPrefix,
                                        transport, *next, help);
            if (error.empty() && !SameDevices(*scenario, *next))
                error = "the next scenario lays out other devices";
            if (error.empty() && AnyGone(transport, *scenario))
                error = "a device is gone";
            if (!error.empty()) {
                std::fprintf(stderr, "%s: --next: %s\n", name, error.c_str());
                break;
            }
            // The old scenario's verdict is kept before the swap, and the same nodes serve the
            // next scenario, since its devices are the same.
            broken += EndScenario(*scenario);
            scenario = std::move(next);
            WriteReady(*scenario, nodes);
        }
        // Each round waits at most 100 ms, so a flag set by a signal is seen within about that
        // time.
        ServeRound(transport, *scenario, 100);
    }

    transport.Remove(*scenario);
    // Ended only once the kernel has let go of the devices, so that whatever runs next finds none.
    if (!WaitUntilGone(*scenario))
        broken += "the kernel still held a device after its removal; ";
    broken += EndScenario(*scenario);
    // A failed --next gives 2 even when checks also broke; broken checks otherwise give 3, and a
    // clean run gives 0.
    if (!error.empty())
        return 2;
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, broken.c_str());
        return 3;
    }
    return 0;
}

} // namespace sim
