// Runs touchpatch-cli's commands over the simulated bus and keeps what they printed.
#pragma once

#include "bus_fixture.h"
#include "cli/touchpatch_cli.h"
#include "sim/bus_layout.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

class Cli : public OverSimulatedBus {
  protected:
    // Runs the command line with `input` on its standard input.
    CliRun Run(const std::vector<std::string>& words, const std::string& input = "") {
        std::vector<const char*> arguments;
        for (const std::string& word : words)
            arguments.push_back(word.c_str());
        std::FILE* in = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        CliRun run;
        run.status =
            RunTouchpatchCli(static_cast<int>(arguments.size()), arguments.data(), in, out, err);
        std::fclose(in);
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }

    void Lay(const std::vector<std::string>& options) {
        sim::BusLayout layout;
        ASSERT_EQ(sim::ParseBusLayout(options, layout), "");
        sim::BuildBus(layout, bus);
    }

    // The commands that reached a device, without SOH and CR: "OI", "SP3B00C8", ...
    std::vector<std::string> Frames() const {
        return sim::FramesWritten(bus);
    }
};
