// What must hold after a run over a simulated bus: the tests' and the lab's oracles, which no face
// that ships (the page's demonstration) carries.
#pragma once

#include "sim/simulated_bus.h"

#include <string>

namespace sim {

// What must hold after any run over a bus: no handle left open and never two at once, every
// list destroyed, every preparsed data freed, the machine's lock let go and every talk under it,
// and feature reports written only to a supported controller's vendor collection. Returns an
// empty string, or the first thing that broke.
std::string CheckBusInvariants(const SimulatedBus& bus);

// For a run that took the machine's lock: no device opened and no report moved outside it.
std::string CheckTalkUnderLock(const SimulatedBus& bus);

// The one of those that holds for every face, also for those whose programs keep their handles
// and lists to themselves (uhid, WebHID): no feature report written to anything but a supported
// controller's vendor collection. Returns an empty string, or the first report that broke it.
std::string CheckNoReportToDecoy(const SimulatedBus& bus);
bool IsSupportedVendorCollection(const SimulatedInterface& device);

// Whether the message shown fits what crossed the bus: "Success to patch touch parameters." only
// after an acknowledged closing command or a version reply that needs no patch; "Patch error."
// only after a parameter was sent; no message only when no parameter was ever sent and the
// version query got no valid answer. Returns an empty string, or what does not fit.
std::string CheckOutcome(const SimulatedBus& bus);

} // namespace sim
