// Test main for suites that use panels: starts the run-time once, on the offscreen platform when
// there is no display (ctest runs the binaries without the test's environment). The settings go
// to a folder of this process's own, so no test reads or changes the user's, nor another test
// binary's running at the same time.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/no_questions.h"

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string config = ::testing::TempDir() + "pdux-config-XXXXXX";
    if (!mkdtemp(config.data()))
        return 1;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (!InitRunTime(argc, argv, true))
        return 1;
    FailOnQuestions();
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
    return result;
}
