// Test entry point: the engine runtime exists for the whole run, as it does in the program.
#include "engine/storage/base/KVXRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    TKVXRuntime runtime;
    return RUN_ALL_TESTS();
}
