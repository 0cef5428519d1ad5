// The patch procedure against a scripted command link: every frame sent, every read size asked,
// every wait and every message box lands in one log, compared whole with the expected run.
#include "app/patch_touch_parameters.h"
#include "patch/command_link.h"
#include "patch/patch_procedure.h"
#include "sim/host/host_platform.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using testbytes::Bytes;
using testbytes::Hex;
using testbytes::Parse;
using Log = std::vector<std::string>;

namespace {

// The controller's side of the script: one reply per read, in order; past the end, silence.
struct ScriptedController {
    std::deque<Bytes> replies;
    std::vector<int> failedSends; // 1-based numbers of the sends that report failure
    int sends = 0;
    Log* log = nullptr;
};
// The free functions below reach the running test's controller through this pointer; SetUp sets it
// and TearDown clears it, so they may be called only while a test runs.
ScriptedController* script = nullptr;

} // namespace

// Logs the frame before counting it, then returns 1 unless this send's running number is listed in
// failedSends, else 0; with failedSends {3}, only the third call returns 0.
int SendCommand(const unsigned char* bytes, int length) {
    script->log->push_back("send " + Hex(bytes, static_cast<std::size_t>(length)));
    ++script->sends;
    const std::vector<int>& failed = script->failedSends;
    return std::find(failed.begin(), failed.end(), script->sends) == failed.end();
}

// The scripted controller has no device to lock.
void NameController(char* path, unsigned) {
    path[0] = '\0';
}

// Logging the size asked for lets the expected log check it: 3 for a parameter's acknowledgement,
// 10 for every other read.
int ReadReply(unsigned char* buffer, unsigned maxLength) {
    script->log->push_back("read " + std::to_string(maxLength));
    if (script->replies.empty())
        return 0;
    Bytes reply = script->replies.front();
    script->replies.pop_front();
    // The copy is capped by the reply, the size asked and 10 bytes; "01 30 0D 'XYZ'" read with
    // maxLength 3 yields just 01 30 0D, and the rest of that reply is dropped, not kept for the
    // next read.
    std::size_t count = std::min<std::size_t>({reply.size(), maxLength, 10});
    std::copy_n(reply.begin(), count, buffer);
    return static_cast<int>(count);
}

namespace {

// Message boxes written as the fixture logs them: caption, text and value joined by '|'.
const char Success[] = "box MESSAGE|Success to patch touch parameters.|0";
const char PatchError[] = "box MESSAGE|Patch error.|0";
// Frames in Parse's notation, hex bytes and quoted text, each one 01, payload, 0D.
const char VersionQuery[] = "01 'OI' 0D";
const char Closing[] = "01 'PL' 0D";
const char Parameter1[] = "01 'SP3B00C8' 0D";
const char Parameter2[] = "01 'SP3C0078' 0D";
const char Parameter3[] = "01 'SP3E0100' 0D";
// Only this reply acknowledges; the tests show 01 31 0D, an 0A in place of 0D, or nothing being
// retried instead.
const char Ack[] = "01 30 0D";

class PatchProcedure : public ::testing::Test {
  protected:
    void SetUp() override {
        // Waits and message boxes become log lines among the sends and reads, so one comparison of
        // the whole log also checks their order.
        bus.onEvent = [this](const sim::TraceEvent& event) {
            if (event.kind == sim::TraceEvent::Wait)
                log.push_back("wait " + std::to_string(event.value));
            if (event.kind == sim::TraceEvent::MessageBox)
                log.push_back("box " + event.caption + "|" + event.text + "|" +
                              std::to_string(event.value));
        };
        controller.log = &log;
        script = &controller;
    }
    void TearDown() override {
        script = nullptr;
    }

    void Reply(std::initializer_list<const char*> replies) {
        for (const char* reply : replies)
            controller.replies.push_back(Parse(reply));
    }

    int Run() {
        return PatchTouchParameters();
    }

    // One exchange: the frame, the procedure's wait, the read.
    static void Exchange(Log& expected, const char* frame, int times = 1) {
        // The wait and read size follow from the frame's text: Closing gets 200 ms, any 'SP frame
        // a 3-byte read; Exchange(expected, Parameter2, 4) adds twelve lines.
        bool closing = std::string(frame) == Closing;
        bool parameter = std::string(frame).find("'SP") != std::string::npos;
        for (int i = 0; i < times; ++i) {
            expected.push_back("send " + Hex(Parse(frame)));
            expected.push_back(closing ? "wait 200" : "wait 50");
            expected.push_back(parameter ? "read 3" : "read 10");
        }
    }

