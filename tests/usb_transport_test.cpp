// The USB face's side of USB/IP, as vhci_hcd speaks it: each case a script of what the USB core
// submits or unlinks and what must come back, every reply compared byte for byte with a header
// written from the protocol's layout. The other end of the socket pair stands in for vhci_hcd.
#include "sim/kernel/kernel_face.h"
#include "sim/usb/usb_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Spaces are dropped before pairing, so a pair may straddle a space ("0 1" gives 0x01). A trailing
// odd digit is ignored, an empty text gives no bytes, and a non-hex digit makes std::stoul throw.
Bytes Hex(const char* text) {
    Bytes bytes;
    std::string digits;
    for (const char* c = text; *c; ++c) {
        if (*c != ' ')
            digits += *c;
    }
    // The i + 1 bound stops before a lone last digit, so substr always gets two characters.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// USB/IP's 48-byte header: big-endian words at the given offsets, the rest zero.
Bytes Header(std::initializer_list<std::pair<std::size_t, std::uint32_t>> words) {
    // Each word is written big-endian at its offset, and a later pair overwrites an earlier one at
    // the same offset. For example {0, 3} fills bytes 0 to 3 with 00 00 00 03.
    Bytes header(48);
    for (const auto& [offset, value] : words) {
        std::uint32_t big = htonl(value);
        std::memcpy(header.data() + offset, &big, 4);
    }
    return header;
}

// These are the header's first word. Each reply's code is its command's code plus two.
const std::uint32_t CmdSubmit = 1, CmdUnlink = 2, RetSubmit = 3, RetUnlink = 4;

// When given is false, the face must send nothing for the step. The status is sent as the reply's
// status word, so a negative errno goes out in two's complement.
struct Answer {
    bool given;
    int status;
    const char* data; // what an IN transfer returns
};

// Done and Stall both reply without data, Stall with -EPIPE. Nothing expects silence, as for a
// request that stays pending.
const Answer Done = {true, 0, ""};
const Answer Stall = {true, -EPIPE, ""};
const Answer Nothing = {false, 0, ""};
Answer Data(const char* hex) {
    return {true, 0, hex};
}

// One command that the test sends in vhci_hcd's place. Unused fields stay empty or zero, because
// Submitted and Expected read only the ones that match the command.
struct Step {
    std::uint32_t command;
    std::uint32_t seqnum;
    std::uint32_t endpoint;  // submit: 0 for a control transfer
    std::uint32_t direction; // submit: 1 for IN
    const char* setup;       // submit: the setup packet
    const char* out;         // submit OUT: the data
    std::uint32_t length;    // submit IN: the buffer's length; unlink: the seqnum unlinked
    Answer answer;
};

// A control IN transfer on endpoint 0 with no OUT data. The answer's data is what must come back.
Step In(std::uint32_t seqnum, const char* setup, std::uint32_t length, Answer answer) {
    return {CmdSubmit, seqnum, 0, 1, setup, "", length, answer};
}
// Length stays zero because Submitted takes an OUT transfer's length from the data's size.
Step Out(std::uint32_t seqnum, const char* setup, const char* data, Answer answer) {
    return {CmdSubmit, seqnum, 0, 0, setup, data, 0, answer};
}
// usbhid's interrupt IN request, submitted while a program holds the device open.
Step Interrupt(std::uint32_t seqnum, std::uint32_t endpoint) {
    // It expects no answer, since the request stays queued until a later Unlink gives it back.
    return {CmdSubmit, seqnum, endpoint, 1, "0000000000000000", "", 64, Nothing};
}
// The unlinked seqnum goes in length, and status is what RET_UNLINK must carry.
Step Unlink(std::uint32_t seqnum, std::uint32_t unlinked, int status) {
    return {CmdUnlink, seqnum, 0, 0, "", "", unlinked, {true, status, ""}};
}

// The result is the 48-byte header with the setup packet at offset 40, followed by any OUT data.
// For an unlink the setup text is empty, so offset 40 stays zero.
Bytes Submitted(const Step& step) {
    Bytes out = Hex(step.out);
    // For IN this is the buffer length that the kernel offers; for OUT it is the number of bytes
    // that follow the header.
    std::uint32_t length = step.direction ? step.length : static_cast<std::uint32_t>(out.size());
    // Offset 8 holds the same value in every command. Offset 20 names the unlinked seqnum only for
    // unlinks, and offset 24 carries the transfer length only for submits.
    Bytes bytes = Header({{0, step.command},
                          {4, step.seqnum},
                          {8, 0x10002},
                          {12, step.direction},
                          {16, step.endpoint},
                          {20, step.command == CmdUnlink ? step.length : 0},
                          {24, step.command == CmdUnlink ? 0 : length}});
    Bytes setup = Hex(step.setup);
    std::copy(setup.begin(), setup.end(), bytes.begin() + 40);
    bytes.insert(bytes.end(), out.begin(), out.end());
    return bytes;
}

// An unanswered step expects an empty vector, so any stray reply fails the comparison.
Bytes Expected(const Step& step) {
    if (!step.answer.given)
        return {};
    auto status = static_cast<std::uint32_t>(step.answer.status);
    // RET_UNLINK carries only the seqnum and the status, and no data.
    if (step.command == CmdUnlink)
        return Header({{0, RetUnlink}, {4, step.seqnum}, {20, status}});
    Bytes data = Hex(step.answer.data);
    // Any failing status gives length 0. Otherwise IN reports the size of the data returned, and
    // OUT echoes how many bytes were sent. So a stalled IN has a bare header.
    std::uint32_t length = step.answer.status ? 0
                           : step.direction   ? static_cast<std::uint32_t>(data.size())
                                              : static_cast<std::uint32_t>(Hex(step.out).size());
    Bytes bytes = Header({{0, RetSubmit}, {4, step.seqnum}, {20, status}, {24, length}});
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The options go to StartScenario. misdirected is compared with whether scenario.misdirected holds
// any text, and unplugged with FdOf(0) being negative after the last step.
struct UsbCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> steps;
    bool misdirected = false; // a report reached the touch screen's interface
    bool unplugged = false;   // the device is gone after the last step
};

// gtest prints a case by its name instead of dumping its bytes.
void PrintTo(const UsbCase& c, std::ostream* out) {
    *out << c.name;
}

// Setup packets: bmRequestType, bRequest, wValue, wIndex, wLength, little-endian.
const char DeviceDescriptor[] = "80 06 0001 0000 4000";
// Both address wIndex 0. Under --split-digitizer a case below expects a STALL for that wIndex and
// success for 0100.
const char SetReportToVendor[] = "21 09 0103 0000 0D00";
const char GetReportFromVendor[] = "A1 01 0103 0000 0D00";
const char VersionQuery[] = "01 04 01 4F 49 0D 00 00 00 00 00 00 00";
const char ReportDescriptor[] = "81 06 0022 0000 1A00";
const char VendorCollection[] = "06 00FF 09 01 A1 01 85 01 06 00FF 09 01 15 00 26 FF00 75 08 "
                                "95 0C B1 02 C0";

// The steps run in order within one transport. In GivesBackAnUnlinkedInterruptRequest, the first
// unlink of seqnum 1 must return -ECONNRESET and the repeat must return 0. In StallsAtBindOnce,
// the report descriptor stalls once and is then given.
const UsbCase Cases[] = {
    {"Binds",
     {"--version", "1.0.7"},
     {In(1, DeviceDescriptor, 64, Data("12 01 0002 00 00 00 40 3412 8888 0001 01 02 03 01")),
      In(2, "80 06 0006 0000 0A00", 10, Stall), // no device qualifier at full speed
      In(3, "80 06 0002 0000 0900", 9, Data("09 02 2200 01 01 00 80 32")),
      In(4, "80 06 0003 0000 FF00", 255, Data("04 03 0904")), // English (US) only
      In(5, "80 06 0303 0904 FF00", 255,
         Data("1E 03 7400 6F00 7500 6300 6800 7000 6100 7400 6300 6800 2D00 3000 3000 3000")),
      Out(6, "00 09 0100 0000 0000", "", Done), // SET_CONFIGURATION
      Out(7, "21 0A 0000 0000 0000", "", Done), // SET_IDLE
      In(8, ReportDescriptor, 26, Data(VendorCollection)),
      In(9, "80 06 000F 0000 0500", 5, Stall)}}, // anything else: a STALL
    {"AnswersTheVersionQuery",
     {"--version", "1.0.7"},
     {Out(1, SetReportToVendor, VersionQuery, Done),
      In(2, GetReportFromVendor, 13, Data("01 07 01 31 2E 30 2E 37 0D 00 00 00 00"))}},
    {"GivesBackAnUnlinkedInterruptRequest",
     {"--version", "1.0.7"},
     {Interrupt(1, 1), Unlink(2, 1, -ECONNRESET), Unlink(3, 1, 0)}},
    {"StallsEveryReadWithReadErrors",
     {"--read-errors"},
     {Out(1, SetReportToVendor, VersionQuery, Done), In(2, GetReportFromVendor, 13, Stall)}},
    {"NeverAnswersWhenStalled",
     {"--stall"},
     {Out(1, SetReportToVendor, VersionQuery, Nothing), Unlink(2, 1, -ECONNRESET)}},
    {"StallsAtBindOnce",
     {"--stall-bind"},
     {Out(1, "21 0A 0000 0000 0000", "", Stall), In(2, ReportDescriptor, 26, Stall),
      In(3, ReportDescriptor, 26, Data(VendorCollection))}},
    {"TakesReportsOnTheVendorInterfaceOnly",
     {"--version", "1.0.7", "--split-digitizer"},
     {Out(1, "21 09 0103 0000 0D00", VersionQuery, Stall),
      Out(2, "21 09 0103 0100 0D00", VersionQuery, Done)},
     true},
    {"LeavesTheBusAfterItsLastCommand",
     {"--version", "1.0.7", "--vanish-after", "1"},
     {Out(1, SetReportToVendor, VersionQuery, Done)},
     false,
     true},
};

class UsbTransport : public ::testing::TestWithParam<UsbCase> {
  protected:
    void SetUp() override {
        int pair[2];
        // pair[0] goes to the transport as the device's socket, and pair[1] is the kernel's end,
        // read and written here.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        kernel = pair[1];
        transport = sim::MakeUsbTransport({pair[0]});
        bool help = false;
        // An empty string means success. help is only an output and is ignored here.
        ASSERT_EQ(sim::StartScenario(GetParam().options, "usb", *transport, scenario, help), "");
        ASSERT_EQ(transport->Create(scenario), "");
    }

    void TearDown() override {
        // The scenario is removed before the kernel's end is closed. TearDown closes only that
        // end.
        transport->Remove(scenario);
        close(kernel);
    }

    // Everything the face has sent so far.
    Bytes Received() {
        // MSG_DONTWAIT ends the loop as soon as nothing is queued, so only bytes that Serve has
        // already sent are counted.
        Bytes bytes;
        std::uint8_t chunk[512];
        ssize_t got;
        while ((got = recv(kernel, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        return bytes;
    }

    int kernel = -1;
    std::unique_ptr<sim::FaceTransport> transport;
    sim::FaceScenario scenario;
};

// Each command gets exactly one Serve call, and then everything queued is compared with the
// expected reply. Replies therefore have to be sent before Serve returns.
TEST_P(UsbTransport, AnswersAsScripted) {
    for (const Step& step : GetParam().steps) {
        Bytes submitted = Submitted(step);
        ASSERT_EQ(send(kernel, submitted.data(), submitted.size(), 0),
                  static_cast<ssize_t>(submitted.size()));
        transport->Serve(scenario, 0);
        EXPECT_EQ(Received(), Expected(step)) << "seqnum " << step.seqnum;
    }
    // Checked once after the whole script, and the misdirection text is printed on failure.
    EXPECT_EQ(!scenario.misdirected.empty(), GetParam().misdirected) << scenario.misdirected;
    EXPECT_EQ(transport->FdOf(0) < 0, GetParam().unplugged);
}

// There is no name generator, so instances are numbered and PrintTo supplies the readable name.
INSTANTIATE_TEST_SUITE_P(Usbip, UsbTransport, ::testing::ValuesIn(Cases));

} // namespace
