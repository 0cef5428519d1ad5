// The whole run of touchpatch.
#pragma once

// Asks the controller for its version and, for the versions that need it, writes the touch
// parameters and tells the user the outcome, alone on the machine. Always returns 0.
int PatchTouchParameters();
