#include "cli/transcript_text.h"

#include <cstdio>
#include <cstring>

namespace {

// No frame or reply is longer than a feature report's data.
const int LongestShownExchange = 16;

} // namespace

void FormatPrintable(char* text, const unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i)
        text[i] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    text[count > 0 ? count : 0] = '\0';
}

void FormatExchangeLine(char line[TranscriptLineCapacity], DWORD elapsedMs, const char* direction,
                        const unsigned char* bytes, int count, int ok) {
    char hex[LongestShownExchange * 3 + 1] = "";
    char printable[LongestShownExchange + 1];

    if (count < 0)
        count = 0;
    if (count > LongestShownExchange)
        count = LongestShownExchange;
    for (int i = 0; i < count; ++i)
        std::snprintf(hex + std::strlen(hex), sizeof hex - std::strlen(hex), "%s%02X",
                      i > 0 ? " " : "", bytes[i]);
    FormatPrintable(printable, bytes, count);
    std::snprintf(line, TranscriptLineCapacity, "%6lu.%03lu s  %-5s %-30s |%s|%s",
                  static_cast<unsigned long>(elapsedMs / 1000),
                  static_cast<unsigned long>(elapsedMs % 1000), direction, hex, printable,
                  ok ? "" : (count > 0 ? "  (failed)" : "  (nothing)"));
}

void FormatStageName(char name[8], int stage) {
    if (stage == ClosingStageNumber)
        std::snprintf(name, 8, "closing");
    else
        std::snprintf(name, 8, "0x%02X", static_cast<unsigned>(stage) & 0xFFu);
}

void FormatOutcome(char text[OutcomeTextCapacity], const PatchOutcome& outcome) {
    char version[sizeof outcome.version];
    char stage[8];

    FormatPrintable(version, reinterpret_cast<const unsigned char*>(outcome.version),
                    static_cast<int>(strnlen(outcome.version, sizeof outcome.version - 1)));
    switch (outcome.kind) {
    case OutcomeNoAnswer:
        std::snprintf(text, OutcomeTextCapacity, "no controller answered\n");
        break;
    case OutcomeNoPatchNeeded:
        std::snprintf(text, OutcomeTextCapacity, "firmware %s: needs no patch\n", version);
        break;
    case OutcomePatchApplies:
        // The controller has no command that reads the parameters back, and a patched one still
        // reports the same version.
        std::snprintf(text, OutcomeTextCapacity,
                      "firmware %s: the patch applies to this firmware (nothing written)\n"
                      "the controller cannot tell whether the parameters are already stored; "
                      "patching again is safe and takes about half a second\n",
                      version);
        break;
    case OutcomePatched:
        std::snprintf(text, OutcomeTextCapacity, "firmware %s: patched\n", version);
        break;
    default:
        FormatStageName(stage, outcome.failedStage);
        std::snprintf(text, OutcomeTextCapacity,
                      "firmware %s: patch error: %s%s was not acknowledged\n", version,
                      outcome.failedStage == ClosingStageNumber ? "the " : "parameter ",
                      outcome.failedStage == ClosingStageNumber ? "closing command" : stage);
        break;
    }
}
