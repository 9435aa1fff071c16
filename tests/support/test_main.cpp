// The main of every test program that needs nothing around its tests.
#include "tests/support/test_run.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return test_run::exitStatus(RUN_ALL_TESTS());
}
