/*
 * Turns a patch run's exchanges and outcome into text lines. ObserveExchanges wraps a
 * TimedTranscript in an ExchangeObserver whose callbacks time each write and read from startMs and
 * hand it to the transcript's tell. Byte runs are cut to LongestShownBytes before formatting,
 * which keeps the hex and printable texts within their fixed buffers.
 */
#include "outcome/transcript_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Clamps a byte count into 0..LongestShownBytes: -1 gives 0, 40 gives 16, 7 stays 7.
int ShownCount(int count) {
    return count < 0 ? 0 : (count > LongestShownBytes ? LongestShownBytes : count);
}

void CommandSent(void* context, const unsigned char* frame, int length, int sent) {
    auto* transcript = static_cast<TimedTranscript*>(context);
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps between
    // start and now.
    transcript->tell(transcript->context, GetTickCount() - transcript->startMs, "write", frame,
                     length, sent != 0);
}

void ReplyRead(void* context, const unsigned char* reply, int count) {
    auto* transcript = static_cast<TimedTranscript*>(context);
    transcript->tell(transcript->context, GetTickCount() - transcript->startMs, "read", reply,
                     count, count > 0);
}

} // namespace

ExchangeObserver ObserveExchanges(TimedTranscript* transcript) {
    // The transcript is the observer's context, so it must outlive every run the observer is
    // passed to.
    return {CommandSent, ReplyRead, transcript};
}

void FormatPrintable(char* text, const unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i)
        text[i] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    text[count] = '\0';
}

void FormatHex(char text[HexTextCapacity], const unsigned char* bytes, int count,
               const char* separator) {
    text[0] = '\0';
    count = ShownCount(count);
    for (int i = 0; i < count; ++i) {
        // Each pair is appended after the text so far: 16 bytes with a one-space separator take 47
        // characters plus the NUL, within HexTextCapacity's 49.
        std::size_t used = std::strlen(text);
        std::snprintf(text + used, HexTextCapacity - used, "%s%02X", i > 0 ? separator : "",
                      bytes[i]);
    }
}

void FormatVersion(char version[VersionTextCapacity + 2], const PatchOutcome& outcome) {
    // strnlen stops one short of the field, so at most VersionTextCapacity + 1 characters are
    // copied and the NUL still fits.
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
    // 12345 ms prints as 12.345 s. The suffix is empty when ok, "(failed)" when there were bytes
    // but the exchange did not go through, and "(nothing)" when there were none.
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

void FormatHeadline(char line[OutcomeTextCapacity], const PatchOutcome& outcome) {
    const OutcomeEntry& entry = OutcomeOf(outcome.kind);
    char version[sizeof outcome.version];
    char stage[8];

    if (!entry.namesVersion) {
        std::snprintf(line, OutcomeTextCapacity, "%s", entry.headline);
        return;
    }
    FormatVersion(version, outcome);
    if (outcome.failedStage == 0) {
        std::snprintf(line, OutcomeTextCapacity, "firmware %s: %s", version, entry.headline);
        return;
    }
    FormatStageName(stage, outcome.failedStage);
    std::snprintf(line, OutcomeTextCapacity, "firmware %s: %s: %s%s was not acknowledged", version,
                  entry.headline, outcome.failedStage == ClosingStageNumber ? "the " : "parameter ",
                  outcome.failedStage == ClosingStageNumber ? "closing command" : stage);
}

void FormatOutcome(char text[OutcomeTextCapacity], const PatchOutcome& outcome) {
    const OutcomeEntry& entry = OutcomeOf(outcome.kind);

    FormatHeadline(text, outcome);
    std::size_t used = std::strlen(text);
    // The detail follows a newline and gets its own newline only when non-empty; snprintf cuts the
    // whole at OutcomeTextCapacity.
    std::snprintf(text + used, OutcomeTextCapacity - used, "\n%s%s", entry.detail,
                  entry.detail[0] ? "\n" : "");
}
