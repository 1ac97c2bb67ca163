// Every allocation of an add-and-query run fails in turn: each call gives
// the documented code or success, nothing leaks, nothing crashes, and the
// instance stays usable afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "qvsl.h"
#include "qvsl_test_hooks.h"

using namespace qvsltest;

namespace {

// One set serves all calls of the run. The objects are never checked, so "not checked yet" is a
// normal answer, and the two "not found" codes are accepted for queries after an add that failed.
const std::set<uint32_t> kAllowed = {QVSL_SUCCESS, QVSL_DATA_PROCESSING_ERROR, QVSL_NOT_CHECKED_YET,
                                     QVSL_PROPERTY_NOT_FOUND, QVSL_OBJECT_NOT_FOUND};

// Returns whether the run went through with every allocation granted.
bool addAndQuery(DT_Node* library, std::vector<uint32_t>& codes) {
    static const char data[] = "object data";
    DT_Node* list = nullptr;
    uint32_t code = QVSL_ParList_Create(&list);
    codes.push_back(code);
    if (code != QVSL_SUCCESS) return false;
    bool complete = true;
    // Two objects pass 0 and two bring their own ids; id 5 is looked up again after the loop.
    for (uint32_t id : {0u, 0u, 5u, 6u}) {
        DT_Node* object = QVSL_ParList_AddBufferedObject(list, id, data, sizeof data, nullptr, nullptr);
        codes.push_back(QVSL_ParList_GetResult(list));
        // A failed add does not end the run, so the later calls are also tried on a list that is
        // only partly filled.
        if (object == nullptr) {
            complete = false;
            continue;
        }
        codes.push_back(QVSL_ParList_SetObjectProp(list, object, "name", 4));
        complete = complete && codes.back() == QVSL_SUCCESS;
        uint32_t size = 0;
        codes.push_back(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, nullptr, &size));
        uint32_t result = 0;
        // The query above got this variable by address and may have changed it, so it is set to
        // the four bytes of the result again.
        size = sizeof result;
        codes.push_back(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_RESULT, &result, &size));
    }
    DT_Node* reg = QVSL_ParList_AddRegistry(list, 0, data, sizeof data, nullptr, nullptr);
    codes.push_back(QVSL_ParList_GetResult(list));
    complete = complete && reg != nullptr;
    uint32_t result = 0;
    for (uint32_t id = QVSL_ParList_GetFirstObject(list, &result); id != 0;
         id = QVSL_ParList_GetNextObject(list, id, &result))
        codes.push_back(result);
    QVSL_ParList_GetObject(list, 5, nullptr, nullptr);
    codes.push_back(QVSL_ParList_GetResult(list));
    uint32_t prepared = QVSL_PrepareRegsSet(library, list, 0);
    // The buffer added as a registry holds plain text, so finding no registry is the expected end
    // here. It is mapped to success to keep that code out of the allowed set for the other calls.
    codes.push_back(prepared == QVSL_REGISTRY_NOT_FOUND ? QVSL_SUCCESS : prepared);
    codes.push_back(QVSL_ParList_Delete(list));
    return complete;
}

}  // namespace

TEST(QvslFailingAllocator, EveryAllocationFailsInTurn) {
    // This instance lives through the whole loop, so whatever it holds is part of the baseline and
    // is not taken for a leak.
    DT_Node* warm = initLibrary();  // hooks installed before counting
    ASSERT_NE(warm, nullptr);
    long baseline = liveBlocks();
    bool finished = false;
    long last = 0;
    for (long n = 1; n < 5000 && !finished; ++n) {
        last = n;
        failAllocationAt(n);
        DT_Node* library = initLibrary();
        std::vector<uint32_t> codes;
        bool complete = library != nullptr && addAndQuery(library, codes);
        for (uint32_t code : codes) EXPECT_TRUE(kAllowed.count(code)) << "allocation " << n << ": code " << std::hex << code;
        if (library != nullptr) {
            // Still usable with memory back.
            failAllocationAt(0);
            DT_Node* list = nullptr;
            ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS) << n;
            EXPECT_NE(QVSL_ParList_AddBufferedObject(list, 0, "x", 1, nullptr, nullptr), nullptr) << n;
            QVSL_ParList_Delete(list);
            QVSL_DeInitLibrary(library, 0);
        }
        // Completeness alone would stop too early: a failure inside a property query leaves it
        // true, because only the adds and the naming clear it. The loop ends at the first n that
        // the run never reaches.
        finished = !failureHappened() && complete;
        failAllocationAt(0);
        // Also holds when the library could not be created: a failed start must give back what it
        // had already taken.
        EXPECT_EQ(liveBlocks(), baseline) << "allocation " << n;
    }
    EXPECT_TRUE(finished);
    std::printf("allocation failures tried: %ld\n", last);
    QVSL_DeInitLibrary(warm, 0);
}
