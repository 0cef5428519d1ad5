// The web page's entry points: the same procedure as touchpatch, run in the browser over WebHID,
// telling each exchange as it happens and the outcome to the page, in the console companion's
// words and the program's own messages.
#include "hidlink/controller_discovery.h"
#include "outcome/guarded_run.h"
#include "outcome/outcomes.h"
#include "outcome/transcript_text.h"
#include "patch/patch_procedure.h"
#include "platform/machine_lock.h"
#include "platform/win32.h"

#include <emscripten.h>

namespace {

EM_JS(void, ShowExchange, (const char* line), {
    if (Module["onExchange"])
        Module["onExchange"](UTF8ToString(line));
});

EM_JS(void, ShowOutcome,
      (const char* name, const char* message, const char* headline, const char* detail,
       const char* action, const char* version, const char* patchState, const char* verdict,
       int offersPatch, int elapsedMs),
      {
          if (Module["onOutcome"])
              Module["onOutcome"]({
                  name : UTF8ToString(name),
                  message : message ? UTF8ToString(message) : "",
                  headline : UTF8ToString(headline),
                  detail : UTF8ToString(detail),
                  action : UTF8ToString(action),
                  version : UTF8ToString(version),
                  patchState : UTF8ToString(patchState),
                  verdict : UTF8ToString(verdict),
                  offersPatch : offersPatch != 0,
                  elapsedMs : elapsedMs
              });
      });

void TellExchange(void*, DWORD elapsedMs, const char* direction, const unsigned char* bytes,
                  int count, int ok) {
    char line[TranscriptLineCapacity];
    FormatExchangeLine(line, elapsedMs, direction, bytes, count, ok);
    ShowExchange(line);
}

} // namespace

extern "C" {

// Runs the procedure: the version query alone (`patch` 0) or the whole patch. Returns the kind of
// outcome, which the page has been told by name, with its words.
EMSCRIPTEN_KEEPALIVE int touchpatch_run(int patch) {
    TimedTranscript transcript = {GetTickCount(), TellExchange, nullptr};
    ExchangeObserver observer = ObserveExchanges(&transcript);
    PatchOutcome outcome;
    InaccessibleController inaccessible;
    MachineLockProblem lockProblem;
    char headline[OutcomeTextCapacity];
    char version[sizeof outcome.version];

    // Another tab of the page takes its turn first; a controller that the browser may not open
    // is named as the companion names it.
    RunProcedureAlone(patch ? PatchWhenNeeded : QueryVersionOnly, MachineLockWaitMs(), &observer,
                      &outcome, &lockProblem, nullptr);
    int kind = LookForInaccessibleController(&outcome, &inaccessible);
    const OutcomeEntry& entry = OutcomeOf(kind);
    FormatHeadline(headline, outcome);
    FormatVersion(version, outcome);
    // The program's messages end a patch; reading the version alone shows none.
    ShowOutcome(entry.name, patch ? OutcomeMessage(kind) : nullptr, headline, entry.detail,
                entry.action, version, entry.patchState, entry.verdict, entry.offersPatch,
                static_cast<int>(GetTickCount() - transcript.startMs));
    return kind;
}

// The supported identifier pair at `index` as (vendor << 16) | product, 0 past the last: the
// device chooser's filters.
EMSCRIPTEN_KEEPALIVE unsigned touchpatch_supported_pair(unsigned index) {
    ControllerIdentifiers identifiers;
    if (!SupportedControllerAt(index, &identifiers))
        return 0;
    return static_cast<unsigned>(identifiers.vendorId) << 16 | identifiers.productId;
}

EMSCRIPTEN_KEEPALIVE unsigned touchpatch_usage_page() {
    return VendorDefinedUsagePage;
}

} // extern "C"
