// The web page's entry points: the same procedure as touchpatch, run in the browser over WebHID,
// telling each exchange as it happens and the outcome to the page, in the console companion's
// words and the program's own messages.
#include "cli/transcript_text.h"
#include "hidlink/controller_discovery.h"
#include "patch/patch_procedure.h"
#include "platform/win32.h"

#include <emscripten.h>

namespace {

struct PageTranscript {
    DWORD startMs;
};

EM_JS(void, ShowExchange, (const char* line), {
    if (Module["onExchange"])
        Module["onExchange"](UTF8ToString(line));
});

EM_JS(void, ShowOutcome,
      (int kind, const char* message, const char* text, const char* action, const char* version,
       int elapsedMs),
      {
          if (Module["onOutcome"])
              Module["onOutcome"]({
                  kind : kind,
                  message : message ? UTF8ToString(message) : "",
                  text : UTF8ToString(text),
                  action : UTF8ToString(action),
                  version : UTF8ToString(version),
                  elapsedMs : elapsedMs
              });
      });

void Tell(PageTranscript& transcript, const char* direction, const unsigned char* bytes, int count,
          int ok) {
    char line[TranscriptLineCapacity];
    FormatExchangeLine(line, GetTickCount() - transcript.startMs, direction, bytes, count, ok);
    ShowExchange(line);
}

void CommandSent(void* context, const unsigned char* frame, int length, int sent) {
    Tell(*static_cast<PageTranscript*>(context), "write", frame, length, sent);
}

void ReplyRead(void* context, const unsigned char* reply, int count) {
    Tell(*static_cast<PageTranscript*>(context), "read", reply, count, count > 0);
}

// What the technician can do next.
const char* ActionFor(int kind) {
    switch (kind) {
    case OutcomeNoAnswer:
        return "No controller answered. Check that it is plugged in, choose it with Connect, and "
               "try again.";
    case OutcomeNoPatchNeeded:
        return "Nothing to do: this firmware needs no patch.";
    case OutcomePatchApplies:
        return "Press Patch to write the three touch parameters.";
    case OutcomePatched:
        return "Done: the controller has stored the new touch parameters.";
    default:
        return "The parameters were not all confirmed. Check the controller's cable and press "
               "Patch again; patching again is safe.";
    }
}

} // namespace

extern "C" {

// Runs the procedure: the version query alone (`patch` 0) or the whole patch. Returns the kind of
// outcome, which the page has been told with its words.
EMSCRIPTEN_KEEPALIVE int touchpatch_run(int patch) {
    PageTranscript transcript = {GetTickCount()};
    ExchangeObserver observer = {CommandSent, ReplyRead, &transcript};
    PatchOutcome outcome;
    char text[OutcomeTextCapacity];
    char version[sizeof outcome.version];

    int kind = RunPatchProcedure(patch ? PatchWhenNeeded : QueryVersionOnly, &observer, &outcome);
    FormatOutcome(text, outcome);
    FormatVersion(version, outcome);
    // The program's messages end a patch; reading the version alone shows none.
    ShowOutcome(kind, patch ? OutcomeMessage(kind) : nullptr, text, ActionFor(kind), version,
                static_cast<int>(GetTickCount() - transcript.startMs));
    return kind;
}

// The supported identifier pair at `index` as (vendor << 16) | product, 0 past the last: the
// device chooser's filters.
EMSCRIPTEN_KEEPALIVE unsigned touchpatch_supported_pair(unsigned index) {
    HIDD_ATTRIBUTES attributes;
    if (!SupportedControllerAt(index, &attributes))
        return 0;
    return static_cast<unsigned>(attributes.VendorID) << 16 | attributes.ProductID;
}

EMSCRIPTEN_KEEPALIVE unsigned touchpatch_usage_page() {
    return VendorDefinedUsagePage;
}

} // extern "C"
