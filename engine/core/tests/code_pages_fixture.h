// Executable pages for linking test modules, released with the fixture.
#ifndef LYR_CORE_TESTS_CODE_PAGES_FIXTURE_H
#define LYR_CORE_TESTS_CODE_PAGES_FIXTURE_H

#include "io/execpages.h"

class CodePagesFixture {
public:
    CodePagesFixture() { ExecPages::init(&m_pages, nullptr, 0, EXEC_READ | EXEC_READ_WRITE); }
    ~CodePagesFixture() { ExecPages::reset(&m_pages); }
    CodePagesFixture(const CodePagesFixture&) = delete;
    CodePagesFixture& operator=(const CodePagesFixture&) = delete;

    ExecPages* get() { return &m_pages; }
    // Switches the pages to read-and-execute, as the loader does after a set.
    void seal() { ExecPages::protect(&m_pages, EXEC_READ_EXECUTE); }

private:
    ExecPages m_pages{};
};

#endif
