// touchpatch-uhid: the simulated bus and touch controller presented to the Linux kernel's HID core
// as uhid devices, one per bus interface, so that the real HID stack above it (hidraw, and Wine's
// hidclass over it) reaches the same controller model as the host stand-in and the simulated
// Windows DLLs. Runs until SIGINT or SIGTERM, then removes its devices. On SIGHUP it takes the
// next scenario's options from the --next file and goes on with the same devices, so that a
// session above them (Wine's, which sees no hotplug) can serve several scenarios.
#include "sim/kernel/kernel_face.h"

#include <linux/uhid.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char Usage[] =
    "usage: touchpatch-uhid [options]\n"
    "Presents the simulated touch controller and its decoys as uhid devices on this kernel's\n"
    "HID core, answering feature report 1 from the controller model, until SIGINT or SIGTERM.\n"
    "Needs /dev/uhid (root).\n\n"
    "%s";

struct UhidDevice {
    int fd = -1;
    bool started = false;
    bool destroyed = false;
};

bool SendEvent(int fd, const uhid_event& event) {
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

struct UhidTransport : sim::FaceTransport {
    std::vector<UhidDevice> devices;

    std::string Refuse(const sim::FaceOptions& options) const override {
        if (options.splitDigitizer)
            return "a uhid device has one interface: --split-digitizer is for USB";
        if (options.stallBind)
            return "uhid binds without requests: --stall-bind is for USB";
        return {};
    }

    std::string Create(sim::FaceScenario& scenario) override {
        devices.resize(scenario.bus.interfaces.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const sim::SimulatedInterface& device = scenario.bus.interfaces[i];
            std::vector<std::uint8_t> descriptor = sim::ReportDescriptorsOf(scenario, i).back();
            devices[i].fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
            if (devices[i].fd < 0)
                return std::string("cannot open /dev/uhid: ") + std::strerror(errno);
            uhid_event event{};
            event.type = UHID_CREATE2;
            std::snprintf(reinterpret_cast<char*>(event.u.create2.name),
                          sizeof event.u.create2.name, "%s",
                          sim::DeviceNameOf(scenario, i).c_str());
            // Wine lists devices by instance path, which holds the serial: it sets the order among
            // devices of one vendor and product.
            std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq),
                          sizeof event.u.create2.uniq, "%s", sim::SerialOf(i).c_str());
            event.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
            event.u.create2.bus = 0x03; // BUS_USB
            event.u.create2.vendor = device.vendorId;
            event.u.create2.product = device.productId;
            event.u.create2.version = 0x0100;
            std::copy(descriptor.begin(), descriptor.end(), event.u.create2.rd_data);
            if (!SendEvent(devices[i].fd, event))
                return std::string("cannot create a uhid device: ") + std::strerror(errno);
        }
        return {};
    }

    int FdOf(std::size_t index) const override {
        return devices[index].destroyed ? -1 : devices[index].fd;
    }

    void Serve(sim::FaceScenario& scenario, std::size_t index) override {
        ServeDevice(scenario, static_cast<int>(index));
    }

    std::string NodeOf(const sim::FaceScenario&, std::size_t index) override {
        return devices[index].started ? sim::HidrawNodeOf(sim::SerialOf(index)) : std::string();
    }

    void Remove(sim::FaceScenario&) override {
        for (UhidDevice& device : devices) {
            if (device.fd < 0)
                continue;
            Destroy(device);
            close(device.fd);
            device.fd = -1;
        }
    }

  private:
    static void Destroy(UhidDevice& device) {
        if (device.destroyed)
            return;
        uhid_event event{};
        event.type = UHID_DESTROY;
        SendEvent(device.fd, event);
        device.destroyed = true;
    }

    void ServeDevice(sim::FaceScenario& scenario, int index) {
        UhidDevice& device = devices[static_cast<std::size_t>(index)];
        uhid_event event{};
        if (read(device.fd, &event, sizeof event) <= 0)
            return;
        switch (event.type) {
        case UHID_START:
            device.started = true;
            break;
        case UHID_GET_REPORT:
            AnswerGetReport(scenario, index, event.u.get_report);
            break;
        case UHID_SET_REPORT:
            AnswerSetReport(scenario, index, event.u.set_report);
            break;
        case UHID_OPEN:
            // The kernel's first opener of the device arrived: a program opened its node.
            sim::NoteOnTrace(scenario, index, "open");
            break;
        default:
            break; // close, output reports: nothing to answer
        }
    }

    void AnswerGetReport(sim::FaceScenario& scenario, int index,
                         const uhid_get_report_req& request) {
        sim::FeatureReportBytes report{};
        sim::FaceReply answer = request.rtype == UHID_FEATURE_REPORT
                                    ? sim::AnswerGetFeature(scenario, index, request.rnum, report)
                                    : sim::FaceReply::Error;
        if (answer == sim::FaceReply::Nothing)
            return;
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.id;
        if (answer == sim::FaceReply::Error) {
            reply.u.get_report_reply.err = EIO;
        } else {
            // The data starts with the report ID, as the kernel hands it on to hidraw.
            reply.u.get_report_reply.size = static_cast<std::uint16_t>(report.size());
            std::copy(report.begin(), report.end(), reply.u.get_report_reply.data);
        }
        SendEvent(devices[static_cast<std::size_t>(index)].fd, reply);
    }

    void AnswerSetReport(sim::FaceScenario& scenario, int index,
                         const uhid_set_report_req& request) {
        sim::FaceReply answer =
            request.rtype == UHID_FEATURE_REPORT
                ? sim::AnswerSetFeature(scenario, index, request.data, request.size)
                : sim::FaceReply::Error;
        if (answer == sim::FaceReply::Nothing)
            return;
        UhidDevice& device = devices[static_cast<std::size_t>(index)];
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        reply.u.set_report_reply.err = answer == sim::FaceReply::Data ? 0 : EIO;
        SendEvent(device.fd, reply);
        if (!scenario.bus.InterfacePresent(index)) {
            // The controller leaves the bus right after taking this command: unplugged.
            Destroy(device);
            sim::NoteOnTrace(scenario, index, "unplugged");
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    UhidTransport transport;
    return sim::RunFace("touchpatch-uhid", Usage, "uhid", argc, argv, transport);
}
