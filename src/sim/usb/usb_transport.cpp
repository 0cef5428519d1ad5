// The USB face's transport: the simulated bus's interfaces presented to the Linux kernel as USB
// devices through the USB/IP virtual host controller (vhci_hcd). Each device is a socket whose
// other end vhci_hcd holds, and every USB request block the USB core submits for it arrives here
// and is answered here, with data, with a STALL, or never. Closing a device's socket unplugs it.
#include "sim/usb/usb_transport.h"

#include "sim/kernel/kernel_face.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char AttachFile[] = "/sys/devices/platform/vhci_hcd.0/attach";

// USB/IP's commands and replies (big-endian, 48-byte headers).
const std::uint32_t CmdSubmit = 1;
const std::uint32_t CmdUnlink = 2;
const std::uint32_t RetSubmit = 3;
const std::uint32_t RetUnlink = 4;
const std::uint32_t FullSpeed = 2;
const int Stalled = -EPIPE;

// Standard and HID class requests on endpoint 0.
const std::uint8_t GetStatus = 0x00;
const std::uint8_t GetDescriptor = 0x06;
const std::uint8_t SetConfiguration = 0x09;
const std::uint8_t HidGetReport = 0x01;
const std::uint8_t HidSetReport = 0x09;
const std::uint8_t HidSetIdle = 0x0A;
const std::uint8_t FeatureReportType = 3;

struct Submitted {
    std::uint32_t seqnum = 0;
    std::uint32_t direction = 0; // 1: in
    std::uint32_t endpoint = 0;
    std::uint8_t setup[8] = {};
    std::vector<std::uint8_t> data; // what an out transfer carries
    std::size_t length = 0;         // what an in transfer may return
};

struct UsbDevice {
    int socket = -1; // ours; vhci_hcd holds the other end
    bool gone = false;
    // Requests left unanswered, which the core may unlink: the interface of an interrupt IN
    // request (an interface is open while it has one), -1 for a control transfer.
    std::map<std::uint32_t, int> pending;
    std::set<int> stalledDescriptor; // interfaces whose report descriptor's first request stalled
};

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    value = htonl(value);
    std::memcpy(bytes.data() + at, &value, 4);
}

std::uint32_t Get32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return ntohl(value);
}

bool ReadAll(int fd, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, into, size);
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

struct UsbTransport : sim::FaceTransport {
    std::vector<UsbDevice> devices;
    std::vector<int> given; // the devices' sockets when they are handed over, not attached

    std::string Refuse(const sim::FaceOptions&) const override {
        return {};
    }

