// Test main for suites that use panels: starts the run-time once, on the offscreen platform when
// there is no display (ctest runs the binaries without the test's environment).
#include <gtest/gtest.h>

#include "platform/runtime.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!InitRunTime(argc, argv, true))
        return 1;
    return RUN_ALL_TESTS();
}
