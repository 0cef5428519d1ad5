// touchpatch-uhid: the simulated bus and touch controller presented to the Linux kernel's HID core
// as uhid devices, one per bus interface, so that the real HID stack above it (hidraw, and Wine's
// hidclass over it) reaches the same controller model as the host stand-in and the simulated
// Windows DLLs. Runs until SIGINT or SIGTERM, then removes its devices. On SIGHUP it takes the
// next scenario's options from the --next file and goes on with the same devices, so that a
// session above them (Wine's, which sees no hotplug) can serve several scenarios.
#include "sim/bus_checks.h"
#include "sim/bus_layout.h"

#include <linux/uhid.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char Usage[] =
    "usage: touchpatch-uhid [options]\n"
    "Presents the simulated touch controller and its decoys as uhid devices on this kernel's\n"
    "HID core, answering feature report 1 from the controller model, until SIGINT or SIGTERM.\n"
    "Needs /dev/uhid (root).\n\n"
    "%s"
    "  --combined-digitizer    one device holds a digitizer collection and then the\n"
    "                          controller's vendor collection, as real touch controllers do\n"
    "  --read-errors           every feature report read is answered with an error\n"
    "  --stall                 no feature report request is ever answered\n"
    "  --trace FILE            every report each device received and returned, with times\n"
    "  --ready FILE            written once every device has its hidraw node: one line per\n"
    "                          device: its serial, hidraw node, trace path, and \"controller\"\n"
    "                          on the controller's\n"
    "  --next FILE             on SIGHUP: ends the trace (\"end clean\" or what is wrong), reads\n"
    "                          new options from FILE, which must lay out the same devices, and\n"
    "                          goes on with a fresh controller model, trace and ready file\n";

const std::uint8_t FeatureReportId = 1;
const std::uint8_t DigitizerInputReportId = 2;

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t nextRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

void RequestNext(int) {
    nextRequested = 1;
}

struct FaceOptions {
    bool combinedDigitizer = false;
    bool readErrors = false;
    bool stall = false;
    std::string tracePath;
    std::string readyPath;
    std::string nextPath;
};

struct UhidDevice {
    int fd = -1;
    int interfaceIndex = 0; // the bus interface that answers its feature report 1
    std::string uniq;
    bool started = false;
    bool destroyed = false;
};

// A top-level collection of the given usage with feature report 1: twelve vendor-defined bytes,
// so that the report ID and the data make the 13 bytes of the controller's feature report. Every
// device has it, decoys too, so that a report sent to the wrong device would reach it and show.
std::vector<std::uint8_t> CollectionWithFeatureReport(std::uint16_t usagePage, std::uint8_t usage) {
    return {0x06,
            static_cast<std::uint8_t>(usagePage & 0xFF),
            static_cast<std::uint8_t>(usagePage >> 8), // Usage Page
            0x09,
            usage, // Usage
            0xA1,
            0x01, // Collection (Application)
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
    default:
        return 0x01;
    }
}

bool SendEvent(int fd, const uhid_event& event) {
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool CreateDevice(const sim::SimulatedInterface& device, bool combinedDigitizer, UhidDevice& made) {
    std::vector<std::uint8_t> descriptor;
    if (combinedDigitizer)
        descriptor = DigitizerCollection();
    std::vector<std::uint8_t> collection =
        CollectionWithFeatureReport(device.usagePage, UsageFor(device.usagePage));
    descriptor.insert(descriptor.end(), collection.begin(), collection.end());

    made.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (made.fd < 0)
        return false;
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name,
                  "touchpatch simulated %04X:%04X page %04X%s", device.vendorId, device.productId,
                  device.usagePage, combinedDigitizer ? " with digitizer" : "");
    // Wine lists devices by instance path, which holds the serial: it sets the order among
    // devices of one vendor and product.
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                  made.uniq.c_str());
    event.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
    event.u.create2.bus = 0x03; // BUS_USB
    event.u.create2.vendor = device.vendorId;
    event.u.create2.product = device.productId;
    event.u.create2.version = 0x0100;
    std::copy(descriptor.begin(), descriptor.end(), event.u.create2.rd_data);
    return SendEvent(made.fd, event);
}

