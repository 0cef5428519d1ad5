// Run in the kernel HID lab against a controller: every transaction of the HID link on the Linux
// platform must leave the process with the file descriptors it had before it.
#include "patch/command_link.h"
#include "patch/command_protocol.h"

#include <cstdio>
#include <dirent.h>

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.';
    closedir(folder);
    return count - 1; // the folder's own descriptor
}

} // namespace

int main() {
    unsigned char frame[FrameCapacity];
    unsigned char reply[ReplyBufferSize] = {};
    int leaks = 0;
    auto check = [&](const char* what, auto&& transaction) {
        int before = OpenDescriptors();
        int result = transaction();
        int after = OpenDescriptors();
        std::printf("%-22s result %d, descriptors %d before, %d after%s\n", what, result, before,
                    after, before == after ? "" : "  LEAK");
        leaks += before != after;
    };
    int length = BuildVersionQueryCommand(frame);
    check("SendCommand(OI)", [&] { return SendCommand(frame, length); });
    check("ReadReply(10)", [&] { return ReadReply(reply, 10); });
    length = BuildSetParameterCommand(frame, 0x3B, 200);
    check("SendCommand(SP3B00C8)", [&] { return SendCommand(frame, length); });
    check("ReadReply(3)", [&] { return ReadReply(reply, 3); });
    length = BuildClosingCommand(frame);
    check("SendCommand(PL)", [&] { return SendCommand(frame, length); });
    check("ReadReply(10)", [&] { return ReadReply(reply, 10); });
    check("SendCommand(11 bytes)", [&] { return SendCommand(frame, 11); });
    std::printf("%s\n", leaks ? "descriptors leaked" : "no descriptor leaked");
    return leaks ? 1 : 0;
}
