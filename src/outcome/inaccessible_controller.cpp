#include "outcome/guarded_run.h"

#include <cstring>

int LookForInaccessibleController(PatchOutcome* outcome, InaccessibleController* inaccessible) {
    std::memset(inaccessible, 0, sizeof *inaccessible);
    // No answer may mean a controller that this user cannot open.
    if (outcome->kind == OutcomeNoAnswer && FindInaccessibleController(inaccessible))
        outcome->kind = OutcomeControllerNotAccessible;
    return outcome->kind;
}
