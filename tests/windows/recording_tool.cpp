// A stand-in for a system tool (icacls.exe, powershell.exe) in a Wine prefix, for the install
// command's test: Wine's own are stubs that do nothing and always succeed. It appends its command
// line to the file that TOUCHPATCH_RECORD names, and exits with the status that
// TOUCHPATCH_STATUS_<its name> gives (0 when unset), so that a test can make any step fail.
// TOUCHPATCH_PLANT_<its name>, paths separated by semicolons, has it leave a file of its own under
// each: what another user could put in a folder while the tool runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

int main() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    name = name.substr(name.find_last_of('\\') + 1);
    name = name.substr(0, name.find('.'));
    if (const char* record = std::getenv("TOUCHPATCH_RECORD")) {
        if (FILE* file = std::fopen(record, "a")) {
            std::fprintf(file, "%s\n", GetCommandLineA());
            std::fclose(file);
        }
    }
    if (const char* plant = std::getenv(("TOUCHPATCH_PLANT_" + name).c_str())) {
        std::string paths = plant;
        for (std::size_t start = 0, end; start <= paths.size(); start = end + 1) {
            end = paths.find(';', start);
            if (end == std::string::npos)
                end = paths.size();
            if (FILE* file = std::fopen(paths.substr(start, end - start).c_str(), "w")) {
                std::fputs("planted\n", file);
                std::fclose(file);
            }
        }
    }
    const char* status = std::getenv(("TOUCHPATCH_STATUS_" + name).c_str());
    return status ? std::atoi(status) : 0;
}
