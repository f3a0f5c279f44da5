// Runs the preset and link tests with HOME and the XDG folders in a fresh temporary folder, so that
// no test ever reads or writes the real user's Documents or trash.
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const TemporaryHome home ("tambla-preset-tests");
    if (!home.isValid())
        return 1;

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