void DestroyDevice(UhidDevice& device) {
    if (device.destroyed)
        return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    SendEvent(device.fd, event);
    device.destroyed = true;
}

// The hidraw node of the device whose HID_UNIQ is `uniq`, or "" while it has none.
std::string HidrawNodeOf(const std::string& uniq) {
    std::string node;
    DIR* devices = opendir("/sys/bus/hid/devices");
    if (!devices)
        return node;
    while (dirent* entry = readdir(devices)) {
        std::string folder = std::string("/sys/bus/hid/devices/") + entry->d_name;
        std::ifstream uevent(folder + "/uevent");
        bool ours = false;
        for (std::string line; std::getline(uevent, line);)
            ours = ours || line == "HID_UNIQ=" + uniq;
        if (!ours)
            continue;
        if (DIR* hidraw = opendir((folder + "/hidraw").c_str())) {
            while (dirent* raw = readdir(hidraw)) {
                if (std::strncmp(raw->d_name, "hidraw", 6) == 0)
                    node = std::string("/dev/") + raw->d_name;
            }
            closedir(hidraw);
        }
    }
    closedir(devices);
    return node.empty() || access(node.c_str(), F_OK) != 0 ? std::string() : node;
}

class Face {
  public:
    Face(sim::SimulatedBus& bus, const FaceOptions& options, std::FILE* trace)
        : bus_(bus), options_(options), trace_(trace) {}

    void Note(const UhidDevice& device, const char* what) {
        if (!trace_)
            return;
        std::fprintf(
            trace_, "%llu %s %s\n", static_cast<unsigned long long>(bus_.NowMs()), what,
            bus_.interfaces[static_cast<std::size_t>(device.interfaceIndex)].devicePath.c_str());
        std::fflush(trace_);
    }

    void Serve(UhidDevice& device) {
        uhid_event event{};
        ssize_t got = read(device.fd, &event, sizeof event);
        if (got <= 0)
            return;
        switch (event.type) {
        case UHID_START:
            device.started = true;
            break;
        case UHID_GET_REPORT:
            AnswerGetReport(device, event.u.get_report);
            break;
        case UHID_SET_REPORT:
            AnswerSetReport(device, event.u.set_report);
            break;
        case UHID_OPEN:
            // The kernel's first opener of the device arrived: a program opened its node.
            Note(device, "open");
            break;
        default:
            break; // close, output reports: nothing to answer
        }
    }

  private:
    void AnswerGetReport(UhidDevice& device, const uhid_get_report_req& request) {
        if (options_.stall) {
            Note(device, "stalled-read");
            return;
        }
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.id;
        sim::FeatureReportBytes report{};
        report[0] = request.rnum;
        if (request.rtype != UHID_FEATURE_REPORT || request.rnum != FeatureReportId ||
            !bus_.ReadFeature(device.interfaceIndex, report)) {
            reply.u.get_report_reply.err = EIO;
        } else {
            // The data starts with the report ID, as the kernel hands it on to hidraw.
            reply.u.get_report_reply.size = static_cast<std::uint16_t>(report.size());
            std::copy(report.begin(), report.end(), reply.u.get_report_reply.data);
        }
        SendEvent(device.fd, reply);
    }

    void AnswerSetReport(UhidDevice& device, const uhid_set_report_req& request) {
        sim::FeatureReportBytes report{};
        std::copy_n(request.data, std::min<std::size_t>(request.size, report.size()),
                    report.begin());
        if (options_.stall) {
            Note(device, "stalled-write");
            return;
        }
        bool taken = request.rtype == UHID_FEATURE_REPORT &&
                     bus_.WriteFeature(device.interfaceIndex, report);
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        reply.u.set_report_reply.err = taken ? 0 : EIO;
        SendEvent(device.fd, reply);
        if (!bus_.InterfacePresent(device.interfaceIndex)) {
            // The controller leaves the bus right after taking this command: unplugged.
            DestroyDevice(device);
            Note(device, "unplugged");
        }
    }

    sim::SimulatedBus& bus_;
    const FaceOptions& options_;
    std::FILE* trace_;
};

