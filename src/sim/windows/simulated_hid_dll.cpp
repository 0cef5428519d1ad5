// The Windows face of the simulated bus: hid.dll, and through forwarders setupapi.dll, for running
// the real touchpatch.exe under Wine against the simulated touch controller. Test tooling, never
// shipped. The bus is laid out by TOUCHPATCH_SIMBUS (touchpatch-sim's options); what crosses it
// is written to the file that TOUCHPATCH_SIMTRACE names, and the time spent in the device-list
// walks and the report calls, at exit, to the file that TOUCHPATCH_SIMTIMING names.
#include "sim/bus_layout.h"
#include "sim/simulated_win32.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct DllBus {
    sim::SimulatedBus bus;
    std::FILE* trace = nullptr;
    std::string timingPath;
};

std::string FileNameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void WriteTiming();

DllBus& TheBus() {
    // Made on first use and kept until the process ends.
    static DllBus* made = [] {
        auto* dll = new DllBus;
        dll->bus.realTime = true;
        sim::BusLayout layout;
        const char* options = std::getenv("TOUCHPATCH_SIMBUS");
        std::string error = sim::ParseBusLayout(sim::SplitWords(options ? options : ""), layout);
        if (!error.empty()) {
            std::fprintf(stderr, "simulated hid.dll: TOUCHPATCH_SIMBUS: %s; the bus is empty\n",
                         error.c_str());
            layout = sim::BusLayout();
            layout.controller = false;
        }
        sim::BuildBus(layout, dll->bus);

        // The device paths become real files, so that the system's CreateFileA opens them: in a
        // folder of this process's own, or in the one that TOUCHPATCH_SIMBUS_FOLDER names, for
        // programs run one after another that must meet the same paths, as on a machine.
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        const char* named = std::getenv("TOUCHPATCH_SIMBUS_FOLDER");
        std::string folder =
            std::string(temp) + "touchpatch-simbus-" +
            (named && *named ? std::string(named) : std::to_string(GetCurrentProcessId()));
        CreateDirectoryA(folder.c_str(), nullptr);
        for (sim::SimulatedInterface& device : dll->bus.interfaces) {
            device.devicePath = folder + "\\" + FileNameOf(device.devicePath);
            HANDLE file = CreateFileA(device.devicePath.c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }

        const char* tracePath = std::getenv("TOUCHPATCH_SIMTRACE");
        if (tracePath && *tracePath)
            dll->trace = std::fopen(tracePath, "w");
        if (dll->trace) {
            dll->bus.onEvent = [dll](const sim::TraceEvent& event) {
                sim::WriteTraceLine(dll->trace, dll->bus, event);
            };
        }
        const char* timingPath = std::getenv("TOUCHPATCH_SIMTIMING");
        if (timingPath && *timingPath) {
            dll->timingPath = timingPath;
            std::atexit(WriteTiming);
        }
        return dll;
    }();
    return *made;
}

// "walks N MS" and "report-calls N MS", in milliseconds with microseconds.
void WriteTiming() {
    const DllBus& dll = TheBus();
    std::FILE* file = std::fopen(dll.timingPath.c_str(), "w");
    if (!file)
        return;
    auto ms = [](std::chrono::nanoseconds time) { return static_cast<double>(time.count()) / 1e6; };
    std::fprintf(file, "walks %d %.3f\nreport-calls %d %.3f\n", dll.bus.listsDestroyed,
                 ms(dll.bus.walkTime), dll.bus.reportCalls, ms(dll.bus.reportCallTime));
    std::fclose(file);
}

} // namespace

namespace sim {

SimulatedBus& FaceBus() {
    return TheBus().bus;
}

// The handle is the system's own, on one of the bus's files: its final path names the interface.
int FaceInterfaceOf(HANDLE handle) {
    char path[1024];
    DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path)
        return -1;
    std::string name = FileNameOf(std::string(path, length));
    const std::vector<SimulatedInterface>& interfaces = FaceBus().interfaces;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (FileNameOf(interfaces[i].devicePath) == name)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace sim
