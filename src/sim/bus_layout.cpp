/*
 * Turns a scenario's option words into a BusLayout and lays that layout out as interfaces on a
 * SimulatedBus. SplitWords first cuts the text into words, and ParseBusLayout fills the layout
 * from them, stopping at the first bad one. BuildBus then appends the decoys, then the
 * controller's vendor collection, then an optional second controller, in that order, so interface
 * indices follow this order. HidDevicePath gives each interface a Windows-style path built from
 * its identifiers, collection number and instance.
 */
#include "sim/bus_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace sim {

const char BusLayoutUsage[] =
    "  --version TEXT          the controller's firmware version (default 1.0.7)\n"
    "  --ids VVVV:PPPP         its vendor and product identifiers in hex (default 1234:8888)\n"
    "  --no-controller         no controller on the bus\n"
    "  --second-controller VVVV:PPPP\n"
    "                          a second controller behind the first, with these identifiers\n"
    "  --decoys N              N other interfaces before it: other devices, and the\n"
    "                          controller's own other collections (default 0)\n"
    "  --silent N              the controller answers nothing to its first N commands\n"
    "  --garble N              then answers noise to the next N commands\n"
    "  --vanish-after N        the controller leaves the bus after N commands\n"
    "  --refuse-parameter HH   never acknowledges parameter HH (hex), e.g. 3C\n"
    "  --refuse-closing        never acknowledges the closing command\n";

namespace {

// Accepts only a whole, non-negative number not above limit: "" fails, "12x" fails because end
// stops at 'x', and "-1" fails. A value too large for long is clamped by strtol and then fails the
// limit.
bool ParseNumber(const std::string& text, int base, long limit, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, base);
    return !text.empty() && *end == '\0' && value >= 0 && value <= limit;
}

// When sameIdentifiersAsController is set, vendorId and productId are ignored and the layout's
// controller identifiers are used instead.
struct DecoyKind {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t usagePage;
    bool sameIdentifiersAsController;
};

// Keyboards and mice, the controller's digitizer and mouse collections, and look-alikes whose
// identifiers are swapped between the two supported pairs.
const DecoyKind DecoyKinds[] = {
    {0x046D, 0xC31C, 0x0001, false},
    {0, 0, 0x000D, true},
    {0x1234, 0x1688, 0xFF00, false},
    {0x045E, 0x0040, 0x0001, false},
    {0, 0, 0x0001, true},
    {0x1BFD, 0x8888, 0xFF00, false},
    {0x0483, 0x5750, 0xFF00, false},
    {0x1BFD, 0x1688, 0x000D, false},
};

// "VVVV:PPPP" in hex.
bool ParseIdentifiers(const std::string& text, std::uint16_t& vendorId, std::uint16_t& productId) {
    long vendor = 0;
    long product = 0;
    std::size_t colon = text.find(':');
    // Both halves must be hex in 0..0xFFFF: "1234:" fails on the empty product and "12345:1" on
    // the limit. The outputs are written only after both halves parse.
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), 16, 0xFFFF, vendor) ||
        !ParseNumber(text.substr(colon + 1), 16, 0xFFFF, product))
        return false;
    vendorId = static_cast<std::uint16_t>(vendor);
    productId = static_cast<std::uint16_t>(product);
    return true;
}

