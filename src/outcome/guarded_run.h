// A front end's run: the procedure alone on the machine, and for a run that no controller
// answered, the controller that is there but would not open.
#pragma once

#include "hidlink/controller_discovery.h"
#include "patch/patch_procedure.h"
#include "platform/machine_lock.h"

// A front end's own look at the devices that belongs to its run, and so to the same hold of the
// lock: touchpatch-cli's record of the controller that it talked to.
struct StepUnderLock {
    void (*run)(void* context);
    void* context;
};

// Runs the procedure while holding the machine's lock, waiting at most `lockWaitMs` for it, then
// `afterward` when given, and lets the lock go. Fills `outcome` (its kind may then be OutcomeBusy
// or OutcomeLockUnavailable, with nothing sent or run and `lockProblem` naming what stood in the
// way) and returns its kind. `observer` and `afterward` may be null.
int RunProcedureAlone(int mode, DWORD lockWaitMs, const ExchangeObserver* observer,
                      PatchOutcome* outcome, MachineLockProblem* lockProblem,
                      const StepUnderLock* afterward);

// After a run that no controller answered, looks for one that is there but would not open: then
// the outcome is OutcomeControllerNotAccessible, with `inaccessible` naming it; when the devices
// cannot even be listed, OutcomeListingFailed, with `inaccessible->error` telling why. Opens
// nothing that it could use and sends nothing. Returns the outcome's kind.
int LookForInaccessibleController(PatchOutcome* outcome, InaccessibleController* inaccessible);
