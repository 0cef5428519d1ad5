// Runs the program's whole job through the real HID link over a simulated bus and touch
// controller, with real waits, and prints what crosses the bus as it happens.
#include "app/patch_touch_parameters.h"
#include "outcome/transcript_text.h"
#include "patch/patch_procedure.h"
#include "sim/bus_checks.h"
#include "sim/bus_layout.h"
#include "sim/host/host_platform.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Only written and read reports are printed, so waits and other events stay silent. Each line
// shows the time in seconds to the millisecond, the hex bytes, their printable form between bars,
// and a mark for a failed transfer.
void PrintEvent(const sim::TraceEvent& event) {
    if (event.kind != sim::TraceEvent::WriteReport && event.kind != sim::TraceEvent::ReadReport)
        return;
    char hex[HexTextCapacity];
    // The extra byte leaves room for the terminator after FeatureReportSize characters.
    char printable[sim::FeatureReportSize + 1];
    const int count = static_cast<int>(event.report.size());
    FormatHex(hex, event.report.data(), count, " ");
    FormatPrintable(printable, event.report.data(), count);
    std::printf("%9.3f s  %-5s %s |%s|%s\n", static_cast<double>(event.timeMs) / 1000.0,
                event.kind == sim::TraceEvent::WriteReport ? "write" : "read", hex, printable,
                event.succeeded ? "" : "  (failed)");
}

} // namespace

int main(int argc, char** argv) {
    sim::BusLayout layout;
    std::string error =
        sim::ParseBusLayout(std::vector<std::string>(argv + 1, argv + argc), layout);
    // Exit status 2 is for unusable options. Otherwise the program's own result becomes the exit
    // status.
    if (!error.empty()) {
        std::fprintf(stderr, "touchpatch-sim: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (layout.help) {
        std::printf("usage: touchpatch-sim [options]\n"
                    "Runs touchpatch over a simulated HID bus with a simulated touch controller,\n"
                    "with real waits, printing every feature report and message box.\n\n%s",
                    sim::BusLayoutUsage);
        return 0;
    }

    sim::SimulatedBus bus;
    // With realTime set, waits actually sleep, so the measured wall time includes them.
    bus.realTime = true;
    auto controller = sim::BuildBus(layout, bus);
    // This sums the time spent on the terminal in message boxes, so a user's slow reply is not
    // counted as overhead.
    Clock::duration inMessageBoxes{};
    bus.onEvent = PrintEvent;
    bus.showMessageBox = [&](const sim::MessageBoxRecord& box) {
        std::printf("%9.3f s  message box\n", static_cast<double>(bus.NowMs()) / 1000.0);
        Clock::time_point shown = Clock::now();
        hostplatform::ShowMessageBoxOnTerminal(box);
        inMessageBoxes += Clock::now() - shown;
    };
    hostplatform::ScopedBus scoped(bus);

    std::printf("bus: %zu interface(s); controller %s\n", bus.interfaces.size(),
                controller ? ("version " + layout.behaviour.version).c_str() : "absent");
    Clock::time_point start = Clock::now();
    int result = PatchTouchParameters();
    // Wall time runs from the program's start to its return, with the message-box time subtracted.
    double wallMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start - inMessageBoxes).count();

    std::printf("\nexit status %d\n", result);
    if (controller) {
        std::printf("controller holds:");
        for (const auto& [number, value] : controller->Parameters())
            std::printf(" 0x%02X=%d", number, value);
        std::printf("%s; patch %s\n", controller->Parameters().empty() ? " no parameters" : "",
                    controller->PatchStored() ? "stored" : "not stored");
    }
    // The mandated waits are the sum of every Wait event's value. For example, 550 ms mandated
    // against 561 ms of wall time gives an overhead of 2.00%.
    double mandatedMs = 0;
    for (const sim::TraceEvent& event : bus.trace)
        mandatedMs += event.kind == sim::TraceEvent::Wait ? event.value : 0;
    std::printf("wall time %.1f ms (message boxes excluded); mandated waits %.0f ms; "
                "overhead %.2f%%\n",
                wallMs, mandatedMs,
                mandatedMs > 0 ? 100.0 * (wallMs - mandatedMs) / mandatedMs : 0.0);
    // An empty text means that every invariant held.
    std::string broken = sim::CheckBusInvariants(bus);
    if (!broken.empty())
        std::printf("bus invariants broken: %s\n", broken.c_str());
    // The last box's text names the outcome, because the run's result is reported through the
    // message box.
    if (bus.messageBoxes.empty())
        std::printf("outcome: no message (the version query went unanswered)\n");
    else
        std::printf("outcome: %s\n", bus.messageBoxes.back().text.c_str());
    // touchpatch-sim exits with the program's own result.
    return result;
}
