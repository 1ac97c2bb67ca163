// VXZ files: the header checks in their order with their texts, the unpacking
// against python's raw LZMA encoder and decoder, the caps and the result file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digests.h"
#include "recordinghosts.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "unpack/vxz.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A raw LZMA stream carries no header with its parameters, so python has to be told them. They
// must agree with what the unpacker and the fixture's encoder use, or neither side could read the
// other's streams.
const char* kFilters = "filters=[{'id': lzma.FILTER_LZMA1, 'lc': 3, 'lp': 0, 'pb': 2}]";

// The script is handed over as $0 and expanded inside double quotes, so its newlines and single
// quotes reach python unchanged.
testsupport::ProgramRun python(const testsupport::TempDir& dir, const std::string& script) {
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    options.timeoutMs = 60000;
    // python3 is looked up on PATH.
    return testsupport::runProgram({"/bin/sh", "-c", "exec python3 -c \"$0\"", script}, options);
}

struct Unpacked {
    bool ok;
    Bytes output;
    std::vector<std::string> lines;
};

// Fills the output with "untouched" first, so a test can tell a refusal before any output from a
// failure during decoding. The recorder is new for each call, so lines holds only what this call
// logged.
Unpacked unpack(const Bytes& vxz, uint32_t cap = VXUPD::kVxzDefaultUnpackedCap) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Unpacked result;
    result.output = toBytes("untouched");
    result.ok = VXUPD::unpackVxzBuffer(vxz, result.output, &log, cap);
    result.lines = recorder.lines();
    return result;
}

}  // namespace

TEST(UpdVxz, PythonPackedStreamsUnpackByteExact) {
    testsupport::TempDir dir;
    // The inputs range over a single byte, base-like data, random bytes that hardly compress and a
    // long run of one value that compresses extremely well.
    const std::vector<Bytes> inputs = {toBytes("x"), updkit::baseLikeBytes(200000, 1), updkit::randomBytes(70000, 2),
                                       Bytes(300000, 'A')};
    // One python run packs every input: inN -> outN.
    for (size_t i = 0; i < inputs.size(); ++i)
        testsupport::writeFile(dir.file("in" + std::to_string(i)), toText(inputs[i]));
    // A loop inside one python process spares a start per input. The file names are completed by
    // python's % operator, giving in0 to in3 and out0 to out3.
    const auto run = python(dir, "import lzma\nfor i in range(" + std::to_string(inputs.size()) +
                                     "):\n    data=open('" + dir.file("in") + "%d' % i,'rb').read()\n"
                                     "    open('" + dir.file("out") + "%d' % i,'wb').write(lzma.compress(data, "
                                     "format=lzma.FORMAT_RAW, " + kFilters + "))\n");
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string out = dir.file("out" + std::to_string(i));
        const Bytes packed = toBytes(testsupport::readFile(out));
        const Bytes vxz = updkit::vxzFile(updkit::vxzHeaderFor(packed, inputs[i].size()), packed);
        const Unpacked result = unpack(vxz);
        EXPECT_TRUE(result.ok) << i;
        EXPECT_TRUE(result.output == inputs[i]) << i;
        EXPECT_TRUE(result.lines.empty());

        // Bytes after the packed data are ignored; a larger header moves the data.
        updkit::VxzHeader header = updkit::vxzHeaderFor(packed, inputs[i].size());
        header.headerSize = 32;
        Bytes padded = updkit::vxzFile(header, packed);
        // The header still has the checksum of the packed bytes alone, so this passes only if the
        // CRC covers the declared packed size and not the rest of the file.
        padded.insert(padded.end(), 100, 0xEE);
        EXPECT_TRUE(unpack(padded).output == inputs[i]);
    }
}

