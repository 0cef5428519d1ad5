// A front end's run: the procedure alone on the machine, and for a run that no controller
// answered, the controller that is there but would not open.
#pragma once

#include "hidlink/controller_discovery.h"
#include "patch/patch_procedure.h"
#include "platform/machine_lock.h"

// Runs the procedure while holding the machine's lock, waiting at most `lockWaitMs` for it, and
// then, when no controller answered, looks for one that would not open. Fills `outcome` (its kind
// may then be OutcomeBusy or OutcomeLockUnavailable, with nothing sent and `lockProblem` naming
// what stood in the way, or OutcomeControllerNotAccessible, with `inaccessible` naming it) and
// returns its kind. `observer` may be null.
int RunProcedureAlone(int mode, DWORD lockWaitMs, const ExchangeObserver* observer,
                      PatchOutcome* outcome, InaccessibleController* inaccessible,
                      MachineLockProblem* lockProblem);