    sim::SimulatedBus bus;
    // Declared after bus, so it is built after bus and destroyed before it.
    hostplatform::ScopedBus scoped{bus};
    ScriptedController controller;
    Log log;
};

TEST_F(PatchProcedure, NoControllerEndsSilentlyAfterFourVersionQueries) {
    Log expected;
    Exchange(expected, VersionQuery, 4);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
    // Four 50 ms waits give 200 ms, and no message box follows.
    EXPECT_EQ(bus.NowMs(), 200u);
}

TEST_F(PatchProcedure, AVersionThatNeedsNoPatchIsReportedAsSuccessWithoutWrites) {
    Reply({"01 '1.0.6' 0D"});
    Log expected;
    Exchange(expected, VersionQuery);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, APatchAcknowledgedAtOnceWritesThreeParametersAndCloses) {
    // One version reply, then an Ack each for the three parameters and the closing frame.
    Reply({"01 '1.0.7' 0D", Ack, Ack, Ack, Ack});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
    // Four 50 ms waits for the query and parameters, one 200 ms wait for the closing frame.
    EXPECT_EQ(bus.NowMs(), 4 * 50u + 200u);
}

TEST_F(PatchProcedure, AVersionReplyValidOnlyOnTheFourthAttemptStillPatches) {
    // The first three replies fail in turn: empty, too short, and led by 02 instead of 01.
    Reply({"", "01 '1.' 0D", "02 '1.0.7' 0D", "01 '1.0.8' 0D", Ack, Ack, Ack, Ack});
    Log expected;
    Exchange(expected, VersionQuery, 4);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, AParameterNeverAcknowledgedEndsInPatchErrorAndStops) {
    // Parameter2's four tries get 31, an 0A terminator, nothing and 31; the final Ack is never
    // read and Parameter3 is never sent.
    Reply({"01 '1.0.5' 0D", Ack, "01 31 0D", "01 30 0A", "", "01 31 0D", Ack});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2, 4);
    expected.push_back(PatchError);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, ClosingAcknowledgedOnTheFourthAttemptIsSuccess) {
    // The closing frame gets nothing twice, then 31, then the Ack on its fourth try.
    Reply({"01 '1.0.7' 0D", Ack, Ack, Ack, "", "", "01 31 0D", Ack});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing, 4);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
    // 4 × 50 + 4 × 200 = 1000 ms.
    EXPECT_EQ(bus.NowMs(), 4 * 50u + 4 * 200u);
}

TEST_F(PatchProcedure, ClosingNeverAcknowledgedIsPatchError) {
    // The queue runs dry after the third Ack, so all four closing reads bring nothing.
    Reply({"01 '1.0.7' 0D", Ack, Ack, Ack});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing, 4);
    expected.push_back(PatchError);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, AnAcknowledgementFollowedByOtherBytesIsAccepted) {
    // The parameter reads take only the first three bytes; the closing read asks for 10, so 01 30
    // 0D 41 arrives whole and is still accepted.
    Reply({"01 '1.0.7' 0D", "01 30 0D 'XYZ'", "01 30 0D FF FF", Ack, "01 30 0D 41"});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    Exchange(expected, Parameter2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, ARepliedAcknowledgementCountsOnlyAfterASuccessfulSend) {
    // The third and sixth sends fail; the controller still holds its earlier acknowledgement.
    controller.failedSends = {3, 6};
    Reply({"01 '1.0.7' 0D", Ack, Ack, Ack, Ack, Ack, Ack});
    Log expected;
    Exchange(expected, VersionQuery);
    Exchange(expected, Parameter1);
    // Send 3 is Parameter2's first and send 6 the closing frame's first; each still reads an Ack
    // yet is sent again, so all seven replies are used.
    Exchange(expected, Parameter2, 2);
    Exchange(expected, Parameter3);
    Exchange(expected, Closing, 2);
    expected.push_back(Success);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(log, expected);
}

TEST_F(PatchProcedure, TheVersionGateComparesTheFirstFiveCharacters) {
    struct {
        const char* reply;
        bool patched;
    } const cases[] = {
        {"01 '1.0.5' 0D", true},       {"01 '1.0.7' 0D", true},    {"01 '1.0.8' 0D", true},
        {"01 '1.0.50' 0D", true},      {"01 '1.0.8rc1' 0D", true}, {"01 '1.0.6' 0D", false},
        {"01 '1.0' 0D", false},        {"01 '1.0.' 0D", false},    {"01 '2.0.5' 0D", false},
        {"01 '1.0' 00 '7' 0D", false}, // a NUL ends the text early
    };
    // Each case empties the log and the reply queue; controller.sends keeps counting, which
    // matters only when failedSends is set.
    for (const auto& c : cases) {
        log.clear();
        controller.replies.clear();
        Reply({c.reply, Ack, Ack, Ack, Ack});
        EXPECT_EQ(Run(), 0);
        bool sentParameter =
            std::find(log.begin(), log.end(), "send " + Hex(Parse(Parameter1))) != log.end();
        EXPECT_EQ(sentParameter, c.patched) << c.reply;
        // Patched or not, every case ends with the success box.
        EXPECT_EQ(log.back(), Success) << c.reply;
    }
}

} // namespace