// The reverse of the test above: python decodes what rawLzmaPack made. Later tests build their
// inputs with that encoder, so it must be shown to write real LZMA and not just something the
// unpacker accepts.
TEST(UpdVxz, KitStreamDecodesWithPython) {
    testsupport::TempDir dir;
    const Bytes data = updkit::baseLikeBytes(150000, 3);
    testsupport::writeFile(dir.file("packed"), toText(updkit::rawLzmaPack(data)));
    const auto run = python(dir, "import lzma\nd=lzma.LZMADecompressor(lzma.FORMAT_RAW, " + std::string(kFilters) +
                                     ")\nopen('" + dir.file("plain") + "','wb').write(d.decompress(open('" +
                                     dir.file("packed") + "','rb').read()))\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(toBytes(testsupport::readFile(dir.file("plain"))) == data);
}

// Starts from one good file and damages it differently for each case. The cases follow the checks:
// size, signature, declared sizes, header size, CRC, then decoding. A case meant for a late check
// must keep the earlier ones satisfied.
TEST(UpdVxz, HeaderChecksInOrderWithTheirTexts) {
    const Bytes data = updkit::baseLikeBytes(5000, 4);
    const Bytes packed = updkit::rawLzmaPack(data);
    const updkit::VxzHeader good = updkit::vxzHeaderFor(packed, data.size());
    const Bytes file = updkit::vxzFile(good, packed);

    // The name only labels failures. The text is the expected line without the "log: " prefix,
    // which the loop adds.
    struct Case {
        const char* name;
        Bytes vxz;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({"19 bytes", Bytes(file.begin(), file.begin() + 19),
                     "Failed to unpack VXZ, buffer size 19 is not enough to fit VXZ header 20"});
    Bytes magic = file;
    magic[3] = 'G';
    // Cut to exactly 20 bytes, so the size check passes while no packed data is there. The
    // signature must be judged before anything that needs the data.
    cases.push_back({"magic", Bytes(magic.begin(), magic.begin() + 20), "Failed to unpack VXZ, signature check failed"});
    updkit::VxzHeader h = good;
    h.unpackedSize = 0;
    cases.push_back({"dsize 0", updkit::vxzFile(h, packed),
                     "Failed to unpack VXZ, header is corrupted, psize " + std::to_string(packed.size()) +
                         ", dsize 0"});
    h = good;
    // The size fields are signed, which is why the text shows -1. The CRC is set to 0 as well, yet
    // the expected line is about the header, so the size check has to come first.
    h.packedSize = -1;  // 0xFFFFFFFF
    h.crc = 0;
    cases.push_back({"psize -1", updkit::vxzFile(h, packed),
                     "Failed to unpack VXZ, header is corrupted, psize -1, dsize " + std::to_string(data.size())});
    Bytes shifted = updkit::vxzFile(good, packed);
    // Offset 16 is the header size field. The file is 20 bytes plus the packed data, so data
    // starting at 255 would run 235 bytes past the end.
    shifted[16] = 255;
    cases.push_back({"header 255", shifted,
                     "Failed to unpack VXZ, header is corrupted, original size " + std::to_string(file.size()) +
                         ", header size 255, psize " + std::to_string(packed.size())});
    Bytes small = file;
    // With 8 the packed data would still lie inside the file, so a check of the upper bound alone
    // would let it through. A lower bound is needed too.
    small[16] = 8;  // would overlap the header's own fields
    cases.push_back({"header 8", small,
                     "Failed to unpack VXZ, header is corrupted, original size " + std::to_string(file.size()) +
                         ", header size 8, psize " + std::to_string(packed.size())});
    Bytes flipped = file;
    // One bit changes in the middle of the packed data and no size does, so the CRC is the check
    // that notices.
    flipped[20 + packed.size() / 2] ^= 0x10;
    // The line reports the CRC that was found, so the test computes it over the same range. Both
    // values are cast to int32_t because the text prints them signed.
    const uint32_t flippedCrc = VXUPD::plainCrc32(flipped.data() + 20, packed.size());
    cases.push_back({"flipped byte", flipped,
                     "Failed to unpack VXZ, CRC " + std::to_string(int32_t(flippedCrc)) + " check failed, expected " +
                         std::to_string(int32_t(good.crc))});
    // A stream shorter than declared: the header claims one byte more than it holds.
    h = good;
    // The CRC covers the packed bytes and not this field, so it still matches and the mismatch is
    // left for the decoder to find.
    h.unpackedSize = int32_t(data.size() + 1);
    cases.push_back({"short stream", updkit::vxzFile(h, packed),
                     "Failed to unpack VXZ, lzma unpack error, header compressed size " +
                         std::to_string(packed.size()) + ", header decompressed size " +
                         std::to_string(data.size() + 1)});
    // A cut stream: the packed bytes end early (header and CRC agree with the cut).
    const Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    // Size and CRC are made from the cut half, so the header checks pass and the decoder runs out
    // of input.
    cases.push_back({"cut stream", updkit::vxzFile(updkit::vxzHeaderFor(cut, data.size()), cut),
                     "Failed to unpack VXZ, lzma unpack error, header compressed size " + std::to_string(cut.size()) +
                         ", header decompressed size " + std::to_string(data.size())});

    testsupport::TempDir dir;
    // Puts each damaged file through three calls: the buffer form with a log, the buffer form
    // without one, and the file form.
    for (const Case& c : cases) {
        const Unpacked result = unpack(c.vxz);
        EXPECT_FALSE(result.ok) << c.name;
        ASSERT_EQ(result.lines.size(), 1u) << c.name;
        EXPECT_EQ(result.lines[0], "log: " + c.text) << c.name;
        // Only the two decoder cases have "lzma" in their text. By then the output may have been
        // written to, so its old content is required just for the earlier refusals.
        if (c.text.find("lzma") == std::string::npos) {
            EXPECT_EQ(toText(result.output), "untouched") << c.name;
        }
        // A null log silences the line, not the check.
        Bytes out;
        EXPECT_FALSE(VXUPD::unpackVxzBuffer(c.vxz, out, nullptr)) << c.name;
        // The file form: the same line, false, and no result file.
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        testsupport::writeFile(dir.file("in.vxz"), toText(c.vxz));
        EXPECT_FALSE(VXUPD::unpackVxzFile(dir.file("in.vxz"), dir.file("out"), &log)) << c.name;
        // Equal lists mean that the file form adds no second line of its own to the one from the
        // buffer form.
        EXPECT_EQ(recorder.lines(), result.lines) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.name;
    }
}

TEST(UpdVxz, UnpackedSizeAboveTheCapIsRefusedBeforeAllocation) {
    const Bytes data = updkit::baseLikeBytes(4096, 5);
    const Bytes vxz = updkit::makeVxz(data);
    // The limit itself is allowed: 4096 bytes pass with a cap of 4096 and are refused with 4095.
    EXPECT_TRUE(unpack(vxz, 4096).ok);
    const Unpacked result = unpack(vxz, 4095);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.lines, std::vector<std::string>{"log: Failed to unpack VXZ, unpacked size 4096 exceeds the limit 4095"});
    EXPECT_EQ(toText(result.output), "untouched");
}

// 2^31-1 unpacked bytes declared over 100 packed bytes, in a child limited to
// 256 MB of address space: a text and false, no crash.
TEST(UpdVxz, HugeDeclaredSizeFailsUnderAMemoryLimit) {
    const Bytes packed = updkit::randomBytes(100, 6);
    updkit::VxzHeader header = updkit::vxzHeaderFor(packed, 0);
    // INT32_MAX is the largest size the signed field can hold, so it is no corrupt value and gets
    // past the check for sizes of zero or less.
    header.unpackedSize = INT32_MAX;
    const Bytes vxz = updkit::vxzFile(header, packed);

    // The memory limit would stay in force for the whole process, so it is set in a child. The
    // child leaves through _exit, which skips the exit handlers and buffers inherited from the
    // test program, and each failing step has its own code from 10 to 14.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef LYR_SANITIZE
        // The address sanitizer reserves far more address space than any such limit.
        rlimit limit{256u << 20, 256u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
#endif
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        Bytes out;
        if (VXUPD::unpackVxzBuffer(vxz, out, &log)) _exit(11);
        if (recorder.lines().size() != 1 || !recorder.contains("exceeds the limit")) _exit(12);
        // With the cap raised the allocation or the decoder fails instead; only
        // where the limit holds (an emulator may not apply it to its guest).
#ifndef LYR_SANITIZE
        void* probe = std::malloc(512u << 20);
        std::free(probe);
        if (!probe) {
            // Cleared so that the count below covers only the second call. UINT32_MAX lies above
            // any size the signed field can declare, which takes the cap out of play.
            recorder.clear();
            if (VXUPD::unpackVxzBuffer(vxz, out, &log, UINT32_MAX)) _exit(13);
            if (recorder.lines().size() != 1) _exit(14);
        }
#endif
        _exit(0);
    }
    EXPECT_EQ(testsupport::reapWithin(child, 30000), 0);
}

// A small file that declares 1 GiB: what is decoded, not what is declared,
// takes memory. Measured in a child, on the peak of its resident set.
TEST(UpdVxz, MemoryFollowsTheDataNotTheDeclaredSize) {
    const Bytes data = updkit::baseLikeBytes(1000, 12);
    const Bytes packed = updkit::rawLzmaPack(data);
    updkit::VxzHeader header = updkit::vxzHeaderFor(packed, 0);
    // 1 << 30 is 1073741824, which still fits the signed field. The expected error is the
    // decoder's and not the limit's, so the default cap has to admit this size.
    header.unpackedSize = 1 << 30;
    const Bytes vxz = updkit::vxzFile(header, packed);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        // A forked child starts with pages shared from its parent, so the peak is read first and
        // only the growth is judged.
        getrusage(RUSAGE_SELF, &before);
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        Bytes out;
        if (VXUPD::unpackVxzBuffer(vxz, out, &log)) _exit(11);
        if (!recorder.contains("Failed to unpack VXZ, lzma unpack error, header compressed size")) _exit(12);
#ifndef LYR_SANITIZE
        // The address sanitizer's shadow of the decoder's window is touched at once.
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Linux gives ru_maxrss in KiB, so the bound is 64 MiB. Filling the declared 1 GiB would
        // exceed it sixteen times over.
        if (after.ru_maxrss - before.ru_maxrss > 64 * 1024) _exit(13);
#endif
        _exit(0);
    }
    EXPECT_EQ(testsupport::reapWithin(child, 60000), 0);
}

