// Reading a feature report whose 13 bytes, and the reader's maxLength, come from the input: the
// copy takes exactly min(maxLength, 10, length byte) bytes from offset 2, and nothing else moves.
#include "fuzz_check.h"
#include "hidlink/feature_report.h"
#include "sim/host/host_platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs shorter than four bytes give no maxLength and are skipped; the rest of the input, up
    // to held.size() bytes, becomes the held report.
    if (size < 4)
        return 0;
    unsigned maxLength = 0;
    std::memcpy(&maxLength, data, sizeof maxLength);
    sim::FeatureReportBytes held{};
    // Bytes past the input's end stay zero, so a short input has length byte 0 and the expected
    // count is 0.
    std::copy_n(data + 4, std::min<std::size_t>(size - 4, held.size()), held.begin());

    sim::SimulatedBus bus;
    hostplatform::ScopedBus scoped(bus);
    sim::SimulatedInterface device;
    device.devicePath = "controller";
    device.vendorId = 0x1234;
    device.productId = 0x8888;
    device.usagePage = 0xFF00;
    device.controller = std::make_shared<sim::SimulatedController>();
    device.controller->Hold(held);
    bus.interfaces.push_back(device);

    HANDLE handle = CreateFileA("controller", 0, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    const unsigned char Sentinel = 0xA5;
    unsigned char buffer[32];
    // The reader writes at offset 8, so the first 8 sentinel bytes and everything after the copied
    // bytes must come back untouched; the largest copy (10 bytes, up to offset 18) leaves 14 guard
    // bytes after it.
    std::memset(buffer, Sentinel, sizeof buffer);
    int count = ReadReplyReport(handle, buffer + 8, maxLength);
    CloseHandle(handle);

    // held[1] is the length byte and the copy starts at held[2]. For example, maxLength 100 with
    // length byte 7 expects 7 bytes; maxLength 3 with length byte 200 expects 3.
    unsigned expected = std::min({maxLength, 10u, static_cast<unsigned>(held[1])});
    FuzzCheck(count == static_cast<int>(expected), "count is not min(maxLength, 10, length byte)");
    FuzzCheck(std::memcmp(buffer + 8, held.data() + 2, expected) == 0, "copied the wrong bytes");
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
        if (i < 8 || i >= 8 + expected)
            FuzzCheck(buffer[i] == Sentinel, "wrote outside the copied bytes");
    }
    // The handle was closed above, so every handle the reader opened must have been closed as
    // well.
    FuzzCheck(bus.openHandles == 0, "handle left open");
    return 0;
}
