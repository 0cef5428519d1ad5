#include "outcome/guarded_run.h"

#include "outcome/outcomes.h"
#include "platform/machine_lock.h"

#include <cstring>

int RunProcedureAlone(int mode, DWORD lockWaitMs, const ExchangeObserver* observer,
                      PatchOutcome* outcome, InaccessibleController* inaccessible) {
    std::memset(inaccessible, 0, sizeof *inaccessible);
    HANDLE lock = TakeMachineLock(lockWaitMs);
    if (lock == INVALID_HANDLE_VALUE) {
        std::memset(outcome, 0, sizeof *outcome);
        outcome->kind = OutcomeBusy;
        return outcome->kind;
    }
    RunPatchProcedure(mode, observer, outcome);
    // No answer may mean a controller that this user cannot open.
    if (outcome->kind == OutcomeNoAnswer && FindInaccessibleController(inaccessible))
        outcome->kind = OutcomeControllerNotAccessible;
    ReleaseMachineLock(lock);
    return outcome->kind;
}
