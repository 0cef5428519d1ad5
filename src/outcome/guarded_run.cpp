/*
 * Runs the patch procedure only while holding the machine-wide lock, then runs the optional
 * afterward step, then lets the lock go. A lock that is busy or unavailable becomes the outcome,
 * with nothing sent.
 */
#include "outcome/guarded_run.h"

#include "patch/command_link.h"

#include <cstring>

int RunProcedureAlone(int mode, DWORD lockWaitMs, const ExchangeObserver* observer,
                      PatchOutcome* outcome, MachineLockProblem* lockProblem,
                      const StepUnderLock* afterward) {
    HANDLE lock;

    std::memset(lockProblem, 0, sizeof *lockProblem);
    lockProblem->reason = "";
    int taken = TakeMachineLock(lockWaitMs, NameController, &lock, lockProblem);
    if (taken != MachineLockTaken) {
        std::memset(outcome, 0, sizeof *outcome);
        outcome->kind = taken == MachineLockBusy ? OutcomeBusy : OutcomeLockUnavailable;
        return outcome->kind;
    }
    RunPatchProcedure(mode, observer, outcome);
    // This runs before the release, so the front end looks at the devices under the same hold of
    // the lock.
    if (afterward)
        afterward->run(afterward->context);
    ReleaseMachineLock(lock);
    return outcome->kind;
}
