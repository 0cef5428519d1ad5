#include "outcome/outcomes.h"

namespace {

const char NotKnown[] = "not known";

// In the order of the kinds.
const OutcomeEntry OutcomeTable[OutcomeKindCount] = {
    {"no-controller-answered", "no controller answered", 0, "",
     "No controller answered. Check that it is plugged in, choose it with Connect, and try again.",
     NotKnown, "failure", 0, ExitNoController},
    {"no-patch-needed", "needs no patch", 1, "", "Nothing to do: this firmware needs no patch.",
     "not needed for this firmware", "success", 0, ExitPatchedOrNotNeeded},
    // The controller has no command that reads the parameters back, and a patched one still
    // reports the same version.
    {"patch-applies", "the patch applies to this firmware (nothing written)", 1,
     "the controller cannot tell whether the parameters are already stored; patching again is "
     "safe and takes about half a second",
     "Press Patch to write the three touch parameters.",
     "applies to this firmware; nothing written yet", "", 1, ExitPatchApplies},
    {"patched", "patched", 1, "", "Done: the controller has stored the new touch parameters.",
     "stored", "success", 1, ExitPatchedOrNotNeeded},
    {"patch-error", "patch error", 1, "",
     "The parameters were not all confirmed. Check the controller's cable and press Patch again; "
     "patching again is safe.",
     "not confirmed", "failure", 1, ExitPatchError},
    {"controller-not-accessible", "cannot open the touch controller", 0,
     "it needs read and write access; see the udev rule",
     "The controller is there but may not be opened. On Linux, install the touchpatch package, "
     "whose udev rule gives the user at the seat access, or add that rule's one line for your "
     "controller to /etc/udev/rules.d/ (see the README), then plug the controller in again; "
     "elsewhere, close the program that holds it. Then try again.",
     NotKnown, "failure", 0, ExitControllerLocked},
    {"controller-present", "the collection that the patch would use", 0, "", "", NotKnown, "", 0,
     ExitPatchedOrNotNeeded},
    {"no-controller", "no touch controller among them", 0, "", "", NotKnown, "failure", 0,
     ExitNoController},
    {"busy", "another touchpatch is still talking to the controller", 0,
     "waited as long as a whole run can take for it to finish; nothing was sent. Try again later",
     "Another touchpatch on this computer, or this page in another tab, is still talking to the "
     "controller. Wait until it has finished, then try again.",
     NotKnown, "", 0, ExitBusy},
    {"lock-unavailable", "cannot take the lock that keeps touchpatch runs apart", 0,
     "nothing was sent; no other touchpatch holds it",
     "Something that is not touchpatch stands where its lock belongs. An administrator can "
     "remove it; then try again.",
     NotKnown, "failure", 0, ExitLockUnavailable},
};

} // namespace

const OutcomeEntry& OutcomeOf(int kind) {
    if (kind < 0 || kind >= OutcomeKindCount)
        return OutcomeTable[OutcomePatchError];
    return OutcomeTable[kind];
}