    std::string Create(sim::FaceScenario& scenario) override {
        devices.resize(scenario.bus.interfaces.size());
        if (!given.empty()) {
            if (given.size() != devices.size())
                return "one socket per device";
            for (std::size_t i = 0; i < devices.size(); ++i)
                devices[i].socket = given[i];
            given.clear();
            return {};
        }
        std::size_t portsPerHub = PortsPerHub();
        if (portsPerHub == 0)
            return "cannot read vhci_hcd's ports (is vhci_hcd loaded?)";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::string error = Attach(i, portsPerHub);
            if (!error.empty())
                return error;
        }
        return {};
    }

    int FdOf(std::size_t index) const override {
        return devices[index].gone ? -1 : devices[index].socket;
    }

    void Serve(sim::FaceScenario& scenario, std::size_t index) override {
        UsbDevice& device = devices[index];
        std::uint8_t header[48];
        if (!ReadAll(device.socket, header, sizeof header)) {
            device.gone = true;
            return;
        }
        std::uint32_t command = Get32(header);
        if (command == CmdUnlink) {
            Unlink(device, Get32(header + 4), Get32(header + 20));
            return;
        }
        if (command != CmdSubmit) {
            device.gone = true;
            return;
        }
        Submitted request;
        request.seqnum = Get32(header + 4);
        request.direction = Get32(header + 12);
        request.endpoint = Get32(header + 16);
        request.length = Get32(header + 24);
        std::memcpy(request.setup, header + 40, 8);
        if (request.direction == 0 && request.length > 0) {
            request.data.resize(request.length);
            if (!ReadAll(device.socket, request.data.data(), request.length)) {
                device.gone = true;
                return;
            }
        }
        if (request.endpoint != 0) {
            // usbhid's interrupt IN request, outstanding while a program holds the device open:
            // the devices send no input reports.
            int interface = static_cast<int>(request.endpoint) - 1;
            bool alreadyOpen =
                std::any_of(device.pending.begin(), device.pending.end(),
                            [&](const auto& pending) { return pending.second == interface; });
            if (!alreadyOpen &&
                interface + 1 == static_cast<int>(sim::ReportDescriptorsOf(scenario, index).size()))
                sim::NoteOnTrace(scenario, static_cast<int>(index), "open");
            device.pending[request.seqnum] = interface;
            return;
        }
        AnswerControl(scenario, index, request);
    }

    std::string NodeOf(const sim::FaceScenario& scenario, std::size_t index) override {
        // The vendor collection is the device's last interface.
        int input = static_cast<int>(sim::ReportDescriptorsOf(scenario, index).size()) - 1;
        return sim::HidrawNodeOf(sim::SerialOf(index), input);
    }

    void Remove(sim::FaceScenario&) override {
        for (UsbDevice& device : devices) {
            if (device.socket >= 0)
                close(device.socket);
            device.socket = -1;
            device.gone = true;
        }
    }

  private:
    // How many ports each hub of vhci_hcd has (a kernel option, 8 by default, Debian's 15): its
    // ports in all, over its controllers, each with a USB 2 and a USB 3 hub.
    static std::size_t PortsPerHub() {
        std::size_t ports = 0;
        std::size_t controllers = 0;
        if (std::FILE* file = std::fopen("/sys/devices/platform/vhci_hcd.0/nports", "r")) {
            if (std::fscanf(file, "%zu", &ports) != 1)
                ports = 0;
            std::fclose(file);
        }
        while (access(("/sys/devices/platform/vhci_hcd." + std::to_string(controllers)).c_str(),
                      F_OK) == 0)
            ++controllers;
        return controllers ? ports / controllers / 2 : 0;
    }

    // Hands the kernel one end of a socket pair as the device on a USB 2 port of its own.
    std::string Attach(std::size_t index, std::size_t portsPerHub) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::string("cannot make a socket pair: ") + std::strerror(errno);
        UsbDevice& device = devices[index];
        device.socket = pair[0];
        // USB/IP's device ID: bus 1, and a device number of its own.
        std::uint32_t devid = (1u << 16) | static_cast<std::uint32_t>(index + 2);
        // Ports are numbered across vhci_hcd's controllers, each with its USB 2 hub's ports and
        // then its USB 3 hub's.
        std::size_t port = index / portsPerHub * 2 * portsPerHub + index % portsPerHub;
        std::string error;
        // A port that a device of an earlier run left is free only once vhci_hcd has finished
        // its disconnect, which it does in the background.
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::FILE* attach = std::fopen(AttachFile, "w");
            if (!attach) {
                error = std::string("cannot open ") + AttachFile + ": " + std::strerror(errno) +
                        " (is vhci_hcd loaded?)";
                break;
            }
            std::fprintf(attach, "%zu %d %u %u", port, pair[1], devid, FullSpeed);
            bool written = std::fflush(attach) == 0;
            int why = errno;
            bool closed = std::fclose(attach) == 0;
            if (written && closed) {
                error.clear();
                break;
            }
            error = "vhci_hcd refused port " + std::to_string(port) + ": " +
                    std::strerror(written ? errno : why);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(pair[1]);
        return error;
    }

    void Send(UsbDevice& device, const std::vector<std::uint8_t>& bytes) {
        if (send(device.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            device.gone = true;
    }

    void Reply(UsbDevice& device, const Submitted& request, int status,
               const std::vector<std::uint8_t>& data = {}) {
        std::size_t length = status == 0 && request.direction == 1
                                 ? std::min(data.size(), request.length)
                             : status == 0 ? request.data.size()
                                           : 0;
        std::vector<std::uint8_t> bytes(48);
        Put32(bytes, 0, RetSubmit);
        Put32(bytes, 4, request.seqnum);
        Put32(bytes, 20, static_cast<std::uint32_t>(status));
        Put32(bytes, 24, static_cast<std::uint32_t>(length));
        if (request.direction == 1)
            bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<long>(length));
        Send(device, bytes);
    }

    void Unlink(UsbDevice& device, std::uint32_t seqnum, std::uint32_t unlinked) {
        // A request still unanswered is given back unlinked; one answered already is not ours.
        // usbhid unlinks its interrupt IN request when the last program closes the device.
        auto request = device.pending.find(unlinked);
        int status = 0;
        if (request != device.pending.end()) {
            device.pending.erase(request);
            status = -ECONNRESET;
        }
        std::vector<std::uint8_t> bytes(48);
        Put32(bytes, 0, RetUnlink);
        Put32(bytes, 4, seqnum);
        Put32(bytes, 20, static_cast<std::uint32_t>(status));
        Send(device, bytes);
    }

    void AnswerControl(sim::FaceScenario& scenario, std::size_t index, const Submitted& request) {
        UsbDevice& device = devices[index];
        std::uint8_t type = request.setup[0];
        std::uint8_t code = request.setup[1];
        std::uint16_t value = static_cast<std::uint16_t>(request.setup[2] | request.setup[3] << 8);
        int interface = request.setup[4];
        std::vector<std::vector<std::uint8_t>> reports = sim::ReportDescriptorsOf(scenario, index);
        bool known = interface < static_cast<int>(reports.size());
        if ((type == 0x21 && code == HidSetReport) || (type == 0xA1 && code == HidGetReport)) {
            AnswerReport(scenario, index, request,
                         interface + 1 == static_cast<int>(reports.size()));
            return;
        }
        int status = 0;
        std::vector<std::uint8_t> data;
        if (type == 0x80 && code == GetDescriptor) {
            data = StandardDescriptor(scenario, index, value);
            status = data.empty() ? Stalled : 0;
        } else if (type == 0x80 && code == GetStatus) {
            data = {0, 0};
        } else if (type == 0x00 && code == SetConfiguration) {
        } else if (type == 0x81 && code == GetDescriptor && value >> 8 == 0x22 && known) {
            bool stall =
                scenario.options.stallBind && device.stalledDescriptor.insert(interface).second;
            data = reports[static_cast<std::size_t>(interface)];
            status = stall ? Stalled : 0;
        } else if (type == 0x21 && code == HidSetIdle && known) {
            status = scenario.options.stallBind ? Stalled : 0;
        } else {
            status = Stalled;
        }
        Reply(device, request, status, data);
        // What the USB core and usbhid asked, on the trace: the setup packet and the answer.
        char note[64];
        std::snprintf(note, sizeof note, "control %02X %02X %04X %04X %04X %s", type, code, value,
                      request.setup[4] | request.setup[5] << 8,
                      request.setup[6] | request.setup[7] << 8, status ? "stall" : "ok");
        sim::NoteOnTrace(scenario, static_cast<int>(index), note);
    }

    // A feature report set or got on the vendor collection's interface, answered from the model.
    void AnswerReport(sim::FaceScenario& scenario, std::size_t index, const Submitted& request,
                      bool vendorInterface) {
        UsbDevice& device = devices[index];
        std::uint8_t reportId = request.setup[2];
        bool feature = request.setup[3] == FeatureReportType;
        if (!vendorInterface) {
            scenario.misdirected += "a report went to the touch screen's interface; ";
            sim::NoteOnTrace(scenario, static_cast<int>(index), "report-to-touch-screen");
            Reply(device, request, Stalled);
            return;
        }
        sim::FeatureReportBytes report{};
        sim::FaceReply answer = sim::FaceReply::Error;
        if (request.setup[0] == 0xA1 && feature)
            answer = sim::AnswerGetFeature(scenario, static_cast<int>(index), reportId, report);
        else if (feature && !request.data.empty() && request.data[0] == reportId)
            answer = sim::AnswerSetFeature(scenario, static_cast<int>(index), request.data.data(),
                                           request.data.size());
        if (answer == sim::FaceReply::Nothing) {
            // Never answered: the core gives up when its timeout expires and unlinks it.
            device.pending[request.seqnum] = -1;
            return;
        }
        Reply(device, request, answer == sim::FaceReply::Data ? 0 : Stalled,
              std::vector<std::uint8_t>(report.begin(), report.end()));
        if (!scenario.bus.InterfacePresent(static_cast<int>(index))) {
            // The controller leaves the bus right after taking this command: a USB disconnect.
            close(device.socket);
            device.socket = -1;
            device.gone = true;
            sim::NoteOnTrace(scenario, static_cast<int>(index), "unplugged");
        }
    }

    // The device, configuration and string descriptors; empty (a STALL) for any other.
    static std::vector<std::uint8_t> StandardDescriptor(const sim::FaceScenario& scenario,
                                                        std::size_t index, std::uint16_t value) {
        const sim::SimulatedInterface& bus = scenario.bus.interfaces[index];
        switch (value >> 8) {
        case 1:
            return {18,
                    1,
                    0x00,
                    0x02,
                    0,
                    0,
                    0,
                    64, // USB 2.0, class per interface
                    static_cast<std::uint8_t>(bus.vendorId & 0xFF),
                    static_cast<std::uint8_t>(bus.vendorId >> 8),
                    static_cast<std::uint8_t>(bus.productId & 0xFF),
                    static_cast<std::uint8_t>(bus.productId >> 8),
                    0x00,
                    0x01,
                    1,
                    2,
                    3,
                    1}; // bcdDevice 1.00, strings 1 to 3
        case 2:
            return ConfigurationDescriptor(scenario, index);
        case 3:
            switch (value & 0xFF) {
            case 0:
                return {4, 3, 0x09, 0x04}; // English (US)
            case 1:
                return StringDescriptor("touchpatch");
            case 2:
                return StringDescriptor(sim::DeviceNameOf(scenario, index));
            case 3:
                return StringDescriptor(sim::SerialOf(index));
            default:
                return {};
            }
        default:
            return {}; // a full-speed device has no device qualifier
        }
    }

    // One configuration: per report descriptor, a HID interface with its interrupt IN endpoint,
    // without which usbhid does not bind.
    static std::vector<std::uint8_t> ConfigurationDescriptor(const sim::FaceScenario& scenario,
                                                             std::size_t index) {
        std::vector<std::vector<std::uint8_t>> reports = sim::ReportDescriptorsOf(scenario, index);
        std::vector<std::uint8_t> body;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            auto number = static_cast<std::uint8_t>(i);
            auto size = static_cast<std::uint16_t>(reports[i].size());
            std::uint8_t interface[] = {9, 4, number, 0, 1, 3, 0, 0, 0};
            std::uint8_t hid[] = {9,
                                  0x21,
                                  0x11,
                                  0x01,
                                  0,
                                  1,
                                  0x22,
                                  static_cast<std::uint8_t>(size & 0xFF),
                                  static_cast<std::uint8_t>(size >> 8)};
            std::uint8_t endpoint[] = {7, 5, static_cast<std::uint8_t>(0x81 + i), 3, 64, 0, 10};
            body.insert(body.end(), std::begin(interface), std::end(interface));
            body.insert(body.end(), std::begin(hid), std::end(hid));
            body.insert(body.end(), std::begin(endpoint), std::end(endpoint));
        }
        auto total = static_cast<std::uint16_t>(9 + body.size());
        std::vector<std::uint8_t> configuration = {9,
                                                   2,
                                                   static_cast<std::uint8_t>(total & 0xFF),
                                                   static_cast<std::uint8_t>(total >> 8),
                                                   static_cast<std::uint8_t>(reports.size()),
                                                   1,
                                                   0,
                                                   0x80,
                                                   50}; // bus-powered, 100 mA
        configuration.insert(configuration.end(), body.begin(), body.end());
        return configuration;
    }
};

} // namespace

namespace sim {

std::unique_ptr<FaceTransport> MakeUsbTransport(std::vector<int> sockets) {
    auto transport = std::make_unique<UsbTransport>();
    transport->given = std::move(sockets);
    return transport;
}

} // namespace sim
