/*
 * Turns raw report bytes and a PatchOutcome into the text that touchpatch-cli prints: a hex
 * column, a printable column where any byte outside 0x20 to 0x7E becomes '.', one timed line per
 * exchange, and the outcome's one or two lines. Byte counts are first clamped by ShownCount, so
 * the fixed buffers sized from LongestShownBytes always hold them.
 */
#include "cli/transcript_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Clamps the count to between 0 and LongestShownBytes: -3 gives 0, and a count beyond the limit
// gives the limit, so the rest of the report is left out.
int ShownCount(int count) {
    return count < 0 ? 0 : (count > LongestShownBytes ? LongestShownBytes : count);
}

// `text` takes count + 1.
void FormatPrintable(char* text, const unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i)
        text[i] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    text[count] = '\0';
}

} // namespace

void FormatHex(char text[HexTextCapacity], const unsigned char* bytes, int count,
               const char* separator) {
    text[0] = '\0';
    count = ShownCount(count);
    for (int i = 0; i < count; ++i) {
        // Each byte is appended after the text written so far, bounded by the space that is left,
        // so the output is cut short rather than overrunning. With separator " ", bytes 0x01 0xAB
        // give "01 AB": the first byte gets no separator.
        std::size_t used = std::strlen(text);
        std::snprintf(text + used, HexTextCapacity - used, "%s%02X", i > 0 ? separator : "",
                      bytes[i]);
    }
}

void FormatVersion(char version[VersionTextCapacity + 2], const PatchOutcome& outcome) {
    // The length is capped at one less than the field's size, so a version with no terminator
    // still fits the caller's buffer together with its '\0'. Unprintable characters show as dots.
    FormatPrintable(version, reinterpret_cast<const unsigned char*>(outcome.version),
                    static_cast<int>(strnlen(outcome.version, sizeof outcome.version - 1)));
}

void FormatExchangeLine(char line[TranscriptLineCapacity], DWORD elapsedMs, const char* direction,
                        const unsigned char* bytes, int count, int ok) {
    char hex[HexTextCapacity];
    char printable[LongestShownBytes + 1];

    count = ShownCount(count);
    FormatHex(hex, bytes, count, " ");
    FormatPrintable(printable, bytes, count);
    // 12345 ms prints as "    12.345 s". Direction and hex are padded to fixed widths so the
    // columns line up. A failed exchange that had bytes is marked "(failed)", and one with none is
    // marked "(nothing)".
    std::snprintf(line, TranscriptLineCapacity, "%6lu.%03lu s  %-5s %-30s |%s|%s",
                  static_cast<unsigned long>(elapsedMs / 1000),
                  static_cast<unsigned long>(elapsedMs % 1000), direction, hex, printable,
                  ok ? "" : (count > 0 ? "  (failed)" : "  (nothing)"));
}

void FormatStageName(char name[8], int stage) {
    // Any other stage is masked to its low byte: stage 3 gives "0x03". Eight bytes hold "closing"
    // with its terminator.
    if (stage == ClosingStageNumber)
        std::snprintf(name, 8, "closing");
    else
        std::snprintf(name, 8, "0x%02X", static_cast<unsigned>(stage) & 0xFFu);
}

void FormatOutcome(char text[OutcomeTextCapacity], const PatchOutcome& outcome) {
    char version[sizeof outcome.version];
    char stage[8];

    FormatVersion(version, outcome);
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
    // Every kind not listed above lands here, for example "parameter 0x02 was not acknowledged" or
    // "the closing command was not acknowledged".
    default:
        FormatStageName(stage, outcome.failedStage);
        std::snprintf(text, OutcomeTextCapacity,
                      "firmware %s: patch error: %s%s was not acknowledged\n", version,
                      outcome.failedStage == ClosingStageNumber ? "the " : "parameter ",
                      outcome.failedStage == ClosingStageNumber ? "closing command" : stage);
        break;
    }
}