// Splits the face's own options from the bus layout's. Returns "" or what is wrong.
std::string ParseFaceOptions(const std::vector<std::string>& words, FaceOptions& options,
                             std::vector<std::string>& layoutWords) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--combined-digitizer")
            options.combinedDigitizer = true;
        else if (word == "--read-errors")
            options.readErrors = true;
        else if (word == "--stall")
            options.stall = true;
        else if (word == "--trace" || word == "--ready" || word == "--next") {
            if (i + 1 >= words.size())
                return word + " needs a value";
            std::string& value = word == "--trace"   ? options.tracePath
                                 : word == "--ready" ? options.readyPath
                                                     : options.nextPath;
            value = words[++i];
        } else
            layoutWords.push_back(word);
    }
    return {};
}

// Waits until every device is started and has its hidraw node, serving events meanwhile.
bool WaitUntilReady(Face& face, std::vector<UhidDevice>& devices, std::vector<std::string>& nodes) {
    for (int round = 0; round < 1000 && !stopRequested; ++round) {
        std::vector<pollfd> polls;
        for (const UhidDevice& device : devices)
            polls.push_back({device.fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), 10) > 0) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (polls[i].revents & POLLIN)
                    face.Serve(devices[i]);
            }
        }
        nodes.clear();
        for (const UhidDevice& device : devices) {
            std::string node = device.started ? HidrawNodeOf(device.uniq) : std::string();
            if (node.empty())
                break;
            nodes.push_back(node);
        }
        if (nodes.size() == devices.size())
            return true;
    }
    return false;
}

// One scenario over the devices: its options, the controller model and the trace.
struct Scenario {
    FaceOptions options;
    sim::SimulatedBus bus;
    std::FILE* trace = nullptr;
};

// Reads the options and lays out the scenario's bus. Returns "" or what is wrong.
std::string StartScenario(const std::vector<std::string>& words, Scenario& scenario, bool& help) {
    std::vector<std::string> layoutWords;
    sim::BusLayout layout;
    std::string error = ParseFaceOptions(words, scenario.options, layoutWords);
    if (error.empty())
        error = sim::ParseBusLayout(layoutWords, layout);
    if (!error.empty())
        return error;
    help = layout.help;
    scenario.bus.realTime = true;
    sim::BuildBus(layout, scenario.bus);
    if (scenario.options.readErrors) {
        scenario.bus.inject = [](const sim::CallSite& site) {
            return site.call == sim::PlatformCall::GetFeature ? sim::Failure::FalseResult
                                                              : sim::Failure::None;
        };
    }
    for (std::size_t i = 0; i < scenario.bus.interfaces.size(); ++i) {
        sim::SimulatedInterface& device = scenario.bus.interfaces[i];
        char path[64];
        std::snprintf(path, sizeof path, "uhid/touchpatch-%03zu/%04x:%04x/%04x", i, device.vendorId,
                      device.productId, device.usagePage);
        device.devicePath = path;
    }
    const std::string& tracePath = scenario.options.tracePath;
    if (!tracePath.empty() && !(scenario.trace = std::fopen(tracePath.c_str(), "w")))
        return "cannot write " + tracePath + ": " + std::strerror(errno);
    if (scenario.trace) {
        scenario.bus.onEvent = [&scenario](const sim::TraceEvent& event) {
            sim::WriteTraceLine(scenario.trace, scenario.bus, event);
        };
    }
    return {};
}

// Ends the scenario's trace with whether a report went to a decoy: the programs' handles and lists
// are the kernel's and Wine's, which the lab checks in its own ways. Returns "" or what is wrong.
std::string EndScenario(Scenario& scenario) {
    std::string broken = sim::CheckNoReportToDecoy(scenario.bus);
    if (scenario.trace) {
        std::fprintf(scenario.trace, "%llu end %s\n",
                     static_cast<unsigned long long>(scenario.bus.NowMs()),
                     broken.empty() ? "clean" : broken.c_str());
        std::fclose(scenario.trace);
        scenario.trace = nullptr;
    }
    return broken;
}

