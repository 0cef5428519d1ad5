// Every way in which a run of the front ends ends, told once: its name (as --json, the page and
// the test scripts name it), its words, what the technician can do next, touchpatch-cli's exit
// status, and how the page shows it. The program's own message for each of the procedure's
// outcomes is the procedure's (OutcomeMessage), since touchpatch.exe shows it and nothing else.
#pragma once

#include "patch/patch_procedure.h"

// touchpatch-cli's exit statuses, for deployment tools' "success codes".
const int ExitPatchedOrNotNeeded = 0; // also: list found the controller, detect its record
const int ExitBadUsage = 2;           // no outcome: nothing was run
const int ExitPatchError = 3;
const int ExitNoController = 4;     // no controller answered (list: none among the interfaces)
const int ExitPatchApplies = 5;     // check: the patch applies to the firmware; nothing was written
const int ExitControllerLocked = 6; // a controller's device is present but would not open
const int ExitBusy = 7; // another program of ours held the controllers past the wait; nothing sent
const int ExitLockUnavailable = 8; // the lock that keeps runs apart cannot be had; nothing sent
const int ExitListingFailed = 9;   // the HID devices cannot be listed; nothing sent
const int ExitNotDetected = 10;    // detect: no record of a patch names the controller present

struct OutcomeEntry {
    int kind;               // its OutcomeKind: the table lists them in order
    const char* name;       // "patched", "patch-error", ...
    const char* headline;   // the first line's words; behind "firmware <version>: " when
    int namesVersion;       // the run read a version
    const char* detail;     // a second line, or ""
    const char* action;     // what the technician can do next
    const char* patchState; // the page: what is known of the parameters ("stored")
    const char* verdict;    // the page: "success", "failure" or "" for neither
    int offersPatch;        // the page: Patch is worth pressing after it
    int exitStatus;
    const char* command; // the command of touchpatch-cli that alone ends with it ("list",
                         // "detect"), or null for a run of the procedure
};

// What each of touchpatch-cli's exit statuses means, in the order that --help lists them.
struct ExitStatusEntry {
    int status;
    const char* meaning;
};

const int ExitStatusCount = 10;
extern const ExitStatusEntry ExitStatusTable[ExitStatusCount];

// The entry of an outcome kind; an unknown kind gets the patch error's, the least reassuring.
const OutcomeEntry& OutcomeOf(int kind);
