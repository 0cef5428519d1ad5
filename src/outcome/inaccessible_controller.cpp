#include "outcome/guarded_run.h"

#include <cstring>

int LookForInaccessibleController(PatchOutcome* outcome, InaccessibleController* inaccessible) {
    std::memset(inaccessible, 0, sizeof *inaccessible);
    if (outcome->kind != OutcomeNoAnswer)
        return outcome->kind;
    // No answer may mean a controller that this user cannot open, or no list of the devices.
    int found = FindInaccessibleController(inaccessible);
    if (found > 0)
        outcome->kind = OutcomeControllerNotAccessible;
    if (found < 0)
        outcome->kind = OutcomeListingFailed;
    return outcome->kind;
}
