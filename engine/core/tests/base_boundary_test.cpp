#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/base_boundary.h"

namespace {

struct HostFailure {
    int code;
    std::string text;
};

int g_cancelled = 0;
void noteCancel() { ++g_cancelled; }

// Stands for an engine function that base code calls and that reaches the
// host, whose sink throws.
int engineFunction(int code) {
    return guardBaseCallable(-1, [&]() -> int { throw HostFailure{code, "sink"}; });
}

class Boundary : public testing::Test {
protected:
    void SetUp() override {
        g_cancelled = 0;
        base_boundary::setCancelHook(&noteCancel);
    }
    void TearDown() override { base_boundary::setCancelHook(nullptr); }
};

TEST_F(Boundary, AnExceptionUnderBaseCodeIsHeldThenRethrownIntact) {
    int answered = 0;
    int afterwards = 0;
    try {
        callIntoBaseCode([&] {
            answered = engineFunction(7);  // base code gets an answer, not an exception
            afterwards = 1;                // and runs on to its return
            return 0;
        });
        FAIL() << "the held exception was not rethrown";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code, 7);
        EXPECT_EQ(failure.text, "sink");
    }
    EXPECT_EQ(answered, -1);
    EXPECT_EQ(afterwards, 1);
    EXPECT_EQ(g_cancelled, 1);
    EXPECT_FALSE(base_boundary::exceptionHeld());
    EXPECT_EQ(base_boundary::depth(), 0);
}

TEST_F(Boundary, NestedCallsRethrowOnlyAtTheOutermostAndTheFirstExceptionWins) {
    bool innerReturned = false;
    try {
        callIntoBaseCode([&] {
            // Base code calls the engine, which calls base code again.
            guardBaseCallable([&] {
                callIntoBaseCode([&] {
                    engineFunction(1);
                    return 0;
                });
                innerReturned = true;  // still under the outer base code: not rethrown yet
            });
            engineFunction(2);
            return 0;
        });
        FAIL();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code, 1);
    }
    EXPECT_TRUE(innerReturned);
}

TEST_F(Boundary, WithoutBaseCodeOnTheStackExceptionsPassAsUsual) {
    EXPECT_THROW(engineFunction(3), HostFailure);
    EXPECT_EQ(g_cancelled, 0);
    // An exception of the engine's own code around a base call also passes.
    EXPECT_THROW(callIntoBaseCode([]() -> int { throw std::runtime_error("engine"); }), std::runtime_error);
    EXPECT_EQ(base_boundary::depth(), 0);
}

}  // namespace
