/*
 * Checks SmartPtr over objects that carry their own reference count. The test classes add to an
 * outside counter when destroyed, so the tests can see when and how often an object is deleted,
 * even after it is gone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "smartptr"

namespace {

struct Counted : VXSmartObject {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
};

// A polymorphic class counted beside another base, deleted through its own
// virtual destructor.
struct Named {
    virtual ~Named() {}
    virtual std::string name() const { return "named"; }
};
// Counted through one base and used through the virtual functions of the other.
struct Mixed : VXSmartObject, Named {
    explicit Mixed(int* deaths) : deaths(deaths) {}
    ~Mixed() override { ++*deaths; }
    std::string name() const override { return "mixed"; }
    int* deaths;
};

TEST(SmartPtr, TwoHoldersOfOneRawPointerShareOneCount) {
    int deaths = 0;
    Counted* raw = new Counted(&deaths);
    // A new object starts at 0 and each holder adds one. The count lives in the object, so two
    // holders made separately from the same raw pointer still agree.
    EXPECT_EQ(raw->refCount(), 0);
    SmartPtr<Counted> a(raw);
    SmartPtr<Counted> b(raw);
    EXPECT_EQ(raw->refCount(), 2);
    a.reset();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(raw->refCount(), 1);
    b.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(SmartPtr, CopiesAndAssignmentsDeleteExactlyOnce) {
    int deaths = 0;
    {
        SmartPtr<Counted> a(new Counted(&deaths));
        SmartPtr<Counted> b(a);
        SmartPtr<Counted> c;
        c = b;
        EXPECT_EQ(a->refCount(), 3);
        // Takes the first object from 3 to 2, since a and b still hold it, and starts the second
        // at 1.
        c = new Counted(&deaths);  // drops one reference to the first object
        EXPECT_EQ(a->refCount(), 2);
        EXPECT_EQ(c->refCount(), 1);
    }
    EXPECT_EQ(deaths, 2);
}

TEST(SmartPtr, SelfAssignmentKeepsTheCount) {
    int deaths = 0;
    SmartPtr<Counted> a(new Counted(&deaths));
    SmartPtr<Counted>& alias = a;
    // With a count of 1, letting go of the old pointer before taking the new one would delete the
    // object being assigned.
    a = alias;
    EXPECT_EQ(a->refCount(), 1);
    // The same case through a raw pointer.
    a = a.get();
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(deaths, 0);
}

TEST(SmartPtr, NullPointersTouchNoCount) {
    SmartPtr<Counted> a;
    SmartPtr<Counted> b(a);
    a.reset();
    b = a;
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(b.get(), nullptr);
}

TEST(SmartPtr, DereferencingNullThrowsTheAssertionText) {
    SmartPtr<Counted> a;
    try {
        // The throw comes from the arrow operator, before refCount could run on a null object.
        a->refCount();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        std::string text = e.what();
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind("Assert failed m_Ptr!=0 file ", 0), 0u) << text;
        EXPECT_NE(text.find("liblyrcommon/smartptr"), std::string::npos) << text;
    }
    EXPECT_THROW(*a, std::runtime_error);
    // The failed accesses leave the pointer null and still usable.
    EXPECT_FALSE(a);
}

TEST(SmartPtr, PolymorphicObjectIsDeletedAsItsOwnClass) {
    int deaths = 0;
    {
        SmartPtr<Mixed> a(new Mixed(&deaths));
        EXPECT_EQ(a->name(), "mixed");
    }
    EXPECT_EQ(deaths, 1);
}

}  // namespace
