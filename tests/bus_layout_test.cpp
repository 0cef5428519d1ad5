// The words of a bus layout as the faces read them: from TOUCHPATCH_SIMBUS, and from the file that
// touchpatch-uhid takes the next scenario's options from, which ends in a newline.
#include "sim/bus_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> words;
};

TEST(BusLayoutWords, SplitAtAnyRunOfWhiteSpace) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \n", {}},
        {"--version 1.0.7", {"--version", "1.0.7"}},
        {"  --decoys\t3  --stall\n", {"--decoys", "3", "--stall"}},
        {"--refuse-parameter 3C --trace /tmp/a.trace\n",
         {"--refuse-parameter", "3C", "--trace", "/tmp/a.trace"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(sim::SplitWords(c.text), c.words) << "'" << c.text << "'";
}

} // namespace
