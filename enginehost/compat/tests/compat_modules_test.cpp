/*
 * Loads a real shared object and a plain data file through the layer and checks entry calls,
 * symbols, names and resources. Code modules have no resources here, while a data module takes its
 * resource from a .meta file beside it.
 */
#include <filesystem>

#include "compat_fixture.h"

namespace {

class CompatModules : public CompatTest {};

TEST_F(CompatModules, SharedObjectIsEnteredOnLoadAndUnload) {
    std::string path = COMPAT_TEST_MODULE;
    HMODULE module = Compat_LoadLibrary(path.c_str());
    ASSERT_NE(module, nullptr);
    auto calls = reinterpret_cast<int (*)()>(Compat_GetProcAddress(module, "compatTestEntryCalls"));
    ASSERT_NE(calls, nullptr);
    // The module's DllMain counts only calls with reason 1, so 1 means that loading entered it
    // exactly once that way.
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(Compat_GetProcAddress(module, "noSuchSymbol"), nullptr);
    char name[COMPAT_MAX_PATH];
    // The returned length leaves out the terminating NUL.
    EXPECT_EQ(Compat_GetModuleFileName(module, name, sizeof name), path.size());
    EXPECT_EQ(std::string(name), path);
    EXPECT_EQ(Compat_FindResource(module, "x", COMPAT_RT_RCDATA), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 50u);
    EXPECT_EQ(Compat_FreeLibrary(module), 1);

    EXPECT_EQ(Compat_LoadLibrary(dir.file("absent.so").c_str()), nullptr);
    EXPECT_EQ(Compat_LoadLibraryEx(path.c_str(), nullptr, 8), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 50u);
}

TEST_F(CompatModules, DataModuleResourceIsTheMetaFile) {
    testsupport::writeFile(dir.file("bases.dll"), "code");
    testsupport::writeFile(dir.file("bases.meta"), "resource bytes");
    HMODULE module = Compat_LoadLibraryEx(dir.file("bases.dll").c_str(), nullptr, COMPAT_LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // Only the raw data type is served; another type gives error 50 even though the .meta file
    // exists.
    EXPECT_EQ(Compat_FindResource(module, "x", 6), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 50u);
    HRSRC found = Compat_FindResource(module, "x", COMPAT_RT_RCDATA);
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = Compat_LoadResource(module, found);
    EXPECT_EQ(Compat_SizeofResource(module, found), 14u);
    EXPECT_EQ(std::string(static_cast<const char*>(Compat_LockResource(loaded)), 14), "resource bytes");
    EXPECT_EQ(Compat_FreeResource(loaded), 1);
    // The module stays loaded while its .meta file disappears, so the next lookup must notice and
    // report error 2.
    std::filesystem::remove(dir.file("bases.meta"));
    EXPECT_EQ(Compat_FindResource(module, "x", COMPAT_RT_RCDATA), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 2u);
    EXPECT_EQ(Compat_FreeLibrary(module), 1);
}

}  // namespace
