#pragma once

#include "patch/command_protocol.h"
#include "platform/win32.h"

// Every way in which a run ends, as a value for the front ends that tell it their own way: the
// procedure's own, then those of the run around it. The outcome table has a row for each, in
// this order.
enum OutcomeKind {
    OutcomeNoAnswer,      // the version query got no valid answer in four attempts
    OutcomeNoPatchNeeded, // the version matches no patchable one; nothing was written
    OutcomePatchApplies,  // a version query alone found a version that the patch applies to
    OutcomePatched,       // the closing command was acknowledged
    OutcomePatchError,    // a parameter or the closing command went unacknowledged
    OutcomeControllerNotAccessible, // no answer, and the controller is present but would not open
    OutcomeControllerPresent,       // list: the controller is there
    OutcomeNoControllerListed,      // list: none among the interfaces
    OutcomeBusy,            // another program held the machine's lock all the time it waited
    OutcomeLockUnavailable, // the lock cannot be had at all (something else holds its name)
    OutcomeListingFailed,   // no controller answered, and the system would not list its devices
    OutcomeDetected,        // detect: the record of a patch names the controller present
    OutcomeNotDetected,     // detect: no record of a patch names the controller present
    OutcomeKindCount
};

// The stage that failed, for OutcomePatchError: the parameter number, or the closing command.
const int ClosingStageNumber = 0x100;

struct PatchOutcome {
    int kind;
    int failedStage;                       // parameter number or ClosingStageNumber; 0 for none
    char version[VersionTextCapacity + 2]; // the version text, NUL-terminated; empty if none
};

// Told of every exchange as it happens, for front ends that show them; both calls are required.
struct ExchangeObserver {
    void (*commandSent)(void* context, const unsigned char* frame, int length, int sent);
    void (*replyRead)(void* context, const unsigned char* reply, int count);
    void* context;
};

enum PatchMode {
    QueryVersionOnly, // never sends "SP" or "PL"
    PatchWhenNeeded,
};

// The message that the program shows for the outcome of a patch, in its own words: "Success to
// patch touch parameters." or "Patch error."; null for no answer, which the program does not
// tell, and for every outcome that a patch does not end with.
const char* OutcomeMessage(int kind);

// The longest a whole run can take when each feature report may take `requestLimitMs`.
DWORD LongestRunMs(DWORD requestLimitMs);

// How long a run waits for another's to end: the longest that one can take on this platform, so
// that a slow but healthy run never makes the next one give up.
DWORD MachineLockWaitMs();

// The run without any message: fills `outcome` and returns its kind. `observer` may be null.
int RunPatchProcedure(int mode, const ExchangeObserver* observer, PatchOutcome* outcome);
