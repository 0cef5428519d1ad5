// What the kernel faces of the simulated bus share (touchpatch-uhid, touchpatch-usb): the options,
// the report descriptors, a feature report set or got turned into the controller model's command
// or reply, the trace, the ready file and the run until SIGINT or SIGTERM with the next scenario
// on SIGHUP. Each face keeps only its transport to the kernel.
#pragma once

#include "sim/simulated_bus.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

struct FaceOptions {
    bool combinedDigitizer = false; // one interface: a touch screen collection, then the vendor one
    bool splitDigitizer = false; // two interfaces of one device: the touch screen, the vendor one
    bool readErrors = false;
    bool stall = false;
    bool stallBind = false;
    std::string tracePath;
    std::string readyPath;
    std::string nextPath;
};

// One scenario over the devices: its options, the controller model and the trace.
struct FaceScenario {
    FaceOptions options;
    SimulatedBus bus;
    std::FILE* trace = nullptr;
    std::string misdirected; // reports that reached something other than a bus interface
};

// The report descriptors of bus interface `index`'s device, one per interface of it in order;
// the vendor collection's (the one that answers feature report 1) is the last.
std::vector<std::vector<std::uint8_t>> ReportDescriptorsOf(const FaceScenario& scenario,
                                                           std::size_t index);
// A name that tells the device apart in the kernel's log.
std::string DeviceNameOf(const FaceScenario& scenario, std::size_t index);
// The serial that the lab finds a device by (HID_UNIQ).
std::string SerialOf(std::size_t index);

enum class FaceReply { Data, Error, Nothing };

// Feature report `reportId` read from bus interface `index`: the report, starting with its ID, or
// an error, or nothing when the device never answers.
FaceReply AnswerGetFeature(FaceScenario& scenario, int index, std::uint8_t reportId,
                           FeatureReportBytes& report);
// A feature report written to bus interface `index`, the report ID first.
FaceReply AnswerSetFeature(FaceScenario& scenario, int index, const std::uint8_t* data,
                           std::size_t size);
void NoteOnTrace(FaceScenario& scenario, int index, const char* what);

// One transport to the kernel, presenting every bus interface as a device.
struct FaceTransport {
    virtual ~FaceTransport() = default;
    // "" when the transport can lay out what the options ask for, else what it cannot.
    virtual std::string Refuse(const FaceOptions& options) const = 0;
    // Makes the devices of the scenario's bus. Returns "" or what went wrong.
    virtual std::string Create(FaceScenario& scenario) = 0;
    // The descriptor that the kernel's requests for device `index` arrive on; -1 once the device
    // is gone.
    virtual int FdOf(std::size_t index) const = 0;
    // Serves what the kernel sent to device `index`.
    virtual void Serve(FaceScenario& scenario, std::size_t index) = 0;
    // The device's hidraw node once the kernel has bound it, else "".
    virtual std::string NodeOf(const FaceScenario& scenario, std::size_t index) = 0;
    virtual void Remove(FaceScenario& scenario) = 0;
};

// Reads a scenario's options (`words`), which `transport` must be able to lay out, and lays out its
// bus, each device's trace path under `pathPrefix`. Returns "" or what is wrong; `help` tells
// whether --help was among them.
std::string StartScenario(const std::vector<std::string>& words, const char* pathPrefix,
                          const FaceTransport& transport, FaceScenario& scenario, bool& help);

// The hidraw node of the HID device whose HID_UNIQ is `serial` ("" while it has none); with
// `input` >= 0, of the one on that USB interface only.
std::string HidrawNodeOf(const std::string& serial, int input = -1);

// The face's program: the options (usage text `usage`, with the bus layout's in its %s), the
// devices through `transport`, the scenarios, until SIGINT or SIGTERM. Returns the exit status.
int RunFace(const char* name, const char* usage, const char* pathPrefix, int argc, char** argv,
            FaceTransport& transport);

} // namespace sim
