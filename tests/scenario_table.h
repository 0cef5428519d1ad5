// The end-to-end scenarios that every tier runs (tests/scenarios.json), for the host tests: those
// whose devices the host's simulated bus can lay out.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

struct ScenarioRun {
    std::string name; // the scenario's name and the run, as a test name: "parameter_refused_patch"
    std::string frontEnd; // "touchpatch", "check" or "patch"
    std::string devices;  // touchpatch-sim's options
    nlohmann::json expected;
};

inline void PrintTo(const ScenarioRun& run, std::ostream* out) {
    *out << run.name;
}

// The runs of `frontEnd` ("touchpatch", "check" or "patch") in the scenarios that lay out their
// devices on every face.
inline std::vector<ScenarioRun> ScenarioRuns(const std::string& frontEnd) {
    std::ifstream file(TOUCHPATCH_SOURCE_DIR "/tests/scenarios.json");
    nlohmann::json table = nlohmann::json::parse(file);
    std::vector<ScenarioRun> runs;
    for (const nlohmann::json& scenario : table["scenarios"]) {
        if (scenario.contains("faces") || !scenario.contains(frontEnd))
            continue;
        std::string name = scenario["name"].get<std::string>() + "_" + frontEnd;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        runs.push_back({name, frontEnd, scenario["devices"], scenario[frontEnd]});
    }
    return runs;
}

inline std::string ScenarioRunName(const ::testing::TestParamInfo<ScenarioRun>& param) {
    return param.param.name;
}
