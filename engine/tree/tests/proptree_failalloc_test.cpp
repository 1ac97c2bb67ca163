// Every allocation of a scenario is made to fail in turn: the operation that
// meets the failure must report it and leave the tree as it was, without a
// block left behind (the sanitizer build's leak checker confirms the count).
#include "proptree_dump.h"
#include "proptree_test_hooks.h"
#include "tree/proptree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using proptreetest::TreeTest;

using Step = std::function<bool(DT_Node*& root)>;

// Strings and blocks are passed as addresses in the same DT_Word parameter that carries plain
// numbers.
DT_Word word(const void* pointer) { return reinterpret_cast<DT_Word>(pointer); }

const uint32_t kText = DT_MAKE_ID(DT_TYPE_STRING, 1);
const uint32_t kWide = DT_MAKE_ID(DT_TYPE_WSTRING, 2);
const uint32_t kBlock = DT_MAKE_ID(DT_TYPE_BINARY, 3);
const uint32_t kTexts = DT_MAKE_ARRAY_ID(DT_TYPE_STRING, 4);
const uint32_t kWides = DT_MAKE_ARRAY_ID(DT_TYPE_WSTRING, 5);
const uint32_t kBlocks = DT_MAKE_ARRAY_ID(DT_TYPE_BINARY, 6);
const uint32_t kNumbers = DT_MAKE_ARRAY_ID(5, 7);
const uint32_t kChild = DT_MAKE_ID(DT_TYPE_BINARY, 8);
const uint32_t kKeys = DT_MAKE_ARRAY_ID(DT_TYPE_BINARY, 9);
const uint16_t kWideText[] = {'w', 'i', 'd', 'e', 0};
const uint16_t kLongerWide[] = {'l', 'o', 'n', 'g', 'e', 'r', 0};
const uint32_t kFive[] = {1, 2, 3, 4, 5};

// The step keeps a copy of the address, not of the data, so whatever value points to must outlive
// the step. The literals and constant arrays used here do.
Step addProp(uint32_t id, DT_Word value, uint32_t size) {
    return [=](DT_Node*& root) { return DT_AddProp(root, nullptr, id, value, size) != nullptr; };
}

// The property is looked up when the step runs, because every run builds a new tree. A result of 0
// counts as failure, so a step must insert at least one byte.
Step insert(uint32_t id, uint32_t index, const void* data, uint32_t size) {
    return [=](DT_Node*& root) {
        return DT_InsertArrayItem(DT_GetProp(root, nullptr, id), index, data, size) != 0;
    };
}

Step setValue(uint32_t id, DT_Word value, uint32_t size) {
    return [=](DT_Node*& root) { return DT_SetPropValue(DT_GetProp(root, nullptr, id), value, size) != 0; };
}

// The order matters: the first step creates the root that the others use, and kChild must exist
// before the step that reaches it by path.
std::vector<Step> buildingSteps() {
    return {
        [](DT_Node*& root) {
            root = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(DT_TYPE_STRING, 100), word("root"), 0);
            return root != nullptr;
        },
        [](DT_Node*& root) { return DT_AddNode(root, nullptr, kChild, word("blob"), 4) != nullptr; },
        [](DT_Node*& root) { return DT_AddNode(root, nullptr, kKeys, word("key-one"), 8) != nullptr; },
        [](DT_Node*& root) {
            const uint32_t path[] = {kChild, 0};
            return DT_AddNode(root, path, DT_MAKE_ID(1, 1), 0, 0) != nullptr;
        },
        addProp(kText, word("text"), 0),
        addProp(kWide, word(kWideText), 0),
        addProp(kBlock, word("bytes"), 5),
        addProp(kTexts, word("first"), 6),
        addProp(kWides, word(kWideText), 10),
        addProp(kBlocks, word("b"), 1),
        addProp(kNumbers, word(kFive), 8),
    };
}

// The building steps come first because the changes need the properties they create.
std::vector<Step> changingSteps() {
    std::vector<Step> steps = buildingSteps();
    std::vector<Step> more = {
        setValue(kText, word("a longer text"), 0),
        setValue(kText, word("same length!!"), 0),
        setValue(kWide, word(kLongerWide), 0),
        setValue(kBlock, word("other bytes"), 11),
        insert(kTexts, 0, "zero", 0),
        insert(kTexts, 1, "one", 3),
        insert(kTexts, UINT32_MAX, "last", 0),
        insert(kWides, 0, kLongerWide, 0),
        insert(kWides, 1, kWideText, 8),
        insert(kBlocks, 0, "xyz", 3),
        insert(kBlocks, 1, "uvw", 2),
        [](DT_Node*& root) { return DT_SetArrayGrowStep(DT_GetProp(root, nullptr, kNumbers), 3) != 0; },
        insert(kNumbers, 1, kFive, 20),
        insert(kNumbers, 0, kFive, 4),
        [](DT_Node*& root) { return DT_ReserveArray(DT_GetProp(root, nullptr, kNumbers), 9) != 0; },
        setValue(kNumbers, word(kFive), 12),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

class FailingAllocatorTest : public TreeTest {
protected:
    // Runs the steps with the n-th allocation failing, for n = 1, 2, ...
    // until a run meets no failure.
    void runWithEveryFailure(const std::vector<Step>& steps) {
        // Taken before the first run, so blocks that already exist are not counted as leaks.
        long startLive = proptreetest::liveBlocks();
        for (long n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            DT_Node* root = nullptr;
            proptreetest::armFailure(n);
            bool allDone = true;
            for (size_t i = 0; i < steps.size(); ++i) {
                // In the first step root is still null and the picture is "empty", which must also
                // hold after a failure there.
                std::string before = proptreetest::dumpTree(root);
                long live = proptreetest::liveBlocks();
                if (steps[i](root)) continue;
                allDone = false;
                // Exactly n calls means that the step met the planned failure and asked for no
                // further memory after it.
                EXPECT_EQ(proptreetest::allocationCalls(), n) << "step " << i << " failed without cause";
                EXPECT_EQ(proptreetest::dumpTree(root), before) << "step " << i << " changed the tree";
                EXPECT_EQ(proptreetest::liveBlocks(), live) << "step " << i << " left blocks behind";
                break;
            }
            // False when the run needed fewer than n allocations, which means that each one has
            // had its turn.
            bool failureMet = proptreetest::allocationCalls() >= n;
            proptreetest::disarm();
            DT_RemoveNode(root, nullptr);
            // Stops at once, since a leaked block would also spoil the comparison in later rounds.
            ASSERT_EQ(proptreetest::liveBlocks(), startLive);
            if (!failureMet) {
                EXPECT_TRUE(allDone);
                // The last n is one more than the allocations of a full run, so the steps must
                // average at least one each: eleven steps need n of at least 12.
                EXPECT_GT(n, static_cast<long>(steps.size())) << "too few allocations were tried";
                return;
            }
            // One failing position is enough; going on would mostly repeat the same messages.
            if (testing::Test::HasFailure()) return;
        }
    }
};

TEST_F(FailingAllocatorTest, BuildingATreeFailsCleanlyAtEveryAllocation) {
    runWithEveryFailure(buildingSteps());
}

TEST_F(FailingAllocatorTest, ChangingValuesAndArraysFailsCleanlyAtEveryAllocation) {
    runWithEveryFailure(changingSteps());
}

} // namespace
