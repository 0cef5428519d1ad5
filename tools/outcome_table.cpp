// Prints the outcome table for the documentation check: "status N" for each exit status of
// touchpatch-cli, then "outcome NAME N" for each outcome with its exit status.
#include "outcome/outcomes.h"

#include <cstdio>

int main() {
    for (const ExitStatusEntry& exit : ExitStatusTable)
        std::printf("status %d\n", exit.status);
    for (int kind = 0; kind < OutcomeKindCount; ++kind)
        std::printf("outcome %s %d\n", OutcomeOf(kind).name, OutcomeOf(kind).exitStatus);
    return 0;
}