// The steps share one packed path that is rewritten between them, and one recorder, so the order
// matters: the first success leaves the result file that the failed unpacking must then preserve.
TEST(UpdVxz, FileUnpackWritesTheResultOnlyOnSuccess) {
    testsupport::TempDir dir;
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    const Bytes data = updkit::baseLikeBytes(30000, 7);
    const std::string packedPath = dir.file("base.dat.vxz"), resultPath = dir.file("base.dat");
    testsupport::writeFile(packedPath, toText(updkit::makeVxz(data)));
    ASSERT_TRUE(VXUPD::unpackVxzFile(packedPath, resultPath, &log));
    EXPECT_TRUE(toBytes(testsupport::readFile(resultPath)) == data);
    EXPECT_TRUE(recorder.lines().empty());

    // A failed unpacking keeps the old result file whole.
    Bytes bad = updkit::makeVxz(data);
    // The last byte belongs to the packed data, so the header stays valid and the CRC check fails.
    bad.back() ^= 1;
    testsupport::writeFile(packedPath, toText(bad));
    EXPECT_FALSE(VXUPD::unpackVxzFile(packedPath, resultPath, &log));
    EXPECT_TRUE(recorder.contains("check failed"));
    EXPECT_TRUE(toBytes(testsupport::readFile(resultPath)) == data);

    // An empty or missing packed file: false without a line.
    recorder.clear();
    testsupport::writeFile(packedPath, "");
    EXPECT_FALSE(VXUPD::unpackVxzFile(packedPath, dir.file("other"), &log));
    EXPECT_FALSE(VXUPD::unpackVxzFile(dir.file("missing"), dir.file("other"), &log));
    EXPECT_TRUE(recorder.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("other")));

    // A result that cannot be written: the line with the result's text, no file.
    testsupport::writeFile(packedPath, toText(updkit::makeVxz(data)));
    // The parent folder is never created, so unpacking succeeds and the write of the result is
    // what fails.
    const std::string unwritable = dir.file("nofolder") + "/base.dat";
    EXPECT_FALSE(VXUPD::unpackVxzFile(packedPath, unwritable, &log));
    ASSERT_EQ(recorder.lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The error
    // text behind it comes from the system and is left open.
    EXPECT_EQ(recorder.lines()[0].rfind("log: Failed to unpack single VXZ, write to result file '" + unwritable +
                                            "', error '",
                                        0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(unwritable));
}

TEST(UpdVxz, LzmaUnpackRefusesEmptyArgumentsAndShortStreams) {
    const Bytes data = updkit::baseLikeBytes(10000, 8);
    const Bytes packed = updkit::rawLzmaPack(data);
    Bytes out;
    // Each of the three calls spoils one argument and leaves the others usable: no input pointer,
    // no input bytes, no output bytes.
    EXPECT_FALSE(VXUPD::lzmaUnpackTo(nullptr, packed.size(), data.size(), out));
    EXPECT_FALSE(VXUPD::lzmaUnpackTo(packed.data(), 0, data.size(), out));
    EXPECT_FALSE(VXUPD::lzmaUnpackTo(packed.data(), packed.size(), 0, out));
    ASSERT_TRUE(VXUPD::lzmaUnpackTo(packed.data(), packed.size(), data.size(), out));
    EXPECT_TRUE(out == data);
    // Fewer bytes asked for: decoding stops when they are out.
    Bytes head;
    // The stream holds 10000 bytes, but asking for 100 is a success with exactly the first 100, so
    // the caller's count decides and not the end of the stream.
    ASSERT_TRUE(VXUPD::lzmaUnpackTo(packed.data(), packed.size(), 100, head));
    ASSERT_EQ(head.size(), 100u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    Bytes more;
    // One byte more than the stream holds is a failure, and the bytes that did decode must not be
    // left in the output.
    EXPECT_FALSE(VXUPD::lzmaUnpackTo(packed.data(), packed.size(), data.size() + 1, more));
    EXPECT_TRUE(more.empty());
    Bytes garbage = updkit::randomBytes(200, 9);
    Bytes some;
    // Random bytes may decode to something for a while before they fail, so only the return value
    // is checked here and not what is in some.
    EXPECT_FALSE(VXUPD::lzmaUnpackTo(garbage.data(), garbage.size(), 5000, some));
}
