/*
 * Checks the value tree that holds a configuration: sections of named entries whose values are
 * texts, arrays or further sections. Small helpers build the trees, the tests change them by
 * setting, removing, resizing, copying or merging, and the result is rendered as one line of text,
 * so a comparison covers names, order and nesting together. Calls that must fail are reduced to
 * their error code. Several tests look at the tree again after a refusal or a copy, to show that
 * what should be untouched still is.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "config/params.h"
#include "treetext.h"

namespace {

using VXPARAM::ArrayValue;
using VXPARAM::Error;
using VXPARAM::Params;
using VXPARAM::ParamsValue;
using VXPARAM::StringValue;
using configtest::treeText;

// A value of a kind the tree does not know.
class ForeignValue : public VXPARAM::Value {
public:
    ForeignValue() : Value(1) {}
    // The caller owns the object returned; the tests below put clones into a unique_ptr for that
    // reason.
    Value* clone() const override { return new ForeignValue; }
};

// Gives the code of the tree error raised by the action, or -1 when it raises none. Exceptions of
// other types pass through and fail the test.
int errorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.code;
    }
    return -1;
}

ArrayValue texts(std::initializer_list<const char*> items) {
    ArrayValue array;
    // The StringValue is a temporary that dies with the statement, so the array has to keep a copy
    // of its own.
    for (const char* item : items) array.append(StringValue(item));
    return array;
}

Params section(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Params params;
    // With true as the last argument a repeated name raises an error, so a slip in a test's entry
    // list is not silently dropped.
    for (const auto& entry : entries) params.set(entry.first, StringValue(entry.second), true);
    return params;
}

TEST(Params, SetNeverReplacesAnExistingEntry) {
    Params params = section({{"k", "old"}});
    // The last argument only decides how a clash is reported: false keeps "old" silently, true
    // raises ENTRY_EXISTS and keeps "old" as well.
    params.set("k", StringValue("new"), false);
    EXPECT_EQ(treeText(params), "k=\"old\"");
    EXPECT_EQ(errorCode([&] { params.set("k", StringValue("new"), true); }), Error::ENTRY_EXISTS);
    EXPECT_EQ(treeText(params), "k=\"old\"");
}

TEST(Params, MissingNamesFailOnlyWhenTheyMustExist) {
    Params params;
    EXPECT_EQ(params.get("x", false), nullptr);
    EXPECT_EQ(errorCode([&] { params.get("x", true); }), Error::NO_ENTRY);
    // Removing an absent name with false does nothing and raises no error.
    params.remove("x", false);
    EXPECT_EQ(errorCode([&] { params.remove("x", true); }), Error::NO_ENTRY);
}

TEST(Params, NamesAreCaseSensitiveAndSortedByteWise) {
    Params params = section({{"b", "1"}, {"a", "2"}, {"ab", "3"}, {"Key", "4"}});
    EXPECT_FALSE(params.has("key"));
    // keys() appends to the vector and does not clear it, so "x" stays in front. Upper case sorts
    // before lower case by byte value, which puts "Key" ahead of "a".
    std::vector<std::string> names{"x"};
    params.keys(names);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "Key", "a", "ab", "b"}));
}

TEST(Params, ForeignKindsAreRefusedAndNothingIsStored) {
    Params params;
    ArrayValue array;
    EXPECT_EQ(errorCode([&] { params.set("f", ForeignValue(), true); }), Error::BAD_KIND);
    EXPECT_EQ(errorCode([&] { array.append(ForeignValue()); }), Error::BAD_KIND);
    // A refused value must leave neither a nameless entry nor an empty slot behind.
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(array.size(), 0u);
}

// With two items the valid indexes are 0 and 1. setAt replaces a slot but cannot grow the array,
// so index 2 is refused there too.
TEST(ArrayValue, IndexesStopAtTheSize) {
    ArrayValue array = texts({"a", "b"});
    EXPECT_EQ(errorCode([&] { array.at(2); }), Error::BAD_INDEX);
    EXPECT_EQ(errorCode([&] { array.setAt(2, StringValue("c")); }), Error::BAD_INDEX);
    array.setAt(1, StringValue("c"));
    EXPECT_EQ(configtest::valueText(&array), "[\"a\",\"c\"]");
}

TEST(ArrayValue, ResizeDropsOrAddsEmptySlots) {
    ArrayValue array = texts({"a", "b", "c"});
    array.resize(1);
    EXPECT_EQ(configtest::valueText(&array), "[\"a\"]");
    // Growing again does not bring back "b" and "c": the new slots hold no value and are shown as
    // null.
    array.resize(3);
    EXPECT_EQ(configtest::valueText(&array), "[\"a\",null,null]");
    array.resize(0);
    EXPECT_EQ(array.size(), 0u);
}

// An empty slot has no value to clone, so each path that copies an array must carry the gap over
// as it is.
TEST(ArrayValue, EmptySlotsSurviveCloneAppendAndMerge) {
    ArrayValue array = texts({"a"});
    array.resize(2);
    std::unique_ptr<VXPARAM::Value> clone(array.clone());
    EXPECT_EQ(configtest::valueText(clone.get()), "[\"a\",null]");

    ArrayValue outer;
    outer.append(array);
    EXPECT_EQ(configtest::valueText(&outer), "[[\"a\",null]]");

    // The text "1" gives way to the array, whose gap must survive the merge as well.
    Params target = section({{"k", "1"}});
    Params source;
    source.set("k", array, true);
    target.merge(source);
    EXPECT_EQ(treeText(target), "k=[\"a\",null]");
}

// Edits the copy two levels down, where a shallow copy would still share values with the source.
TEST(Params, CopiesAreDeepAndIndependent) {
    Params inner = section({{"x", "1"}});
    ParamsValue middle;
    middle.params().set("inner", ParamsValue(inner), true);
    middle.params().set("list", texts({"p", "q"}), true);
    Params source;
    source.set("middle", middle, true);
    const std::string expected = "middle{inner{x=\"1\"} list=[\"p\",\"q\"]}";

    Params copy(source);
    std::unique_ptr<VXPARAM::Value> clone(source.get("middle", true)->clone());
    EXPECT_EQ(treeText(copy), expected);
    EXPECT_EQ(configtest::valueText(clone.get()), "{inner{x=\"1\"} list=[\"p\",\"q\"]}");

    // The reference matters: with a plain auto the edits would go to another copy, and the last
    // check would pass whatever the copy constructor did.
    auto& copiedMiddle = static_cast<ParamsValue*>(copy.get("middle", true))->params();
    static_cast<ParamsValue*>(copiedMiddle.get("inner", true))->params().remove("x", true);
    static_cast<ArrayValue*>(copiedMiddle.get("list", true))->append(StringValue("r"));
    EXPECT_EQ(treeText(source), expected);
}

// Sections are merged key by key, other values are replaced. In "s" the key x stays 1, y goes from
// 2 to 5 and z is added, while "keep", absent from the source, survives.
TEST(Params, MergeLaysLaterValuesOverEarlierOnes) {
    Params target = section({{"a", "1"}, {"keep", "k"}});
    target.set("s", ParamsValue(section({{"x", "1"}, {"y", "2"}})), true);
    Params source;
    source.set("a", texts({"2", "3"}), true);
    source.set("s", ParamsValue(section({{"y", "5"}, {"z", "6"}})), true);
    source.set("t", StringValue("7"), true);

    target.merge(source);
    EXPECT_EQ(treeText(target), "a=[\"2\",\"3\"] keep=\"k\" s{x=\"1\" y=\"5\" z=\"6\"} t=\"7\"");
    EXPECT_EQ(treeText(source), "a=[\"2\",\"3\"] s{y=\"5\" z=\"6\"} t=\"7\"");
}

// Arrays are not joined or overlaid item by item: ["3"] over ["1","2"] leaves ["3"]. A section
// merges only with a section; against a text, the later value wins whole.
TEST(Params, MergeReplacesNonSectionValuesWhole) {
    struct Case {
        const char* name;
        std::function<void(Params&)> earlier;
        std::function<void(Params&)> later;
        const char* expected;
    } cases[] = {
        {"array over array", [](Params& p) { p.set("k", texts({"1", "2"}), true); },
         [](Params& p) { p.set("k", texts({"3"}), true); }, "k=[\"3\"]"},
        {"text over array", [](Params& p) { p.set("k", texts({"1", "2"}), true); },
         [](Params& p) { p.set("k", StringValue("3"), true); }, "k=\"3\""},
        {"section over text", [](Params& p) { p.set("k", StringValue("1"), true); },
         [](Params& p) { p.set("k", ParamsValue(section({{"n", "2"}})), true); }, "k{n=\"2\"}"},
        {"text over section", [](Params& p) { p.set("k", ParamsValue(section({{"n", "2"}})), true); },
         [](Params& p) { p.set("k", StringValue("1"), true); }, "k=\"1\""},
    };
    for (const auto& c : cases) {
        // Both trees are new for each case, since the lambdas set "k" in a way that fails when it
        // already exists.
        Params target, source;
        c.earlier(target);
        c.later(source);
        target.merge(source);
        EXPECT_EQ(treeText(target), c.expected) << c.name;
    }
}

// Source and target are the same object here, so a merge that dropped an entry before reading its
// replacement would lose it.
TEST(Params, MergeIntoItselfChangesNothing) {
    Params params = section({{"a", "1"}});
    params.set("s", ParamsValue(section({{"x", "1"}})), true);
    params.merge(params);
    EXPECT_EQ(treeText(params), "a=\"1\" s{x=\"1\"}");
}

}  // namespace
