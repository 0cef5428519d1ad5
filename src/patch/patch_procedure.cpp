#include "patch_procedure.h"

#include "command_link.h"
#include "command_protocol.h"
#include "platform/machine_lock.h"
#include "platform/win32.h"

#include <cstring>

namespace {

const char SuccessMessage[] = "Success to patch touch parameters.";
const char PatchErrorMessage[] = "Patch error.";

const unsigned MaximumAttempts = 4;
const int ComparedVersionLength = 5;

const char* const PatchableVersionList[] = {"1.0.5", "1.0.7", "1.0.8"};

struct ParameterPatch {
    unsigned char number;
    unsigned short value;
};

// Parameter 0x3D is left as the controller has it.
const ParameterPatch ParameterPatchTable[] = {{0x3B, 200}, {0x3C, 120}, {0x3E, 256}};

enum ReplyRule { ExpectVersionReply, ExpectAcknowledgement };

struct ExchangeStage {
    DWORD waitAfterSend;
    unsigned readSize;
    ReplyRule rule;
};

const ExchangeStage VersionQueryStage = {50, 10, ExpectVersionReply};
const ExchangeStage ParameterStage = {50, 3, ExpectAcknowledgement};
// The controller needs longer to store the patch than to take one parameter.
const ExchangeStage ClosingStage = {200, 10, ExpectAcknowledgement};

int IsReplyAccepted(ReplyRule rule, const unsigned char reply[ReplyBufferSize]) {
    if (rule == ExpectVersionReply)
        return ParseVersionReply(reply) != 0;
    return IsAcknowledgement(reply);
}

// Sends the same frame up to four times until the stage's reply is accepted. Returns 1 when it
// was; `reply` then holds the accepted answer.
int RunExchangeStage(const unsigned char command[FrameCapacity], int length,
                     const ExchangeStage& stage, const ExchangeObserver* observer,
                     unsigned char reply[ReplyBufferSize]) {
    for (unsigned attempt = 1; attempt <= MaximumAttempts; ++attempt) {
        int sent = SendCommand(command, length);
        if (observer)
            observer->commandSent(observer->context, command, length, sent);
        Sleep(stage.waitAfterSend);
        std::memset(reply, 0, ReplyBufferSize);
        int count = ReadReply(reply, stage.readSize);
        if (observer)
            observer->replyRead(observer->context, reply, count);
        // After a failed write the controller still holds its answer to the previous command,
        // often an acknowledgement: it must not pass for the answer to this one.
        if (sent && IsReplyAccepted(stage.rule, reply))
            return 1;
    }
    return 0;
}

int IsPatchableVersion(const char version[VersionTextCapacity + 2]) {
    for (const char* patchable : PatchableVersionList) {
        if (std::strncmp(version, patchable, ComparedVersionLength) == 0)
            return 1;
    }
    return 0;
}

int EndRun(PatchOutcome* outcome, int kind, int failedStage) {
    outcome->kind = kind;
    outcome->failedStage = failedStage;
    return kind;
}

// The stages of a whole patch, in order: the version query, each parameter, the closing command.
const ExchangeStage* const PatchStages[] = {&VersionQueryStage, &ParameterStage, &ParameterStage,
                                            &ParameterStage, &ClosingStage};

} // namespace

DWORD LongestRunMs(DWORD requestLimitMs) {
    // Every stage answered only at its last attempt, each write and read taking the platform's
    // whole limit: any longer and a stage has failed, which ends the run.
    DWORD longest = 0;
    for (const ExchangeStage* stage : PatchStages)
        longest += MaximumAttempts * (2 * requestLimitMs + stage->waitAfterSend);
    return longest;
}

DWORD MachineLockWaitMs() {
    return LongestRunMs(PlatformRequestLimitMs());
}

int RunPatchProcedure(int mode, const ExchangeObserver* observer, PatchOutcome* outcome) {
    unsigned char command[FrameCapacity];
    unsigned char reply[ReplyBufferSize];

    // Zeroed before the copy and longer than any version text, so the text always ends in NUL.
    std::memset(outcome->version, 0, sizeof outcome->version);
    int length = BuildVersionQueryCommand(command);
    if (!RunExchangeStage(command, length, VersionQueryStage, observer, reply))
        return EndRun(outcome, OutcomeNoAnswer, 0);

    std::strncpy(outcome->version, reinterpret_cast<const char*>(reply + 1),
                 static_cast<std::size_t>(ParseVersionReply(reply)));
    if (!IsPatchableVersion(outcome->version))
        return EndRun(outcome, OutcomeNoPatchNeeded, 0);
    if (mode == QueryVersionOnly)
        return EndRun(outcome, OutcomePatchApplies, 0);

    for (const ParameterPatch& parameter : ParameterPatchTable) {
        length = BuildSetParameterCommand(command, parameter.number, parameter.value);
        if (!RunExchangeStage(command, length, ParameterStage, observer, reply))
            return EndRun(outcome, OutcomePatchError, parameter.number);
    }

    length = BuildClosingCommand(command);
    if (!RunExchangeStage(command, length, ClosingStage, observer, reply))
        return EndRun(outcome, OutcomePatchError, ClosingStageNumber);
    return EndRun(outcome, OutcomePatched, 0);
}

const char* OutcomeMessage(int kind) {
    if (kind == OutcomeNoPatchNeeded || kind == OutcomePatched)
        return SuccessMessage;
    return kind == OutcomePatchError ? PatchErrorMessage : nullptr;
}
