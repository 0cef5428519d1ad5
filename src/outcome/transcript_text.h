// The words in which the front ends tell a run: one line per exchange as it happens, and the
// outcome. The console companion prints them; the web page shows the same lines.
#pragma once

#include "outcome/outcomes.h"
#include "patch/patch_procedure.h"
#include "platform/win32.h"

#include <cstddef>

// Room for any exchange line and any outcome line, with its NUL.
const std::size_t TranscriptLineCapacity = 160;
const std::size_t OutcomeTextCapacity = 320;

// No frame, reply or version is longer than this; longer runs of bytes are cut there.
const int LongestShownBytes = 16;
const std::size_t HexTextCapacity = LongestShownBytes * 3 + 1;

// What a front end does with each exchange of a run as it happens: `elapsedMs` since the run
// began, "write" or "read", the bytes, and whether it went through.
typedef void (*ExchangeTeller)(void* context, DWORD elapsedMs, const char* direction,
                               const unsigned char* bytes, int count, int ok);

struct TimedTranscript {
    DWORD startMs;
    ExchangeTeller tell;
    void* context;
};

// An observer for RunPatchProcedure that tells `transcript` of every exchange, timed from its
// start.
ExchangeObserver ObserveExchanges(TimedTranscript* transcript);

// One exchange: the time since the run began, "write" or "read", the bytes in hex and as text,
// and "(failed)" or "(nothing)" when it did not go through. No newline.
void FormatExchangeLine(char line[TranscriptLineCapacity], DWORD elapsedMs, const char* direction,
                        const unsigned char* bytes, int count, int ok);

// The outcome's first line, without a newline: "firmware 1.0.7: patched" and the like.
void FormatHeadline(char line[OutcomeTextCapacity], const PatchOutcome& outcome);

// The outcome as touchpatch-cli prints it: the first line and the entry's detail, if any, each
// ending in a newline.
void FormatOutcome(char text[OutcomeTextCapacity], const PatchOutcome& outcome);

// "closing", or the parameter number as "0x3C".
void FormatStageName(char name[8], int stage);

// The bytes in upper-case hex, pairs parted by `separator` ("" or " ").
void FormatHex(char text[HexTextCapacity], const unsigned char* bytes, int count,
               const char* separator);

// The bytes with every one outside printable ASCII as '.'; `text` takes count + 1.
void FormatPrintable(char* text, const unsigned char* bytes, int count);

// The outcome's version text with every byte outside printable ASCII as '.'.
void FormatVersion(char version[VersionTextCapacity + 2], const PatchOutcome& outcome);
