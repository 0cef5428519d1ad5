// A machine's HID bus as the setup API and the HID class driver present it: an ordered list of
// device interfaces, each with its path, identifiers, usage page and whatever stands behind it.
// It keeps the accounts that tests check (handles, lists, preparsed data), a trace of every event,
// a clock, and a switch through which any single platform call can be made to fail.
#pragma once

#include "sim/simulated_controller.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct SimulatedInterface {
    std::string devicePath;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    // Null for an interface whose collection answers no commands (any other device).
    std::shared_ptr<SimulatedController> controller;
    std::string serial; // "" for a device without one
};

enum class PlatformCall {
    GetClassDevs,
    EnumDeviceInterfaces,
    DetailSizeQuery,
    DetailFetch,
    CreateFile,
    GetAttributes,
    GetPreparsedData,
    GetCaps,
    SetFeature,
    GetFeature,
    MakeMutex,
    WaitMutex,
};

enum class Failure {
    None,
    FalseResult,      // the call reports failure
    InvalidHandle,    // a call that yields a handle yields the invalid one
    AccessDenied,     // an open is refused for want of permission
    SharingViolation, // an open is refused: another program holds the device
    NoSize,           // the size query leaves the required size untouched
    ShortSize,        // the size query reports less than the record's fixed part
    WrongSize,        // the size query reports too little room for the path
    EmptyData,        // a feature read succeeds with no data
    ShortData,        // a feature read succeeds with only part of the data
};

const char* CallName(PlatformCall call);
const char* FailureName(Failure failure);
// The kinds of failure that a call can have, for sweeps.
std::vector<Failure> FailuresOf(PlatformCall call);

struct CallSite {
    PlatformCall call;
    int interfaceIndex; // the bus interface concerned, -1 where none is
    long number;        // counts every injectable call from 1
};
using FaultInjector = std::function<Failure(const CallSite&)>;

struct TraceEvent {
    enum Kind {
        Open,
        Close,
        WriteReport,
        ReadReport,
        Wait,
        MessageBox,
        LockTaken,
        LockReleased
    } kind;
    std::uint64_t timeMs = 0;
    int interfaceIndex = -1;
    std::string text; // device path, or the message box text
    FeatureReportBytes report{};
    bool succeeded = false;
    std::uint32_t value = 0; // the wait, the message box style, or how long the lock was awaited
    std::string caption;
};

// Another program of ours on the same machine, as far as the machine's lock goes: it holds the lock
// from the start until `untilMs` on the bus's clock (for ever by default), and then releases it or
// ends without releasing it.
struct OtherLockHolder {
    bool holds = false;
    std::uint64_t untilMs = UINT64_MAX;
    bool abandons = false;
};

// What waiting for the machine's lock came to, as WaitForSingleObject tells it.
enum class LockWait { Taken, Abandoned, TimedOut, Failed };

struct MessageBoxRecord {
    std::string caption;
    std::string text;
    std::uint32_t style;
};

class SimulatedBus {
  public:
    std::vector<SimulatedInterface> interfaces;
    FaultInjector inject;
    // Called for every event as it is traced, for live transcripts.
    std::function<void(const TraceEvent&)> onEvent;
    // Called for every message box; the default only records it.
    std::function<void(const MessageBoxRecord&)> showMessageBox;
    bool realTime = false;

    // Setup API; lists are snapshots of the interfaces present when the list was made.
    long MakeList(); // 0 when the class list cannot be had
    bool DestroyList(long list);
    // The bus interface at `member` of the list, -1 past its end or on failure.
    int EnumerateInterface(long list, long member);
    bool ListIsOpen(long list) const;
    // The bus interface at `member` of the list, -1 for none; not a platform call.
    int ListMember(long list, long member) const;
    Failure DetailSizeFailure(int interfaceIndex);
    bool DetailFetchFails(int interfaceIndex);

    // Opens a device path; returns a handle number, 0 when nothing can be opened there.
    long Open(const std::string& path);
    // Opens the interface itself, where paths do not tell collections apart (hidraw nodes).
    long OpenInterface(int interfaceIndex);
    bool Close(long handle);
    int InterfaceOf(long handle) const; // -1 for a handle that is not open

    bool ReadAttributes(int interfaceIndex, std::uint16_t& vendorId, std::uint16_t& productId);
    long ObtainPreparsedData(int interfaceIndex); // 0 on failure
    bool FreePreparsedData(long preparsed);
    bool ReadUsagePage(long preparsed, std::uint16_t& usagePage);
    bool WriteFeature(int interfaceIndex, const FeatureReportBytes& report);
    bool ReadFeature(int interfaceIndex, FeatureReportBytes& report);

    // How long the bus takes to carry each feature report, written or read, on the clock (and in
    // the trace, as a wait): a slow but healthy controller.
    std::uint32_t requestDelayMs = 0;

    // The machine's lock (a named mutex on Windows): handles to it are the bus's own numbers.
    OtherLockHolder otherLockHolder;
    long OpenLock(); // 0 on failure
    LockWait WaitLock(long lock, std::uint32_t timeoutMs);
    bool ReleaseLock(long lock);
    bool IsLock(long handle) const;
    bool CloseLock(long lock);

    void Wait(std::uint32_t milliseconds);
    void ShowMessageBox(const std::string& caption, const std::string& text, std::uint32_t style);
    std::uint64_t NowMs() const;

    bool InterfacePresent(int interfaceIndex) const;

    // The error of the last open that failed, as GetLastError reports it.
    std::uint32_t lastError = 0;

    // Accounts.
    int openHandles = 0;
    int mostOpenHandles = 0;
    int listsMade = 0;
    int listsDestroyed = 0;
    int preparsedObtained = 0;
    int preparsedFreed = 0;
    int lockHandles = 0; // open handles to the machine's lock
    bool lockHeld = false;
    long injectableCalls = 0;
    // Real time spent in the device-list walks (from making a list to destroying it) and in the
    // feature report calls, for benchmarks.
    std::chrono::nanoseconds walkTime{0};
    std::chrono::nanoseconds reportCallTime{0};
    int reportCalls = 0;
    std::vector<TraceEvent> trace;
    std::vector<MessageBoxRecord> messageBoxes;

  private:
    Failure Inject(PlatformCall call, int interfaceIndex);
    void Record(TraceEvent event);

    // A list: the interfaces present when it was made, and when that was.
    struct List {
        std::vector<int> members;
        std::chrono::steady_clock::time_point madeAt;
    };
    std::map<long, List> lists_;
    std::map<long, int> handles_;
    std::map<long, int> preparsed_;
    std::map<long, bool> locks_; // lock handle -> whether it holds the lock
    long nextId_ = 1;
    std::uint64_t virtualNowMs_ = 0;
    std::chrono::steady_clock::time_point realStart_ = std::chrono::steady_clock::now();
};

// Adds the real time from its making to the end of its scope to `total`.
class CallTimer {
  public:
    explicit CallTimer(std::chrono::nanoseconds& total) : total_(total) {}
    ~CallTimer() {
        total_ += std::chrono::steady_clock::now() - start_;
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

  private:
    std::chrono::nanoseconds& total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Writes a feature report event to a trace file as the faces keep them, one line each, flushed at
// once: the time in ms, "write" or "read", "ok" or "failed", the 13 report bytes in hex and the
// device path. Other events are left out.
void WriteTraceLine(std::FILE* trace, const SimulatedBus& bus, const TraceEvent& event);

// The commands written to any device, without their SOH and CR: "OI", "SP3B00C8", ...
std::vector<std::string> FramesWritten(const SimulatedBus& bus);

} // namespace sim
