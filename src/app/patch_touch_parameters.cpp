#include "app/patch_touch_parameters.h"

#include "outcome/guarded_run.h"
#include "patch/patch_procedure.h"
#include "platform/win32.h"

namespace {

const char MessageCaption[] = "MESSAGE";

} // namespace

int PatchTouchParameters() {
    PatchOutcome outcome;
    MachineLockProblem problem;

    // Another run that kept the controller all the while, or a lock that cannot be had, is told
    // as no answer is: not at all. The lock is let go before the box, which stays as long as the
    // user leaves it.
    int kind = RunProcedureAlone(PatchWhenNeeded, MachineLockWaitMs(), nullptr, &outcome, &problem,
                                 nullptr);
    // Every path ends right after its message, so showing it here keeps the run's order. No
    // answer at all is also what no controller looks like: the user is told nothing.
    const char* message = OutcomeMessage(kind);
    if (message != nullptr)
        MessageBoxA(nullptr, message, MessageCaption, MB_OK);
    return 0;
}