// Whether two scenarios lay out the same devices, so that one can follow the other on them.
bool SameDevices(const Scenario& a, const Scenario& b) {
    if (a.bus.interfaces.size() != b.bus.interfaces.size() ||
        a.options.combinedDigitizer != b.options.combinedDigitizer)
        return false;
    for (std::size_t i = 0; i < a.bus.interfaces.size(); ++i) {
        const sim::SimulatedInterface& x = a.bus.interfaces[i];
        const sim::SimulatedInterface& y = b.bus.interfaces[i];
        if (x.vendorId != y.vendorId || x.productId != y.productId || x.usagePage != y.usagePage ||
            !x.controller != !y.controller)
            return false;
    }
    return true;
}

void WriteReady(const Scenario& scenario, const std::vector<UhidDevice>& devices,
                const std::vector<std::string>& nodes) {
    const std::string& path = scenario.options.readyPath;
    if (path.empty())
        return;
    std::ofstream ready(path + ".part");
    for (std::size_t i = 0; i < devices.size(); ++i)
        ready << devices[i].uniq << " " << nodes[i] << " " << scenario.bus.interfaces[i].devicePath
              << (scenario.bus.interfaces[i].controller ? " controller" : "") << "\n";
    ready.close();
    std::rename((path + ".part").c_str(), path.c_str());
}

std::vector<std::string> ReadWords(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return sim::SplitWords(text);
}

} // namespace

int main(int argc, char** argv) {
    auto scenario = std::make_unique<Scenario>();
    bool help = false;
    std::string error =
        StartScenario(std::vector<std::string>(argv + 1, argv + argc), *scenario, help);
    if (!error.empty()) {
        std::fprintf(stderr, "touchpatch-uhid: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (help) {
        std::printf(Usage, sim::BusLayoutUsage);
        return 0;
    }

    std::vector<UhidDevice> devices(scenario->bus.interfaces.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        sim::SimulatedInterface& device = scenario->bus.interfaces[i];
        devices[i].interfaceIndex = static_cast<int>(i);
        char uniq[32];
        std::snprintf(uniq, sizeof uniq, "touchpatch-%03zu", i);
        devices[i].uniq = uniq;
        bool combined = scenario->options.combinedDigitizer && device.controller != nullptr;
        if (!CreateDevice(device, combined, devices[i])) {
            std::fprintf(stderr, "touchpatch-uhid: cannot create a uhid device: %s\n",
                         std::strerror(errno));
            return 1;
        }
    }

    auto face = std::make_unique<Face>(scenario->bus, scenario->options, scenario->trace);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGHUP, RequestNext);

    std::vector<std::string> nodes;
    if (!WaitUntilReady(*face, devices, nodes)) {
        std::fprintf(stderr, "touchpatch-uhid: the devices got no hidraw nodes (is hid_generic "
                             "loaded?)\n");
        return 1;
    }
    WriteReady(*scenario, devices, nodes);

    std::string broken;
    while (!stopRequested) {
        if (nextRequested) {
            nextRequested = 0;
            auto next = std::make_unique<Scenario>();
            error = scenario->options.nextPath.empty()
                        ? "SIGHUP without --next"
                        : StartScenario(ReadWords(scenario->options.nextPath), *next, help);
            if (error.empty() && !SameDevices(*scenario, *next))
                error = "the next scenario lays out other devices";
            bool gone = std::any_of(devices.begin(), devices.end(),
                                    [](const UhidDevice& device) { return device.destroyed; });
            if (error.empty() && gone)
                error = "a device is gone";
            if (!error.empty()) {
                std::fprintf(stderr, "touchpatch-uhid: --next: %s\n", error.c_str());
                stopRequested = 1;
                break;
            }
            std::string ended = EndScenario(*scenario);
            if (!ended.empty())
                broken += ended;
            scenario = std::move(next);
            face = std::make_unique<Face>(scenario->bus, scenario->options, scenario->trace);
            WriteReady(*scenario, devices, nodes);
        }
        std::vector<pollfd> polls;
        for (const UhidDevice& device : devices)
            polls.push_back({device.destroyed ? -1 : device.fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (polls[i].revents & POLLIN)
                face->Serve(devices[i]);
        }
    }

    for (UhidDevice& device : devices) {
        DestroyDevice(device);
        close(device.fd);
    }
    broken += EndScenario(*scenario);
    if (!error.empty())
        return 2;
    if (!broken.empty()) {
        std::fprintf(stderr, "touchpatch-uhid: %s\n", broken.c_str());
        return 3;
    }
    return 0;
}
