/*
 * Judges a finished run over a SimulatedBus from its counters, its ordered trace of events and the
 * message boxes it showed. CheckBusInvariants checks the counters and then appends
 * CheckTalkUnderLock and CheckNoReportToDecoy, which each walk the trace. CheckOutcome walks the
 * trace again, pairing each successful read with the last successfully written command, to decide
 * whether the one message box fits what crossed the bus. Every check returns an empty string when
 * it holds, so their results can simply be concatenated.
 */
#include "sim/bus_checks.h"

#include <string>

namespace sim {

bool IsSupportedVendorCollection(const SimulatedInterface& device) {
    // Only two vendor/product pairs count, and only on usage page 0xFF00: an interface with
    // 0x1234:0x1688, or with either pair on page 0x000D, fails.
    bool supported = (device.vendorId == 0x1234 && device.productId == 0x8888) ||
                     (device.vendorId == 0x1BFD && device.productId == 0x1688);
    return supported && device.usagePage == 0xFF00;
}

// No string streams here: the simulated hid.dll links this, and they would bring the C++ locale
// machinery into every run it is loaded in.
std::string CheckBusInvariants(const SimulatedBus& bus) {
    using std::to_string;
    // Each broken rule appends its own clause ending in "; ", so every failure is reported rather
    // than just the first, and an empty result means all held.
    std::string broken;
    if (bus.openHandles != 0)
        broken += to_string(bus.openHandles) + " handle(s) left open; ";
    // Checked apart from openHandles, so a run that closed every handle can still fail here.
    if (bus.mostOpenHandles > 1)
        broken += to_string(bus.mostOpenHandles) + " handles open at once; ";
    if (bus.listsMade != bus.listsDestroyed)
        broken += to_string(bus.listsMade) + " lists made, " + to_string(bus.listsDestroyed) +
                  " destroyed; ";
    if (bus.preparsedObtained != bus.preparsedFreed)
        broken += to_string(bus.preparsedObtained) + " preparsed data obtained, " +
                  to_string(bus.preparsedFreed) + " freed; ";
    if (bus.lockHandles != 0)
        broken += to_string(bus.lockHandles) + " handle(s) to the machine's lock left open; ";
    if (bus.lockHeld)
        broken += "the machine's lock still held; ";
    return broken + CheckTalkUnderLock(bus) + CheckNoReportToDecoy(bus);
}

std::string CheckTalkUnderLock(const SimulatedBus& bus) {
    // A first pass decides whether the run used the lock at all; the ordering check below applies
    // only then.
    bool everTaken = false;
    for (const TraceEvent& event : bus.trace)
        everTaken = everTaken || event.kind == TraceEvent::LockTaken;
    // Tests of the HID link alone take no lock.
    if (!everTaken)
        return {};
    // Events before the first LockTaken count as unlocked, and each LockTaken or LockReleased sets
    // the state outright rather than counting.
    bool held = false;
    for (const TraceEvent& event : bus.trace) {
        if (event.kind == TraceEvent::LockTaken || event.kind == TraceEvent::LockReleased)
            held = event.kind == TraceEvent::LockTaken;
        else if (!held &&
                 (event.kind == TraceEvent::Open || event.kind == TraceEvent::WriteReport ||
                  event.kind == TraceEvent::ReadReport))
            return "a device opened or a report moved without the machine's lock; ";
    }
    return {};
}

std::string CheckNoReportToDecoy(const SimulatedBus& bus) {
    for (const TraceEvent& event : bus.trace) {
        // Failed writes count too: a report aimed at a wrong interface breaks the rule whether or
        // not it arrived.
        if (event.kind != TraceEvent::WriteReport)
            continue;
        const SimulatedInterface& device =
            bus.interfaces[static_cast<std::size_t>(event.interfaceIndex)];
        if (!IsSupportedVendorCollection(device))
            return "feature report written to " + device.devicePath + "; ";
    }
    return {};
}

namespace {

// The reply bytes that a read of `report` delivers to the reader.
std::string ReplyData(const FeatureReportBytes& report) {
    // report[1] gives the reply length, capped at 10, and the data start at byte 2: with report[1]
    // == 5 this returns bytes 2 to 6, and with 20 it returns bytes 2 to 11.
    std::size_t length = std::min<std::size_t>(report[1], 10);
    return std::string(report.begin() + 2, report.begin() + 2 + static_cast<long>(length));
}

std::string Command(const FeatureReportBytes& report) {
    // The first three bytes are what CheckOutcome compares against commands such as "\x01SP".
    return ReplyData(report).substr(0, 3);
}

bool IsVersionReplyNeedingNoPatch(const std::string& reply) {
    std::size_t end = reply.find('\r');
    // Needs a leading \x01 and a '\r' at index 4 or later, so at least three text bytes come
    // before it.
    if (reply.empty() || reply[0] != '\x01' || end == std::string::npos || end < 4)
        return false;
    std::string text = reply.substr(1, end - 1).c_str(); // a NUL ends the text
    for (const char* patchable : {"1.0.5", "1.0.7", "1.0.8"}) {
        // Matched as a five-character prefix: "\x01" "1.0.7\r" gives false, while "\x01" "1.0.9\r"
        // gives the text "1.0.9" and true.
        if (text.compare(0, 5, patchable) == 0)
            return false;
    }
    return true;
}

} // namespace

std::string CheckOutcome(const SimulatedBus& bus) {
    bool parameterSent = false;
    bool closingAcknowledged = false;
    bool noPatchNeeded = false;
    std::string lastCommand;
    for (const TraceEvent& event : bus.trace) {
        if (event.kind == TraceEvent::WriteReport) {
            // Any write of "\x01SP" sets this, even one that failed.
            parameterSent = parameterSent || Command(event.report) == "\x01SP";
            // A write that failed reached nothing: what is read next answers an earlier command.
            lastCommand = event.succeeded ? Command(event.report) : std::string();
        }
        if (event.kind == TraceEvent::ReadReport && event.succeeded) {
            std::string reply = ReplyData(event.report);
            // Only a successful read after a successful "\x01PL" write, answered with
            // "\x01\x30\r", counts as acknowledged.
            closingAcknowledged = closingAcknowledged || (lastCommand == "\x01PL" &&
                                                          reply.compare(0, 3, "\x01\x30\r") == 0);
            noPatchNeeded =
                noPatchNeeded || (lastCommand == "\x01OI" && IsVersionReplyNeedingNoPatch(reply));
        }
    }
    if (bus.messageBoxes.size() > 1)
        return "more than one message box";
    if (bus.messageBoxes.empty())
        return parameterSent ? "no message after parameters were sent" : "";
    const std::string& text = bus.messageBoxes.front().text;
    if (text == "Success to patch touch parameters.") {
        // A version reply needing no patch excuses the success message only when no parameter was
        // sent; otherwise the closing acknowledgement is still required.
        if (noPatchNeeded && !parameterSent)
            return "";
        if (!closingAcknowledged)
            return "success without an acknowledged closing command";
        // When one honest controller took every command, it must hold the whole patch.
        std::set<const SimulatedController*> written;
        for (const TraceEvent& event : bus.trace) {
            if (event.kind != TraceEvent::WriteReport || !event.succeeded)
                continue;
            const auto& controller =
                bus.interfaces[static_cast<std::size_t>(event.interfaceIndex)].controller;
            if (controller)
                written.insert(controller.get());
        }
        const std::map<int, int> patch = {{0x3B, 200}, {0x3C, 120}, {0x3E, 256}};
        // With zero or several controllers written, the stored patch goes unchecked. With exactly
        // one, it must hold these three values and report the patch stored, unless its
        // GavePlantedAnswers() is true.
        if (written.size() == 1) {
            const SimulatedController& controller = **written.begin();
            if (!controller.GavePlantedAnswers() &&
                (controller.Parameters() != patch || !controller.PatchStored()))
                return "success, but the controller does not hold the stored patch";
        }
        return "";
    }
    if (text == "Patch error.")
        return parameterSent ? "" : "patch error before any parameter was sent";
    return "unexpected message \"" + text + "\"";
}

} // namespace sim
