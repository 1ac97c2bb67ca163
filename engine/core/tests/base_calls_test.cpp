/*
 * Tests the engine functions that base code calls, some directly and some through a kit module
 * that runs numbered scenarios. For a scenario, the fixture loads a base with that module, stores
 * the number in the module's mode variable and calls the module behind the base-code boundary; the
 * outcome is then read from the module's result and buffer variables. A message sink stands for
 * the host: it records what the engine sends and can be told to answer or to throw. Further tests
 * check the write counter, the built-in sector images and the prefix sums without that fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base_boundary.h"
#include "core/base_calls.h"
#include "core/base_file.h"
#include "core/calc_sum.h"
#include "core/code_module.h"
#include "core/engine_messages.h"
#include "core/sector_images.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "match_fixture.h"
#include "testsupport/tempdir.h"

namespace {

// What a host's sink throws, e.g. the engine wrapper's failure exception.
struct HostError : std::runtime_error {
    HostError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    // Compared along with the text, so a test notices when the exception arrives without its own
    // fields.
    int code;
};

// The kit module engine_calls as module 0 of list 4, run by scenario.
class BaseCalls : public MatchFixture {
protected:
    // The order matters: the module's names can be looked up only after load has linked it, and
    // the work area has to be prepared before a scenario uses it.
    void SetUp() override {
        MatchFixture::SetUp();
        TestBase base;
        base.modules[4].push_back("engine_calls");
        load(base);
        prepare(1);
        std::snprintf(core->data->tempDir, sizeof core->data->tempDir, "%s", dir.path().c_str());
        module = static_cast<CodeModule*>(static_cast<BaseFile*>(core->bases.getAt(0))->modules[4].getAt(0));
        // These point at the module's own variables, so they are good only for the base loaded
        // here; a test that loads another must look the names up again.
        mode = static_cast<int32_t*>(core->symbols.find("_Calls_Mode"));
        results = static_cast<int32_t*>(core->symbols.find("_Calls_Results"));
        buffer = static_cast<uint8_t*>(core->symbols.find("_Calls_Buffer"));
        ASSERT_TRUE(module != nullptr && mode != nullptr && results != nullptr && buffer != nullptr);
    }
    void TearDown() override {
        // Closed before the base fixture ends, because the slots lie in its work area. Null and
        // the invalid handle both mean that no file is open, and the reset keeps a slot from
        // naming a closed file.
        for (CachedFile** slot : {&area()->objectFile, &area()->pFile, &area()->sFile}) {
            if (*slot != nullptr && *slot != CachedFile::invalid()) CachedFile::close(*slot);
            *slot = CachedFile::invalid();
        }
        MatchFixture::TearDown();
    }

    // Returns the module's own answer. An exception thrown by the sink meanwhile leaves here only
    // after the module has returned.
    int32_t run(int32_t scenario) {
        *mode = scenario;
        return callIntoBaseCode([&] { return module->call(bytes(), 0); });
    }

    // The caller puts the result in a work-area slot, and TearDown closes it from there.
    CachedFile* openFile(const std::string& name, const std::string& content) {
        std::string path = dir.file(name);
        testsupport::writeFile(path, content);
        CachedFile* file = CachedFile::open(path.c_str(), lyrio::ACCESS_READ_WRITE, 0, nullptr,
                                            lyrio::DISP_OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, CachedFile::invalid());
        return file;
    }

    CodeModule* module = nullptr;
    int32_t* mode = nullptr;
    int32_t* results = nullptr;
    uint8_t* buffer = nullptr;
};

TEST_F(BaseCalls, StateRecordsComeBackLastFirst) {
    EXPECT_EQ(run(1), 1);
    // Counts of 10 and 3 go in and come back as 3 and 10; the 0 after them fits a state file that
    // has shrunk to nothing.
    EXPECT_EQ(results[0], 10);
    EXPECT_EQ(results[1], 3);
    EXPECT_EQ(results[2], 3);
    EXPECT_EQ(results[3], 10);
    EXPECT_EQ(results[4], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 16, 10), "0123456789");
    ASSERT_NE(area()->sFile, CachedFile::invalid());
    EXPECT_EQ(CachedFile::size(area()->sFile), 0u);
}

TEST_F(BaseCalls, TheStateFileHoldsEachRecordWithItsCount) {
    EXPECT_EQ(_S_Save(core, "0123456789", 10), 10u);
    EXPECT_EQ(_S_Save(core, "abc", 3), 3u);
    // Each record takes its bytes plus 4 for the count: 10 + 4 and 3 + 4 make 21. Loading the last
    // one cuts its 7 bytes off and leaves 14.
    EXPECT_EQ(CachedFile::size(area()->sFile), 21u);
    char out[16];
    EXPECT_EQ(_S_Load(core, out), 3u);
    EXPECT_EQ(CachedFile::size(area()->sFile), 14u);
}

TEST_F(BaseCalls, ASeekToANegativeOffsetAnswersZeroAndStays) {
    area()->objectFile = openFile("object.bin", std::string(100, 'x'));
    run(2);
    // The position is 5 before and after; the refused seek answers 0 without moving there.
    EXPECT_EQ(results[0], 5);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 5);
}

TEST_F(BaseCalls, FailedSectorReadsZeroFillAndFlagOnlyTheFirstSector) {
    // No disk is selected, so every read fails.
    run(3);
    EXPECT_EQ(results[0], 0);
    // Both reads answer 0, but bit 0x8000 shows only in the flags stored with the second result.
    EXPECT_EQ(results[1] & 0x8000, 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3] & 0x8000, 0x8000);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(buffer[i], 0) << i;
    // Each sector call gave the host a moment with the object.
    std::vector<SinkMessage> yields = match_sink::sentWith(engine_message::kYield);
    // Must stop the test here when the list is too short, since back() on an empty vector is
    // undefined.
    ASSERT_GE(yields.size(), 2u);
    EXPECT_EQ(yields.back().data, &object);
}

TEST_F(BaseCalls, SavePagesShowsACountdownInTheEntryIndex) {
    object.entryIndex = 42;
    std::vector<int32_t> shown;
    // Copies the entry index during each message, because the countdown is gone again once the
    // call returns.
    match_sink::answerWith([&](unsigned number, void* data) {
        if (number != engine_message::kSavePages) return 0;
        EXPECT_EQ(data, static_cast<void*>(&OXR_PagePtr));
        shown.push_back(object.entryIndex);
        // A different answer for each message, 101 to 103, shows that every page call gets its own
        // and not a repeated one.
        return 100 + static_cast<int>(shown.size());
    });
    run(4);
    EXPECT_EQ(shown, (std::vector<int32_t>{-1, -2, -3}));
    EXPECT_EQ(results[0], 101);
    EXPECT_EQ(results[2], 103);
    // The index the object had before the countdown is back.
    EXPECT_EQ(object.entryIndex, 42);
}

TEST_F(BaseCalls, TheBuiltInMasterBootRecordServesWithoutAHostImage) {
    run(5);
    EXPECT_EQ(results[0], 0x55);
    EXPECT_EQ(results[1], 0xAA);
    const uint8_t* const* image = static_cast<const uint8_t* const*>(core->symbols.find("_Calls_Image"));
    // The sink has given no address yet, so the module must have received the engine's own array,
    // not a copy.
    EXPECT_EQ(*image, ImgMBR95.data());
    std::vector<SinkMessage> asked = match_sink::sentWith(engine_message::kSectorImage);
    ASSERT_EQ(asked.size(), 1u);
    // The message's data is the image number itself, carried in the pointer, not an address to
    // read from.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(asked[0].data), 16u);

    EXPECT_EQ(Get_Sector_Image(0), ImgBoot95.data());
    uint8_t hostImage[512] = {};
    match_sink::answerWith([&](unsigned number, void*) {
        // The sink answers with an int, so the address of the host's image has to fit in 32 bits.
        return number == engine_message::kSectorImage ? static_cast<int>(reinterpret_cast<uintptr_t>(hostImage)) : 0;
    });
    EXPECT_EQ(Get_Sector_Image(16), hostImage);
}

TEST_F(BaseCalls, AnExceptionOfTheSinkUnderBaseCodeReachesTheCallerIntact) {
    // Throws for the print message only; other messages sent during the scenario get 0 and cannot
    // disturb the result.
    match_sink::answerWith([](unsigned number, void*) -> int {
        if (number == engine_message::kPrint) throw HostError("host refused the text", 1026);
        return 0;
    });
    try {
        run(6);
        FAIL() << "the host's exception did not reach the caller";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "host refused the text");
        EXPECT_EQ(error.code, 1026);
    }
    // The results prove that base code was not unwound: it got an ordinary answer from the failing
    // call and went on to store the later values.
    EXPECT_EQ(results[0], 16);  // Printf answered with the text's length
    EXPECT_EQ(results[1], 1);   // and the object was cancelled
    EXPECT_EQ(results[2], 1);   // the module ran on to its end
    EXPECT_EQ(core->data->cancel, 1);
    EXPECT_EQ(base_boundary::depth(), 0);
    EXPECT_FALSE(base_boundary::exceptionHeld());
}

TEST_F(BaseCalls, AnExceptionUnderAMatchingModuleLeavesMatchingIntact) {
    // The same through matching: the module is an entry's detection routine.
    TestBase base;
    basekit::EntryDescription d;
    d.module = 0;
    base.add(4, d);
    base.modules[4].push_back("engine_calls");
    load(base);
    // The work area is prepared anew for the base just loaded, as SetUp did for the first one.
    prepare(1);
    // Looked up again because the fixture's pointer belongs to the earlier load.
    int32_t* calls = static_cast<int32_t*>(core->symbols.find("_Calls_Mode"));
    ASSERT_NE(calls, nullptr);
    *calls = 6;
    match_sink::answerWith([](unsigned number, void*) -> int {
        if (number == engine_message::kPrint) throw HostError("stop", 7);
        return 0;
    });
    // Matching reaches the module through the entry's module number 0, and the sink's exception
    // passes through matchTable once the module has returned.
    EXPECT_THROW(matchTable(core, 4), HostError);
    EXPECT_EQ(base_boundary::depth(), 0);
}

TEST_F(BaseCalls, PeekReadsTheMemoryImageOrZeros) {
    EXPECT_EQ(run(7), 1);
    EXPECT_EQ(results[0], 0);  // no image: zeros below 0x110000
    std::vector<uint8_t> image(0x110000, 0);
    // The four bytes from 0x100000 are 78 00 00 12, which read as a little-endian word give
    // 0x12000078.
    image[0x100000] = 0x78;
    image[0x100003] = 0x12;
    core->data->memoryImage = image.data();
    run(7);
    // The vector is local, so the engine must not keep its address beyond this test; a failing
    // check further down can then do no harm.
    core->data->memoryImage = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(results[0]), 0x12000078u);
    // The image began as zeros, so these two bytes were written by the scenario, into the image
    // itself.
    EXPECT_EQ(image[0x417], 0x44);
    EXPECT_EQ(image[0x41A], 0x11);
    // Beyond 0x110000 the platform hook answers, and there is no memory here.
    uint8_t out[4] = {1, 1, 1, 1};
    EXPECT_EQ(dosImageRead(0x110001, 4, out), 0);
}

TEST_F(BaseCalls, WritesAndSizeChangesOfTheObjectFile) {
    area()->objectFile = openFile("object.bin", "0123456789");
    EXPECT_EQ(_Write(core, "ab", 2), 2u);
    // Still 10 bytes, since the two written at the start replaced old ones and did not lengthen
    // the file.
    EXPECT_EQ(_LSeek(core, 0, 2), 10u);
    EXPECT_EQ(_ChSize(core, 4), 1);
    EXPECT_EQ(CachedFile::size(area()->objectFile), 4u);
    // A size the file cannot move to changes nothing and flags the object.
    EXPECT_EQ(_ChSize(core, 0x80000000u), 0);
    EXPECT_EQ(CachedFile::size(area()->objectFile), 4u);
    EXPECT_EQ(area()->rFlags & 0x8000, 0x8000u);
    // Cleared so that the next check sees the flag set by the failed write and not the one left
    // from the size change.
    area()->rFlags = 0;
    CachedFile::close(area()->objectFile);
    // The slot must not keep a closed file, or the calls below and TearDown would use it.
    area()->objectFile = CachedFile::invalid();
    EXPECT_EQ(_Write(core, "ab", 2), 0u);
    EXPECT_EQ(area()->rFlags & 0x8000, 0x8000u);
    EXPECT_EQ(_Read(core, buffer, 4), 0u);
}

TEST_F(BaseCalls, CopyingTheSecondaryFileReplacesTheObjectsContents) {
    // Longer than the copy, so the right contents alone are not enough: the file must also be cut
    // from 10000 to 9000 bytes.
    area()->objectFile = openFile("object.bin", std::string(10000, 'o'));
    std::string copy(9000, 'p');
    // A different last byte shows that the final, shorter chunk arrives whole.
    copy[8999] = 'q';
    area()->pFile = openFile("copy.bin", copy);
    EXPECT_EQ(_Copy_P_File(core), 0);
    EXPECT_EQ(CachedFile::size(area()->objectFile), 9000u);
    std::string back(9000, '\0');
    // The copy leaves the file position behind, so reading back has to start from 0.
    ASSERT_EQ(_Seek(core, 0), 0u);
    EXPECT_EQ(_Read(core, &back[0], 9000), 9000u);
    EXPECT_EQ(back, copy);
    // Three chunks moved, each followed by a moment for the host, then 259.
    EXPECT_EQ(match_sink::sentWith(engine_message::kYield).size(), 3u);
    EXPECT_EQ(match_sink::sentWith(engine_message::kStepDone).size(), 1u);
    // A cancel while the copy runs does not leave the object's file cut short.
    Engine_SetCancel(1);
    // Longer than the 9000 bytes now in the object's file, so stopping early would show in the
    // size.
    std::string longer(20000, 'r');
    CachedFile::close(area()->pFile);
    area()->pFile = openFile("longer.bin", longer);
    EXPECT_EQ(_Copy_P_File(core), 0);
    EXPECT_EQ(CachedFile::size(area()->objectFile), 20000u);
    Engine_SetCancel(0);
    // Without a secondary file the copy fails and flags the object.
    CachedFile::close(area()->pFile);
    area()->pFile = CachedFile::invalid();
    EXPECT_EQ(_Copy_P_File(core), 1);
    EXPECT_EQ(area()->rFlags & 0x8000, 0x8000u);
}

TEST_F(BaseCalls, CheckExtAsksTheHostAndTheMasks) {
    std::snprintf(object.name, sizeof object.name, "/data/archive.zip");
    std::snprintf(area()->zipName, sizeof area()->zipName, "dir\\file.txt");
    std::vector<std::string> examined;
    int skipAnswer = 0;
    // skipAnswer is captured by reference, so changing it below changes the host's answer without
    // a new sink.
    match_sink::answerWith([&](unsigned number, void* data) {
        if (number == engine_message::kExamine) examined.push_back(static_cast<char*>(data));
        return number == engine_message::kExamine ? skipAnswer : 0;
    });
    EXPECT_EQ(_CheckExt(core), 1);
    // The entry name is rewritten in place, before the host is asked: the path it gets is the
    // object's name, a slash and the converted name.
    EXPECT_STREQ(area()->zipName, "dir/file.txt");
    EXPECT_EQ(examined, (std::vector<std::string>{"/data/archive.zip/dir/file.txt"}));
    skipAnswer = 17;
    // Any nonzero answer to the examine message should skip the entry; 17 shows that it need not
    // be 1.
    EXPECT_EQ(_CheckExt(core), 0);
    // The host's entry-name check sees the entry name as the virus name.
    match_sink::answerWith([&](unsigned number, void*) {
        // The comparison runs only for the entry-name message, the one during which virusName is
        // expected to hold the entry's name.
        return number == engine_message::kEntryNameCheck && std::strcmp(object.virusName, "dir/file.txt") == 0;
    });
    EXPECT_EQ(_CheckExt(core), 0);
    // The borrowed name is taken back afterwards, so the object does not look infected.
    EXPECT_EQ(object.virusName, nullptr);
    // An exclusion mask on the entry's own name.
    match_sink::answerWith(nullptr);
    object.options = 0x10;
    ASSERT_EQ(Engine_AddExcludeMask("*.txt"), 1);
    EXPECT_EQ(_CheckExt(core), 0);
}

TEST_F(BaseCalls, RotateReportsCancellation) {
    EXPECT_EQ(_Rotate(core, 1), 0);
    EXPECT_EQ(_Rotate(core, 0), 0);
    std::vector<SinkMessage> sent = match_sink::sent();
    // Stops here if the count is wrong, because both elements are indexed next.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].number, engine_message::kYield);
    EXPECT_EQ(sent[1].number, engine_message::kStepDone);
    EXPECT_EQ(sent[0].data, &object);
    Engine_SetCancel(1);
    EXPECT_EQ(_Rotate(core, 1), 1);
}

TEST_F(BaseCalls, InstalledFunctionsArePublishedUnderTheirNames) {
    // A published name is the base-code name with an underscore in front, so _S_Save gets two. It
    // need not be the C++ name: _Printf leads to basePrintf.
    EXPECT_EQ(core->symbols.find("__S_Save"), reinterpret_cast<void*>(&_S_Save));
    EXPECT_EQ(core->symbols.find("_Printf"), reinterpret_cast<void*>(&basePrintf));
    EXPECT_EQ(core->symbols.find("_SavePages"), reinterpret_cast<void*>(&SavePages));
}

TEST(WriteCount, RestartsAfterTenMegabytes) {
    // The counter is shared by the whole process, so earlier tests may have raised it. The check
    // for start + 100 holds only while that sum stays below the limit.
    const uint32_t start = engineWriteCount();
    writeCountCheck(100);
    EXPECT_EQ(engineWriteCount(), start + 100);
    // 0xA00000 is 10485760, so this one amount passes the limit whatever was counted before.
    writeCountCheck(0xA00000);
    EXPECT_EQ(engineWriteCount(), 0u);
}

TEST(SectorImages, BootSectorsCarryTheirSignatureAndLayout) {
    EXPECT_EQ(ImgMBR95[510], 0x55);
    EXPECT_EQ(ImgMBR95[511], 0xAA);
    // The four partition records of 16 bytes run from 446 to 509, up to the signature.
    for (int i = 446; i < 510; ++i) ASSERT_EQ(ImgMBR95[i], 0) << "partition table byte " << i;
    EXPECT_EQ(ImgBoot95[0], 0xEB);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ImgBoot95[3]), 8), "MSWIN4.0");
    // Stored low byte first: 0x00 and 0x02 give 512 bytes per sector.
    EXPECT_EQ(ImgBoot95[11] | (ImgBoot95[12] << 8), 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ImgBoot95[0x36]), 8), "FAT16   ");
    EXPECT_EQ(ImgBoot95[510], 0x55);
    EXPECT_EQ(ImgBoot95[511], 0xAA);
}

}  // namespace

namespace {

TEST(PrefixTable, HoldsTheCheckValueOfEveryPrefix) {
    uint8_t page[256];
    // 151 is odd, so modulo 256 each byte value occurs exactly once, in mixed order: 7, 158, 53
    // and so on. Two prefixes are then unlikely to agree by chance.
    for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i * 151 + 7);
    // One more than the page has bytes, because the empty prefix has an entry too.
    uint32_t table[257];
    calcSumPrefixTable(page, table);
    for (int32_t n = 0; n <= 256; ++n) ASSERT_EQ(table[n], CalcSum(page, n)) << n;
}

// Entry routines run as base code like any other: an exception of the host
// raised while one runs waits at the boundary and reaches the caller after it.
TEST_F(BaseCalls, FindEntryRunsTheEntryRoutinesBehindTheBoundary) {
    // While this variable is 1 the entry routine sends a yield message, which gives the sink its
    // chance to throw.
    int32_t* yields = static_cast<int32_t*>(core->symbols.find("_Entry_Yields"));
    ASSERT_NE(yields, nullptr);
    *yields = 1;
    const std::string path = dir.file("prog.exe");
    testsupport::writeFile(path, "MZ" + std::string(100, 'x'));
    // Hides the fixture's object of the same name; this one is zeroed and names the file on disk.
    EngineObject object{};
    std::snprintf(object.name, sizeof object.name, "%s", path.c_str());
    match_sink::answerWith([](unsigned number, void*) -> int {
        if (number == engine_message::kYield) throw HostError("stop", 5);
        return 0;
    });
    EXPECT_THROW(Engine_FindEntry(&object, 0), HostError);
    EXPECT_EQ(base_boundary::depth(), 0);
    EXPECT_FALSE(base_boundary::exceptionHeld());
    // The file opened for the object is closed even when the call ends in an exception.
    EXPECT_EQ(area()->objectFile, CachedFile::invalid());

    match_sink::answerWith(nullptr);
    // The same object again, with the routine still yielding but the sink quiet, shows that the
    // earlier exception left nothing behind that stops a normal run.
    EXPECT_EQ(Engine_FindEntry(&object, 0), 0);
    *yields = 0;
}

}  // namespace
