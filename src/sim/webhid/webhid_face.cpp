// The simulated bus and touch controller for a WebHID face: the web page's demonstration and its
// tests under Node reach the one controller model through these calls, and webhid-demo.js
// presents them to the page as navigator.hid presents devices. One bus at a time.
#include "sim/bus_layout.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct DemoBus {
    sim::SimulatedBus bus;
    std::string text; // the last text handed out
};

std::unique_ptr<DemoBus> demo;

bool Valid(int index) {
    return demo && index >= 0 && static_cast<std::size_t>(index) < demo->bus.interfaces.size();
}

} // namespace

extern "C" {

// Lays out a new bus from touchpatch-sim's options. Returns "" or what is wrong with them.
EMSCRIPTEN_KEEPALIVE const char* demo_make_bus(const char* options) {
    sim::BusLayout layout;
    auto made = std::make_unique<DemoBus>();
    made->text = sim::ParseBusLayout(sim::SplitWords(options ? options : ""), layout);
    if (made->text.empty())
        sim::BuildBus(layout, made->bus);
    demo = std::move(made);
    return demo->text.c_str();
}

EMSCRIPTEN_KEEPALIVE int demo_interface_count() {
    return demo ? static_cast<int>(demo->bus.interfaces.size()) : 0;
}

// (vendor << 16) | product.
EMSCRIPTEN_KEEPALIVE unsigned demo_interface_ids(int index) {
    if (!Valid(index))
        return 0;
    const sim::SimulatedInterface& device = demo->bus.interfaces[static_cast<std::size_t>(index)];
    return static_cast<unsigned>(device.vendorId) << 16 | device.productId;
}

EMSCRIPTEN_KEEPALIVE unsigned demo_interface_usage_page(int index) {
    return Valid(index) ? demo->bus.interfaces[static_cast<std::size_t>(index)].usagePage : 0;
}

EMSCRIPTEN_KEEPALIVE int demo_interface_present(int index) {
    return Valid(index) && demo->bus.InterfacePresent(index);
}

// `report` is the whole feature report, its ID first: 13 bytes.
EMSCRIPTEN_KEEPALIVE int demo_write_feature(int index, const unsigned char* report) {
    if (!Valid(index))
        return 0;
    sim::FeatureReportBytes bytes;
    std::copy(report, report + bytes.size(), bytes.begin());
    return demo->bus.WriteFeature(index, bytes);
}

EMSCRIPTEN_KEEPALIVE int demo_read_feature(int index, unsigned char* report) {
    if (!Valid(index))
        return 0;
    sim::FeatureReportBytes bytes{};
    bytes[0] = report[0];
    if (!demo->bus.ReadFeature(index, bytes))
        return 0;
    std::copy(bytes.begin(), bytes.end(), report);
    return 1;
}

// Every feature report that the bus saw, a line each, as the faces keep their traces.
EMSCRIPTEN_KEEPALIVE const char* demo_trace() {
    if (!demo)
        return "";
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return "";
    for (const sim::TraceEvent& event : demo->bus.trace)
        sim::WriteTraceLine(stream, demo->bus, event);
    std::fclose(stream);
    demo->text.assign(text, size);
    std::free(text);
    return demo->text.c_str();
}

// The commands that the devices received, without SOH and CR, parted by spaces: "OI SP3B00C8 ...".
EMSCRIPTEN_KEEPALIVE const char* demo_frames() {
    if (!demo)
        return "";
    demo->text.clear();
    for (const std::string& frame : sim::FramesWritten(demo->bus))
        demo->text += (demo->text.empty() ? "" : " ") + frame;
    return demo->text.c_str();
}

} // extern "C"
