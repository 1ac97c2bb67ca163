/*
 * Checks the value type of the messages by building values and comparing what their calls return
 * or throw. Typed access, container calls and copying share one rule: a value holds exactly one
 * kind, and a call meant for another kind throws ipc::Exception and changes nothing. failureText
 * turns such a refusal into its text, so many cases pin the exact wording. The tests share no
 * state and can run in any order.
 */
#include "ipc/value.h"

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ipc::Array;
using ipc::Struct;
using ipc::Value;

namespace {

// Gives a fixed marker when f throws nothing, so a missing refusal shows up as a text mismatch.
// Exceptions of other types pass through and fail the test.
template <class F> std::string failureText(F f) {
    try {
        f();
    } catch (const ipc::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The tags are compared with plain numbers, not enumerators, so renumbering the kinds fails here.
TEST(IpcValue, EachConstructorGivesItsExactTag) {
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(Value().type(), 0);
    EXPECT_EQ(Value(true).type(), 1);
    EXPECT_EQ(Value(5).type(), 2);
    // std::time_t is long here and takes tag 3, apart from long long with tag 4, even where both
    // have the same width.
    EXPECT_EQ(Value(now).type(), 3);
    EXPECT_EQ(Value(5LL).type(), 4);
    EXPECT_EQ(Value(0.5).type(), 5);
    EXPECT_EQ(Value(ipc::Binary(std::string("ab"))).type(), 6);
    EXPECT_EQ(Value(std::string("x")).type(), 7);
    // A pointer converts to bool by a built-in conversion, which C++ prefers over building a
    // std::string; a literal needs its own handling to avoid becoming tag 1.
    EXPECT_EQ(Value("literal").type(), 7);
    EXPECT_EQ(Value(Array()).type(), 8);
    EXPECT_EQ(Value(Struct()).type(), 9);
}

// Access never converts, not even from int to the wider long or from bool to int.
TEST(IpcValue, AsRefusesEveryOtherKindWithTheFixedTypeName) {
    const Value empty;
    EXPECT_EQ(failureText([&] { empty.as<bool>(); }), "Bad typecast into b");
    EXPECT_EQ(failureText([&] { Value(5).as<long>(); }), "Bad typecast into l");
    EXPECT_EQ(failureText([&] { Value(5L).as<int>(); }), "Bad typecast into i");
    EXPECT_EQ(failureText([&] { Value(true).as<int>(); }), "Bad typecast into i");
    EXPECT_EQ(failureText([&] { Value("12").as<int>(); }), "Bad typecast into i");
    EXPECT_EQ(failureText([&] { Value(5).as<long long>(); }), "Bad typecast into x");
    EXPECT_EQ(failureText([&] { Value(5).as<double>(); }), "Bad typecast into d");
    EXPECT_EQ(failureText([&] { Value(5).as<ipc::Binary>(); }), "Bad typecast into N3ipc6BinaryE");
    // Ss is the short mangled name of std::string. With the newer string ABI of libstdc++, typeid
    // gives a longer one, so the text must not depend on typeid.
    EXPECT_EQ(failureText([&] { Value(5).as<std::string>(); }), "Bad typecast into Ss");
    EXPECT_EQ(failureText([&] { Value(5).as<Array>(); }), "Bad typecast into St6vectorIN3ipc5ValueESaIS1_EE");
    EXPECT_THAT(failureText([&] { Value(5).as<Struct>(); }), testing::StartsWith("Bad typecast into St3map"));
    EXPECT_EQ(Value(7).as<int>(), 7);
    EXPECT_EQ(Value("abc").as<std::string>(), "abc");
}

TEST(IpcValue, SizeAndAtOnlyOnContainers) {
    EXPECT_EQ(failureText([] { Value().size(); }), "Value::size() on non container");
    EXPECT_EQ(failureText([] { Value(Struct()).at(0); }), "Bad attempt [int] on non Array value");
    Value array{Array()};
    array.append(Value(1));
    array.append(Value(2));
    EXPECT_EQ(array.size(), 2);
    EXPECT_EQ(array.at(1).as<int>(), 2);
}

TEST(IpcValue, AtOutsideTheArrayThrows) {
    Value array{Array()};
    array.append(Value(1));
    // One before the start, exactly the size, and far beyond the end.
    for (int pos : {-1, 1, 1000}) {
        EXPECT_THROW(array.at(pos), ipc::Exception) << pos;
        // The const reference puts the same positions through at as called on a constant value.
        const Value& constant = array;
        EXPECT_THROW(constant.at(pos), ipc::Exception) << pos;
    }
}

TEST(IpcValue, MemberNamesTheMissingOrMisplacedKey) {
    Value s{Struct()};
    s.insert("a", Value(1));
    EXPECT_EQ(s.member("a").as<int>(), 1);
    EXPECT_EQ(failureText([&] { s.member("zz"); }), "Failed to find key 'zz' in Struct");
    EXPECT_EQ(failureText([] { Value(Array()).member("k"); }), "Bad attempt ['k'] on non Struct value");
}

TEST(IpcValue, InsertAndAppendRefuseTheOtherContainer) {
    Value s{Struct()};
    Value a{Array()};
    EXPECT_EQ(failureText([&] { s.append(Value(1)); }), "Failed to insert into non Array");
    EXPECT_EQ(failureText([&] { a.insert("x", Value(1)); }), "Failed to insert into non Struct");
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(a.size(), 0);
    // A refused value handed over to be moved stays with its owner.
    Value kept(5);
    // std::move only casts, so append and insert must check the kind before they take anything out
    // of the argument.
    EXPECT_THROW(s.append(std::move(kept)), ipc::Exception);
    EXPECT_THROW(a.insert("x", std::move(kept)), ipc::Exception);
    EXPECT_EQ(kept.as<int>(), 5);
}

TEST(IpcValue, InsertReplacesAMemberOfTheSameName) {
    Value s{Struct()};
    s.insert("a", Value(1));
    // The later value wins, unlike std::map::insert, which would keep the 1.
    s.insert("a", Value(2));
    EXPECT_EQ(s.size(), 1);
    EXPECT_EQ(s.member("a").as<int>(), 2);
}

TEST(IpcValue, MembersKeepByteWiseNameOrder) {
    Value s{Struct()};
    // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61; "a" precedes "ab" as its prefix.
    for (const char* name : {"ab", "a", "B"}) s.insert(name, Value(1));
    std::vector<std::string> names;
    for (const auto& m : s.as<Struct>()) names.push_back(m.first);
    EXPECT_THAT(names, testing::ElementsAre("B", "a", "ab"));
}

TEST(IpcValue, CopiesAreDeep) {
    Value inner{Array()};
    inner.append(Value(1));
    Value outer{Struct()};
    outer.insert("list", inner);

    Value copy(outer);
    // member hands out a const reference, so the cast is needed to change the nested list in
    // place. Had the copy shared that list, outer would show two elements as well.
    const_cast<Value&>(copy.member("list")).append(Value(2));
    EXPECT_EQ(outer.member("list").size(), 1);
    EXPECT_EQ(copy.member("list").size(), 2);

    Value assigned;
    assigned = outer;
    outer.insert("other", Value(3));
    EXPECT_EQ(assigned.size(), 1);
}

TEST(IpcValue, SelfAssignmentAndInsertingAValueIntoItselfAreSafe) {
    Value s{Struct()};
    s.insert("a", Value(1));
    Value& alias = s;
    s = alias;
    EXPECT_EQ(s.member("a").as<int>(), 1);

    // The argument has to be copied before the new member appears: the stored copy holds only "a",
    // so its size is 1 while s grows to 2.
    s.insert("self", s);
    EXPECT_EQ(s.size(), 2);
    EXPECT_EQ(s.member("self").size(), 1);

    Value a{Array()};
    a.append(Value(1));
    a.append(a);
    // The argument refers to an element in the array's own storage, which may be reallocated by
    // the append. The result is [1, [1], 1].
    a.append(a.at(0));
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.at(1).size(), 1);
    EXPECT_EQ(a.at(2).as<int>(), 1);

    Value nested{Array()};
    nested.append(Value("x"));
    nested = nested.at(0);  // the source lives inside the value it replaces
    EXPECT_EQ(nested.as<std::string>(), "x");
}

TEST(IpcValue, MovingLeavesTheSourceEmpty) {
    Value a("text");
    Value b(std::move(a));
    EXPECT_EQ(a.type(), 0);  // a moved-from value is the empty value
    EXPECT_EQ(b.as<std::string>(), "text");
    // Assigning to a moved-from value must make it usable again.
    a = std::move(b);
    EXPECT_EQ(a.as<std::string>(), "text");
}

}  // namespace
