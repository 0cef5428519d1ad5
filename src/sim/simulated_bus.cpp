/*
 * Implements the simulated bus. Lists, open handles, preparsed data and lock handles are numbers
 * drawn from one counter and kept in separate maps, so a number that is stale or belongs to
 * another kind is simply not found. Each call named by PlatformCall first passes through Inject,
 * which counts it and asks the fault injector; an injected failure becomes the return value or
 * lastError that the real call would give. Opens, closes, feature reports, waits, lock events and
 * message boxes go through Record, which stamps them with the bus clock, passes them to onEvent
 * and appends them to the trace.
 */
#include "sim/simulated_bus.h"

#include <algorithm>
#include <thread>

namespace sim {

// Gives the Windows API function that each simulated call stands for, with the size query told
// apart from the fetch of the same function; "?" is returned only for a value outside the enum.
const char* CallName(PlatformCall call) {
    switch (call) {
    case PlatformCall::GetClassDevs:
        return "SetupDiGetClassDevsA";
    case PlatformCall::EnumDeviceInterfaces:
        return "SetupDiEnumDeviceInterfaces";
    case PlatformCall::DetailSizeQuery:
        return "SetupDiGetDeviceInterfaceDetailA(size)";
    case PlatformCall::DetailFetch:
        return "SetupDiGetDeviceInterfaceDetailA";
    case PlatformCall::CreateFile:
        return "CreateFileA";
    case PlatformCall::GetAttributes:
        return "HidD_GetAttributes";
    case PlatformCall::GetPreparsedData:
        return "HidD_GetPreparsedData";
    case PlatformCall::GetCaps:
        return "HidP_GetCaps";
    case PlatformCall::SetFeature:
        return "HidD_SetFeature";
    case PlatformCall::GetFeature:
        return "HidD_GetFeature";
    case PlatformCall::MakeMutex:
        return "CreateMutexExA";
    case PlatformCall::WaitMutex:
        return "WaitForSingleObject";
    }
    return "?";
}

const char* FailureName(Failure failure) {
    switch (failure) {
    case Failure::None:
        return "none";
    case Failure::FalseResult:
        return "false result";
    case Failure::InvalidHandle:
        return "invalid handle";
    case Failure::AccessDenied:
        return "access denied";
    case Failure::SharingViolation:
        return "sharing violation";
    case Failure::NoSize:
        return "no size";
    case Failure::ShortSize:
        return "short size";
    case Failure::WrongSize:
        return "wrong size";
    case Failure::EmptyData:
        return "empty data";
    case Failure::ShortData:
        return "short data";
    }
    return "?";
}

// Calls not listed here have one way to fail, returning false; the listed ones get each failure
// kind that their callers branch on.
std::vector<Failure> FailuresOf(PlatformCall call) {
    switch (call) {
    case PlatformCall::GetClassDevs:
        return {Failure::InvalidHandle};
    // Another user's object of the name: with a DACL that shuts us out, or of another kind.
    case PlatformCall::MakeMutex:
        return {Failure::AccessDenied, Failure::InvalidHandle};
    case PlatformCall::CreateFile:
        return {Failure::InvalidHandle, Failure::AccessDenied, Failure::SharingViolation};
    case PlatformCall::DetailSizeQuery:
        return {Failure::NoSize, Failure::ShortSize, Failure::WrongSize};
    case PlatformCall::GetFeature:
        return {Failure::FalseResult, Failure::EmptyData, Failure::ShortData};
    default:
        return {Failure::FalseResult};
    }
}

// Skips every event but feature reports. The index is used without a range check, which works
// because report events are only recorded by WriteFeature and ReadFeature with the index they were
// given.
void WriteTraceLine(std::FILE* trace, const SimulatedBus& bus, const TraceEvent& event) {
    if (event.kind != TraceEvent::WriteReport && event.kind != TraceEvent::ReadReport)
        return;
    std::fprintf(trace, "%llu %s %s", static_cast<unsigned long long>(event.timeMs),
                 event.kind == TraceEvent::WriteReport ? "write" : "read",
                 event.succeeded ? "ok" : "failed");
    for (unsigned char byte : event.report)
        std::fprintf(trace, " %02X", byte);
    std::fprintf(trace, " %s\n",
                 bus.interfaces[static_cast<std::size_t>(event.interfaceIndex)].devicePath.c_str());
    std::fflush(trace);
}

std::vector<std::string> FramesWritten(const SimulatedBus& bus) {
    std::vector<std::string> frames;
    for (const TraceEvent& event : bus.trace) {
        if (event.kind != TraceEvent::WriteReport)
            continue;
        // Report ID, length, SOH, the command, CR: the command is bytes 3 to 1 + length.
        std::size_t end = std::max<std::size_t>(3, 1 + std::min<std::size_t>(event.report[1], 10));
        frames.emplace_back(event.report.begin() + 3,
                            event.report.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return frames;
}

Failure SimulatedBus::Inject(PlatformCall call, int interfaceIndex) {
    // The count rises before the injector is consulted, so a call's number is the same whether or
    // not an injector is set.
    ++injectableCalls;
    if (!inject)
        return Failure::None;
    return inject(CallSite{call, interfaceIndex, injectableCalls});
}

void SimulatedBus::Record(TraceEvent event) {
    // The time is stamped here, and onEvent sees the event before it is appended to trace.
    event.timeMs = NowMs();
    if (onEvent)
        onEvent(event);
    trace.push_back(std::move(event));
}

bool SimulatedBus::InterfacePresent(int interfaceIndex) const {
    if (interfaceIndex < 0 || interfaceIndex >= static_cast<int>(interfaces.size()))
        return false;
    const auto& controller = interfaces[static_cast<std::size_t>(interfaceIndex)].controller;
    // An interface with no controller is always present; one with a controller is present while
    // its Present() says so.
    return !controller || controller->Present();
}

long SimulatedBus::MakeList() {
    // Taken before the injection so that walkTime covers the whole walk, failed class-list call
    // included in timing but not in the list.
    auto madeAt = std::chrono::steady_clock::now();
    const std::uint32_t genFailure = 31;
    if (Inject(PlatformCall::GetClassDevs, -1) != Failure::None) {
        lastError = genFailure;
        return 0;
    }
    // The list is a snapshot of indices. Later removals leave it unchanged, and a failed attempt
    // makes no list and counts nothing. Numbers start at 1, so 0 never names a list.
    std::vector<int> present;
    for (int i = 0; i < static_cast<int>(interfaces.size()); ++i) {
        if (InterfacePresent(i))
            present.push_back(i);
    }
    long list = nextId_++;
    lists_[list] = {std::move(present), madeAt};
    ++listsMade;
    return list;
}

bool SimulatedBus::DestroyList(long list) {
    auto found = lists_.find(list);
    if (found == lists_.end())
        return false;
    // The walk ends when its list is destroyed. An unknown or already destroyed list returns false
    // and adds neither time nor count.
    walkTime += std::chrono::steady_clock::now() - found->second.madeAt;
    lists_.erase(found);
    ++listsDestroyed;
    return true;
}

bool SimulatedBus::ListIsOpen(long list) const {
    return lists_.count(list) != 0;
}

// Same lookup as EnumerateInterface, but with no injection and no count.
int SimulatedBus::ListMember(long list, long member) const {
    auto found = lists_.find(list);
    if (found == lists_.end() || member < 0 ||
        member >= static_cast<long>(found->second.members.size()))
        return -1;
    return found->second.members[static_cast<std::size_t>(member)];
}

int SimulatedBus::EnumerateInterface(long list, long member) {
    auto found = lists_.find(list);
    if (found == lists_.end() || member < 0 ||
        member >= static_cast<long>(found->second.members.size()))
        return -1;
    // The index comes from the snapshot, so an interface that has since vanished is still
    // enumerated; an injected failure returns -1, the same value as running past the end.
    int interfaceIndex = found->second.members[static_cast<std::size_t>(member)];
    if (Inject(PlatformCall::EnumDeviceInterfaces, interfaceIndex) != Failure::None)
        return -1;
    return interfaceIndex;
}

Failure SimulatedBus::DetailSizeFailure(int interfaceIndex) {
    return Inject(PlatformCall::DetailSizeQuery, interfaceIndex);
}

bool SimulatedBus::DetailFetchFails(int interfaceIndex) {
    return Inject(PlatformCall::DetailFetch, interfaceIndex) != Failure::None;
}

long SimulatedBus::Open(const std::string& path) {
    int interfaceIndex = -1;
    // No break, so where several present interfaces share a path the last one wins. No match
    // leaves -1, which OpenInterface turns into file not found.
    for (int i = 0; i < static_cast<int>(interfaces.size()); ++i) {
        if (interfaces[static_cast<std::size_t>(i)].devicePath == path && InterfacePresent(i))
            interfaceIndex = i;
    }
    return OpenInterface(interfaceIndex);
}

long SimulatedBus::OpenInterface(int interfaceIndex) {
    const std::uint32_t fileNotFound = 2;
    const std::uint32_t accessDenied = 5;
    const std::uint32_t sharingViolation = 32;
    // An absent interface fails before Inject, so that attempt is not counted as an injectable
    // call.
    if (!InterfacePresent(interfaceIndex)) {
        lastError = fileNotFound;
        return 0;
    }
    Failure failure = Inject(PlatformCall::CreateFile, interfaceIndex);
    if (failure != Failure::None) {
        // InvalidHandle, and any other kind, maps to file not found.
        lastError = failure == Failure::AccessDenied       ? accessDenied
                    : failure == Failure::SharingViolation ? sharingViolation
                                                           : fileNotFound;
        return 0;
    }
    long handle = nextId_++;
    handles_[handle] = interfaceIndex;
    ++openHandles;
    // mostOpenHandles keeps the peak so that a test can bound how many handles were ever open at
    // once.
    mostOpenHandles = std::max(mostOpenHandles, openHandles);
    const std::string& path = interfaces[static_cast<std::size_t>(interfaceIndex)].devicePath;
    Record({TraceEvent::Open, 0, interfaceIndex, path, {}, true, 0, {}});
    return handle;
}

bool SimulatedBus::Close(long handle) {
    auto found = handles_.find(handle);
    // An unknown or already closed handle returns false and records no event.
    if (found == handles_.end())
        return false;
    int interfaceIndex = found->second;
    handles_.erase(found);
    --openHandles;
    Record({TraceEvent::Close,
            0,
            interfaceIndex,
            interfaces[static_cast<std::size_t>(interfaceIndex)].devicePath,
            {},
            true,
            0,
            {}});
    return true;
}

int SimulatedBus::InterfaceOf(long handle) const {
    auto found = handles_.find(handle);
    return found == handles_.end() ? -1 : found->second;
}

bool SimulatedBus::ReadAttributes(int interfaceIndex, std::uint16_t& vendorId,
                                  std::uint16_t& productId) {
    if (!InterfacePresent(interfaceIndex) ||
        Inject(PlatformCall::GetAttributes, interfaceIndex) != Failure::None)
        return false;
    const SimulatedInterface& device = interfaces[static_cast<std::size_t>(interfaceIndex)];
    vendorId = device.vendorId;
    productId = device.productId;
    return true;
}

long SimulatedBus::ObtainPreparsedData(int interfaceIndex) {
    if (!InterfacePresent(interfaceIndex) ||
        Inject(PlatformCall::GetPreparsedData, interfaceIndex) != Failure::None)
        return 0;
    long preparsed = nextId_++;
    // The preparsed number remembers its interface, and ReadUsagePage reads through it without
    // checking that the interface is still present.
    preparsed_[preparsed] = interfaceIndex;
    ++preparsedObtained;
    return preparsed;
}

bool SimulatedBus::FreePreparsedData(long preparsed) {
    if (preparsed_.erase(preparsed) == 0)
        return false;
    ++preparsedFreed;
    return true;
}

bool SimulatedBus::ReadUsagePage(long preparsed, std::uint16_t& usagePage) {
    auto found = preparsed_.find(preparsed);
    if (found == preparsed_.end() || Inject(PlatformCall::GetCaps, found->second) != Failure::None)
        return false;
    usagePage = interfaces[static_cast<std::size_t>(found->second)].usagePage;
    return true;
}

bool SimulatedBus::WriteFeature(int interfaceIndex, const FeatureReportBytes& report) {
    // The delay comes before the presence check, so even a failed write costs the delay and its
    // Wait event.
    if (requestDelayMs > 0)
        Wait(requestDelayMs);
    bool written = InterfacePresent(interfaceIndex) &&
                   Inject(PlatformCall::SetFeature, interfaceIndex) == Failure::None;
    const SimulatedInterface& device = interfaces[static_cast<std::size_t>(interfaceIndex)];
    // The controller only sees commands that went through. The write is recorded either way, with
    // its outcome.
    if (written && device.controller)
        device.controller->TakeCommand(report);
    Record({TraceEvent::WriteReport, 0, interfaceIndex, device.devicePath, report, written, 0, {}});
    return written;
}

bool SimulatedBus::ReadFeature(int interfaceIndex, FeatureReportBytes& report) {
    if (requestDelayMs > 0)
        Wait(requestDelayMs);
    const SimulatedInterface& device = interfaces[static_cast<std::size_t>(interfaceIndex)];
    Failure failure = Failure::FalseResult;
    // Only FalseResult counts as a failed read, and an absent interface gets it without injection.
    // On failure the caller's buffer is left as passed and is still traced.
    if (InterfacePresent(interfaceIndex))
        failure = Inject(PlatformCall::GetFeature, interfaceIndex);
    bool read = failure != Failure::FalseResult;
    if (read && device.controller)
        report = device.controller->HeldReport();
    else if (read)
        report[1] = 0; // a collection that keeps no report 1 of ours
    // EmptyData and ShortData succeed but cut the length byte, to 0 or to half (10 becomes 5).
    if (failure == Failure::EmptyData)
        report[1] = 0;
    if (failure == Failure::ShortData)
        report[1] = static_cast<std::uint8_t>(report[1] / 2);
    Record({TraceEvent::ReadReport, 0, interfaceIndex, device.devicePath, report, read, 0, {}});
    return read;
}

std::uint64_t SimulatedBus::NowMs() const {
    // The virtual clock moves only through Wait. The real one counts from the bus's construction.
    if (!realTime)
        return virtualNowMs_;
    auto elapsed = std::chrono::steady_clock::now() - realStart_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

long SimulatedBus::OpenLock() {
    const std::uint32_t accessDenied = 5;
    const std::uint32_t invalidHandle = 6;
    Failure failure = Inject(PlatformCall::MakeMutex, -1);
    if (failure != Failure::None) {
        lastError = failure == Failure::AccessDenied ? accessDenied : invalidHandle;
        return 0;
    }
    long lock = nextId_++;
    // A new handle does not yet hold the lock.
    locks_[lock] = false;
    ++lockHandles;
    return lock;
}

LockWait SimulatedBus::WaitLock(long lock, std::uint32_t timeoutMs) {
    auto found = locks_.find(lock);
    // A handle that already holds the lock fails rather than taking it again. An unknown handle
    // fails before Inject, so that attempt is not counted.
    if (found == locks_.end() || found->second ||
        Inject(PlatformCall::WaitMutex, -1) != Failure::None)
        return LockWait::Failed;
    std::uint64_t startedMs = NowMs();
    if (otherLockHolder.holds) {
        std::uint64_t freeAtMs = otherLockHolder.untilMs;
        // Example: started at 100 with timeout 50. A holder until 120 is waited for 20 ms and the
        // lock is taken; a holder until 200, or one that never releases, costs the full 50 ms and
        // TimedOut, and that holder keeps the lock.
        if (freeAtMs == UINT64_MAX || freeAtMs > startedMs + timeoutMs) {
            Wait(timeoutMs);
            return LockWait::TimedOut;
        }
        if (freeAtMs > startedMs)
            Wait(static_cast<std::uint32_t>(freeAtMs - startedMs));
        // Once freed, the other holder is gone, so later waits take the lock at once.
        otherLockHolder.holds = false;
    }
    found->second = true;
    lockHeld = true;
    Record({TraceEvent::LockTaken,
            0,
            -1,
            {},
            {},
            true,
            static_cast<std::uint32_t>(NowMs() - startedMs),
            {}});
    return otherLockHolder.abandons ? LockWait::Abandoned : LockWait::Taken;
}

bool SimulatedBus::ReleaseLock(long lock) {
    auto found = locks_.find(lock);
    // Releasing through a handle that does not hold the lock returns false.
    if (found == locks_.end() || !found->second)
        return false;
    found->second = false;
    lockHeld = false;
    Record({TraceEvent::LockReleased, 0, -1, {}, {}, true, 0, {}});
    return true;
}

bool SimulatedBus::IsLock(long handle) const {
    return locks_.count(handle) != 0;
}

bool SimulatedBus::CloseLock(long lock) {
    auto found = locks_.find(lock);
    if (found == locks_.end())
        return false;
    // Closing the last handle of a mutex still owned abandons it.
    if (found->second)
        lockHeld = false;
    locks_.erase(found);
    --lockHandles;
    return true;
}

void SimulatedBus::Wait(std::uint32_t milliseconds) {
    if (realTime) {
        // The kernel's timers overshoot by a fraction of a millisecond on every sleep; the last
        // millisecond is spun so that a run's wall time shows the program's own cost alone.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (milliseconds > 1)
            std::this_thread::sleep_until(deadline - std::chrono::milliseconds(1));
        // With 1 ms or less nothing sleeps and the whole wait is spun.
        while (std::chrono::steady_clock::now() < deadline) {
        }
    } else
        virtualNowMs_ += milliseconds;
    // Both modes trace the wait with its requested length, not the time actually slept.
    Record({TraceEvent::Wait, 0, -1, {}, {}, true, milliseconds, {}});
}

void SimulatedBus::ShowMessageBox(const std::string& caption, const std::string& text,
                                  std::uint32_t style) {
    // Kept before the callback, so the callback is handed the stored record; the event holds the
    // text, the caption and the style as its value.
    messageBoxes.push_back({caption, text, style});
    Record({TraceEvent::MessageBox, 0, -1, text, {}, true, style, caption});
    if (showMessageBox)
        showMessageBox(messageBoxes.back());
}

} // namespace sim
