/*
 * Keeps one table of outcome rows, one row per outcome kind, plus the exit statuses with their
 * meanings for --help. OutcomeOf looks a row up by index. A compile-time walk checks that row i
 * has kind i and that there are exactly OutcomeKindCount rows, which is what makes that direct
 * index correct. A row with a command belongs only to list or detect; a row with null ends a
 * procedure run.
 */
#include "outcome/outcomes.h"

namespace {

// The shared patchState text for rows after which nothing is known of the parameters.
const char NotKnown[] = "not known";

// Fields follow OutcomeEntry's order. Several kinds share an exit status: no-controller-answered
// and no-controller both exit with ExitNoController, while no-patch-needed, patched,
// controller-present and detected all exit with 0. Only patch-applies, patched and patch-error
// offer Patch. The four kinds that read a version (no-patch-needed through patch-error) have
// namesVersion set.
constexpr OutcomeEntry OutcomeTable[] = {
    {OutcomeNoAnswer, "no-controller-answered", "no controller answered", 0, "",
     "No controller answered. Check that it is plugged in, choose it with Connect, and try again.",
     NotKnown, "failure", 0, ExitNoController, nullptr},
    {OutcomeNoPatchNeeded, "no-patch-needed", "needs no patch", 1, "",
     "Nothing to do: this firmware needs no patch.", "not needed for this firmware", "success", 0,
     ExitPatchedOrNotNeeded, nullptr},
    // The controller has no command that reads the parameters back, and a patched one still
    // reports the same version.
    {OutcomePatchApplies, "patch-applies", "the patch applies to this firmware (nothing written)",
     1,
     "the controller cannot tell whether the parameters are already stored; patching again is "
     "safe and takes about half a second",
     "Press Patch to write the three touch parameters.",
     "applies to this firmware; nothing written yet", "", 1, ExitPatchApplies, nullptr},
    {OutcomePatched, "patched", "patched", 1, "",
     "Done: the controller has stored the new touch parameters.", "stored", "success", 1,
     ExitPatchedOrNotNeeded, nullptr},
    {OutcomePatchError, "patch-error", "patch error", 1, "",
     "The parameters were not all confirmed. Check the controller's cable and press Patch again; "
     "patching again is safe.",
     "not confirmed", "failure", 1, ExitPatchError, nullptr},
    {OutcomeControllerNotAccessible, "controller-not-accessible",
     "cannot open the touch controller", 0, "it needs read and write access; see the udev rule",
     "The controller is there but may not be opened. On Linux, install the touchpatch package, "
     "whose udev rule gives the user at the seat access, or add that rule's one line for your "
     "controller to /etc/udev/rules.d/ (see the README), then plug the controller in again. "
     "Then try again.",
     NotKnown, "failure", 0, ExitControllerLocked, nullptr},
    {OutcomeControllerPresent, "controller-present", "the collection that the patch would use", 0,
     "", "", NotKnown, "", 0, ExitPatchedOrNotNeeded, "list"},
    {OutcomeNoControllerListed, "no-controller", "no touch controller among them", 0, "", "",
     NotKnown, "failure", 0, ExitNoController, "list"},
    {OutcomeBusy, "busy", "another touchpatch is still talking to the controller", 0,
     "waited as long as a whole run can take for it to finish; nothing was sent. Try again later",
     "Another touchpatch on this computer, or this page in another tab, is still talking to the "
     "controller. Wait until it has finished, then try again.",
     NotKnown, "", 0, ExitBusy, nullptr},
    {OutcomeLockUnavailable, "lock-unavailable",
     "cannot take the lock that keeps touchpatch runs apart", 0,
     "nothing was sent; no other touchpatch holds it",
     "Something that is not touchpatch stands where its lock belongs. An administrator can "
     "remove it; then try again.",
     NotKnown, "failure", 0, ExitLockUnavailable, nullptr},
    {OutcomeListingFailed, "listing-failed", "cannot list the HID devices", 0, "nothing was sent",
     "The system would not list its HID devices, so no controller could be looked for. Try "
     "again; if it goes on, restart the computer.",
     NotKnown, "failure", 0, ExitListingFailed, nullptr},
    // A deployment system's detection rule: the controller cannot tell whether its parameters are
    // stored, so the record that the install command kept of its patch tells it, for the
    // controller that it names alone.
    {OutcomeDetected, "detected", "the patch is recorded for the controller present", 0, "", "",
     NotKnown, "", 0, ExitPatchedOrNotNeeded, "detect"},
    {OutcomeNotDetected, "not-detected", "no patch is recorded for the controller present", 0, "",
     "", NotKnown, "", 0, ExitNotDetected, "detect"},
};

// Counts up from 0 against each row's kind, so two rows swapped fail at the first of them. The
// final comparison catches a row missing from the end.
constexpr bool EveryKindHasItsRow() {
    int kind = 0;
    for (const OutcomeEntry& entry : OutcomeTable) {
        if (entry.kind != kind++)
            return false;
    }
    return kind == OutcomeKindCount;
}

// A mismatch stops the build instead of letting OutcomeOf return the wrong row for a kind.
static_assert(EveryKindHasItsRow(), "one row for each outcome kind, in the kinds' order");

} // namespace

// The array's size is fixed at ExitStatusCount, so an eleventh initializer will not compile, while
// one left out would leave a zero-filled row with a null meaning.
const ExitStatusEntry ExitStatusTable[ExitStatusCount] = {
    {ExitPatchedOrNotNeeded,
     "patched, or the firmware needs no patch (list and present: the controller is present; "
     "detect: the record of a patch names it)"},
    {ExitBadUsage, "bad usage: unknown command or option, or an extra argument; nothing was "
                   "sent; no JSON: the message goes to standard error"},
    {ExitPatchError, "patch error: a parameter or the closing command was not acknowledged"},
    {ExitNoController,
     "no controller answered (list, present and detect: none among the interfaces)"},
    {ExitPatchApplies,
     "check: the patch applies to the controller's firmware; nothing was written"},
    {ExitControllerLocked,
     "a controller's device is present but could not be opened (on Linux: permission on its "
     "hidraw node; see the udev rule); nothing was sent to it"},
    {ExitBusy, "another touchpatch on this machine kept the controller for as long as a whole run "
               "can take (runs take turns: each waits for the one before); nothing was sent: try "
               "again later"},
    {ExitLockUnavailable, "the lock that keeps touchpatch runs apart cannot be had: something "
                          "that is not touchpatch stands in its place (named, with why); nothing "
                          "was sent"},
    {ExitListingFailed, "the system would not list its HID devices (said with why), so no "
                        "controller was looked for; nothing was sent"},
    {ExitNotDetected, "detect: no record of a patch names the controller present (none was given, "
                      "it names another controller, or its run did not patch)"},
};

const OutcomeEntry& OutcomeOf(int kind) {
    // A kind out of range, such as -1 or OutcomeKindCount, gets the patch-error row. A kind in
    // range indexes the table directly, which the static_assert keeps correct.
    if (kind < 0 || kind >= OutcomeKindCount)
        return OutcomeTable[OutcomePatchError];
    return OutcomeTable[kind];
}
