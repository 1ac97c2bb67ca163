/*
 * Checks the two uses of a section iterator: looking up the text of a key, by index and with a
 * default, and walking through a tree of sections. Lookups run on a small fixture holding a
 * repeated, a single and a nested entry, and failures are compared as code, label, key and
 * message. Walks are turned into a list of names with entry counts, which shows the order and the
 * contents together. An iterator must be given a section before it can read or move.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/sectioniterator.h"
#include "configfailure.h"
#include "treetext.h"

namespace {

using LyrConfig::SectionIterator;
using VXPARAM::ArrayValue;
using VXPARAM::Params;
using VXPARAM::ParamsValue;
using VXPARAM::StringValue;
using configtest::failure;

// The iterator points at the section beside it, so a copied fixture would still read from the
// original.
struct Fixture {
    Fixture() {
        ArrayValue twice;
        twice.append(StringValue("a"));
        twice.append(StringValue("b"));
        section.set("twice", twice, true);
        section.set("plain", StringValue("p"), true);
        section.set("nested", ParamsValue(), true);
        it.reset(&section);
        it.setLabel("sect");
    }
    Params section;
    SectionIterator it;
};

// The default is split at the comma and trimmed, then stored as an array, so later calls index the
// stored list.
TEST(SectionIteratorLookup, AListDefaultIsStoredAndIndexed) {
    Fixture f;
    EXPECT_EQ(f.it.getString("list", "x, y"), "x");
    EXPECT_EQ(configtest::valueText(f.section.get("list", true)), "[\"x\",\"y\"]");
    EXPECT_EQ(f.it.getString("list", "x, y", 1), "y");
    EXPECT_EQ(failure([&] { f.it.getString("list", "x, y", 2); }), "4 [sect] list: ");

    // On a new section the index is beyond the end of the absent key, and the refused call must
    // not store the default either.
    Fixture fresh;
    EXPECT_EQ(failure([&] { fresh.it.getString("list", "x,y", 1); }), "4 [sect] list: ");
    EXPECT_FALSE(fresh.section.has("list"));
}

TEST(SectionIteratorLookup, IndexesSelectRepeatedValues) {
    Fixture f;
    EXPECT_EQ(f.it.getString("twice", nullptr, 0), "a");
    EXPECT_EQ(f.it.getString("twice", nullptr, 1), "b");
    EXPECT_EQ(f.it.getString("plain", nullptr, 0), "p");
    EXPECT_EQ(f.it.getString("absent", "d", 0), "d");
    const struct {
        const char* key;
        const char* def;
        int32_t index;
        const char* expected;
    } failures[] = {
        {"twice", nullptr, 2, "4 [sect] twice: "},
        {"twice", nullptr, -1, "4 [sect] twice: "},
        {"plain", nullptr, 1, "4 [sect] plain: "},
        {"plain", nullptr, -1, "4 [sect] plain: "},
        {"absent", "d", 1, "4 [sect] absent: "},
        {"absent", nullptr, 0, "0 [sect] absent: "},
        {"nested", nullptr, 0, "2 [sect] nested: unknown value type in params"},
        {"", "d", 0, "8 [] : params are not set for iter"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(failure([&] { f.it.getString(c.key, c.def, c.index); }), c.expected) << c.key << c.index;
}

TEST(SectionIteratorLookup, EmptyArraySlotsAreNoText) {
    Fixture f;
    ArrayValue holes;
    // Index 1 lies inside the array, so the failure is about the kind of value, code 2, and not
    // about the index, code 4.
    holes.resize(2);
    f.section.set("holes", holes, true);
    EXPECT_EQ(failure([&] { f.it.getString("holes", nullptr, 1); }),
              "2 [sect] holes: unknown value type in params");
}

TEST(SectionIteratorLookup, AnIteratorOnNoSectionRefusesToRead) {
    SectionIterator it;
    EXPECT_EQ(failure([&] { it.getString("k", "d"); }), "8 [] : params are not set for iter");
    EXPECT_EQ(failure([&] { it.reset(nullptr); }), "8 [] : params are not set for iter");
}

std::vector<std::string> walk(SectionIterator& it) {
    std::vector<std::string> names;
    for (it.rewind(); !it.atEnd(); it.next()) {
        // The list is new for each section because keys() appends, and old names would inflate the
        // count.
        std::vector<std::string> keys;
        it.section()->keys(keys);
        names.push_back(it.name() + "(" + std::to_string(keys.size()) + ")");
    }
    return names;
}

// The root comes first under an empty name, and nested names are joined with a colon. Nested
// sections count as entries, so "a" has two: b and k.
TEST(SectionIteratorWalk, VisitsSectionsDepthFirst) {
    Params root;
    ParamsValue a;
    a.params().set("b", ParamsValue(), true);
    a.params().set("k", StringValue("1"), true);
    root.set("a", a, true);
    root.set("c", ParamsValue(), true);
    SectionIterator it(&root);
    EXPECT_EQ(walk(it), (std::vector<std::string>{"(2)", "a(2)", "a:b(0)", "c(0)"}));
    // Walking twice gives the same list.
    EXPECT_EQ(walk(it), (std::vector<std::string>{"(2)", "a(2)", "a:b(0)", "c(0)"}));
}

// The entry named "" adds nothing to the path, so the root and its child look alike in the walk.
// Both must still be visited.
TEST(SectionIteratorWalk, KeysBeforeAnyHeaderShareTheRootsEmptyName) {
    Params root;
    ParamsValue unnamed;
    unnamed.params().set("k", StringValue("1"), true);
    root.set("", unnamed, true);
    SectionIterator it(&root);
    EXPECT_EQ(walk(it), (std::vector<std::string>{"(1)", "(1)"}));
}

TEST(SectionIteratorWalk, AnIteratorThatNeverStoodOnASectionCannotMove) {
    SectionIterator it;
    it.rewind();  // harmless: there is nothing to stand on
    EXPECT_TRUE(it.atEnd());
    EXPECT_EQ(it.section(), nullptr);
    EXPECT_EQ(failure([&] { it.next(); }), "8 [] : params are not set for iter");
}

// Even an empty root is one stop. After it, further calls to next() are silent, unlike on an
// iterator that never had a section.
TEST(SectionIteratorWalk, NextStopsAtTheEnd) {
    Params root;
    SectionIterator it(&root);
    EXPECT_FALSE(it.atEnd());
    it.next();
    EXPECT_TRUE(it.atEnd());
    it.next();
    EXPECT_TRUE(it.atEnd());
}

}  // namespace
