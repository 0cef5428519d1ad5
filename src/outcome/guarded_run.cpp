#include "outcome/guarded_run.h"

#include "outcome/outcomes.h"
#include "patch/command_link.h"

#include <cstring>

int RunProcedureAlone(int mode, DWORD lockWaitMs, const ExchangeObserver* observer,
                      PatchOutcome* outcome, InaccessibleController* inaccessible,
                      MachineLockProblem* lockProblem) {
    HANDLE lock;

    std::memset(inaccessible, 0, sizeof *inaccessible);
    std::memset(lockProblem, 0, sizeof *lockProblem);
    lockProblem->reason = "";
    int taken = TakeMachineLock(lockWaitMs, NameController, &lock, lockProblem);
    if (taken != MachineLockTaken) {
        std::memset(outcome, 0, sizeof *outcome);
        outcome->kind = taken == MachineLockBusy ? OutcomeBusy : OutcomeLockUnavailable;
        return outcome->kind;
    }
    RunPatchProcedure(mode, observer, outcome);
    // No answer may mean a controller that this user cannot open.
    if (outcome->kind == OutcomeNoAnswer && FindInaccessibleController(inaccessible))
        outcome->kind = OutcomeControllerNotAccessible;
    ReleaseMachineLock(lock);
    return outcome->kind;
}