// These options take the following word as their value; any other word that is not one of the
// three flags is rejected as unknown.
bool IsValueOption(const std::string& option) {
    for (const char* known : {"--version", "--ids", "--second-controller", "--decoys", "--silent",
                              "--garble", "--vanish-after", "--refuse-parameter"}) {
        if (option == known)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The appended space ends the last word like any other, so trailing text is not lost, and runs
    // of whitespace give no empty words.
    for (char c : text + " ") {
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += c;
        else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

std::string ParseBusLayout(const std::vector<std::string>& words, BusLayout& layout) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& option = words[i];
        bool hasValue = i + 1 < words.size();
        const std::string value = hasValue ? words[i + 1] : std::string();
        long number = 0;
        // needs turns a failed check into the error message for this option.
        auto needs = [&](bool ok) { return ok ? std::string() : "bad value for " + option; };
        std::string error;
        // Flags consume no value and continue at once; value options consume the next word at the
        // end of the loop.
        if (option == "--help" || option == "-h") {
            layout.help = true;
            continue;
        } else if (option == "--no-controller") {
            layout.controller = false;
            continue;
        } else if (option == "--refuse-closing") {
            layout.behaviour.refuseClosing = true;
            continue;
        } else if (!IsValueOption(option)) {
            return "unknown option " + option;
        } else if (!hasValue) {
            return option + " needs a value";
        } else if (option == "--version") {
            // --version takes one to eight characters.
            error = needs(!value.empty() && value.size() <= 8);
            layout.behaviour.version = value;
        } else if (option == "--ids") {
            error = needs(ParseIdentifiers(value, layout.vendorId, layout.productId));
        } else if (option == "--second-controller") {
            error = needs(ParseIdentifiers(value, layout.secondVendorId, layout.secondProductId));
            layout.secondController = true;
        } else if (option == "--decoys") {
            error = needs(ParseNumber(value, 10, 4096, number));
            layout.decoys = static_cast<int>(number);
        } else if (option == "--silent") {
            error = needs(ParseNumber(value, 10, 1000, number));
            layout.behaviour.silentExchanges = static_cast<int>(number);
        } else if (option == "--garble") {
            error = needs(ParseNumber(value, 10, 1000, number));
            layout.behaviour.garbledExchanges = static_cast<int>(number);
        } else if (option == "--vanish-after") {
            error = needs(ParseNumber(value, 10, 1000, number));
            layout.behaviour.vanishAfterExchanges = static_cast<int>(number);
        } else if (option == "--refuse-parameter") {
            error = needs(ParseNumber(value, 16, 0xFF, number));
            // Each --refuse-parameter adds to a set, so the option may repeat and duplicates
            // collapse; every other value option overwrites any earlier setting.
            layout.behaviour.refusedParameters.insert(static_cast<int>(number));
        }
        if (!error.empty())
            return error;
        // Skips the value just used: for "--decoys 3 --silent 2", options are read at indices 0
        // and 2.
        ++i;
    }
    return {};
}

std::string HidDevicePath(std::uint16_t vendorId, std::uint16_t productId, int collection,
                          int instance) {
    char path[160];
    // Identifiers print as four lowercase hex digits, and collection and instance as zero-padded
    // decimals. Vendor 0x1234, product 0x8888, collection 2 and instance 3 give
    // "vid_1234&pid_8888&col02" and "&0&0003". The instance also shifts the hex field, so each
    // instance gets a distinct path.
    std::snprintf(path, sizeof path,
                  "\\\\?\\hid#vid_%04x&pid_%04x&col%02d#7&%08x&0&%04d#"
                  "{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vendorId, productId, collection, 0x2a17c0deu + static_cast<unsigned>(instance),
                  instance);
    return path;
}

std::shared_ptr<SimulatedController> BuildBus(const BusLayout& layout, SimulatedBus& bus) {
    // Decoys take indices 0 to decoys-1 and cycle through the eight DecoyKinds: with --decoys 10,
    // decoys 8 and 9 reuse the first two kinds.
    for (int i = 0; i < layout.decoys; ++i) {
        const DecoyKind& kind = DecoyKinds[static_cast<std::size_t>(i) % std::size(DecoyKinds)];
        SimulatedInterface decoy;
        // A decoy borrowing the controller's identifiers differs from the controller's interface
        // only in usage page and in the collection number of its path.
        decoy.vendorId = kind.sameIdentifiersAsController ? layout.vendorId : kind.vendorId;
        decoy.productId = kind.sameIdentifiersAsController ? layout.productId : kind.productId;
        decoy.usagePage = kind.usagePage;
        decoy.devicePath = HidDevicePath(decoy.vendorId, decoy.productId, 1, i);
        bus.interfaces.push_back(decoy);
    }
    // Without a controller, the decoys are still laid out.
    if (!layout.controller)
        return nullptr;
    SimulatedInterface command;
    command.vendorId = layout.vendorId;
    command.productId = layout.productId;
    command.usagePage = 0xFF00;
    // The controller follows the decoys at index decoys, with collection 2 where every decoy uses
    // 1.
    command.devicePath = HidDevicePath(layout.vendorId, layout.productId, 2, layout.decoys);
    command.controller = std::make_shared<SimulatedController>(layout.behaviour);
    bus.interfaces.push_back(command);
    if (layout.secondController) {
        // The second controller copies the first interface, then takes its own identifiers, a path
        // at instance decoys + 1 and its own model built from the same behaviour, so the two
        // models share no state.
        SimulatedInterface second = command;
        second.vendorId = layout.secondVendorId;
        second.productId = layout.secondProductId;
        second.devicePath =
            HidDevicePath(layout.secondVendorId, layout.secondProductId, 2, layout.decoys + 1);
        second.controller = std::make_shared<SimulatedController>(layout.behaviour);
        bus.interfaces.push_back(second);
    }
    // Only the first controller is returned; the second is reachable through bus.interfaces.
    return command.controller;
}

} // namespace sim
