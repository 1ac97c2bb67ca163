// Writes the difference benchmark's inputs into DIR:
//   base.old (a packed OXM base of about BASE_MB unpacked), base.new (its next
//   version, packed), base.diff (a DIFF record with flags 1|4 between them);
//   index.old (an index of INDEX_MB), index.new, index.vxd (a VXD2 set).
//   upddiff_fixture DIR BASE_MB INDEX_MB
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/localfile.h"
#include "difffixtures.h"
#include "unpackfixtures.h"

namespace {

bool write(const std::string& path, const VXUPD::Bytes& bytes) { return VXUPD::LocalFile(path, nullptr).write(bytes) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: upddiff_fixture DIR BASE_MB INDEX_MB\n");
        return 2;
    }
    const std::string dir = argv[1];
    const size_t baseBytes = std::strtoul(argv[2], nullptr, 10) << 20;
    const size_t indexBytes = std::strtoul(argv[3], nullptr, 10) << 20;

    // Signature tables of every kind and code blocks, about 2 MB each.
    updkit::OxmBase base = updkit::sampleOxmBase(1, 8);
    base.blocks.clear();
    for (uint32_t i = 0; size_t(i) * (2u << 20) < baseBytes; ++i) {
        const uint16_t kind = static_cast<uint16_t>(2 + i % 6);
        if (i % 3 == 2) {
            updkit::OxmBlock code;
            code.type = 2;
            code.count = 1;
            code.data = updkit::baseLikeBytes(2u << 20, 100 + i);
            base.blocks.push_back(code);
        } else {
            base.blocks.push_back(updkit::signatureTable(kind, (2u << 20) / updkit::oxmRecordSize(kind), 100 + i));
        }
    }
    const updkit::OxmBase next = updkit::changedOxmBase(base, 7);
    const VXUPD::Bytes oldPacked = updkit::oxmBase(base, updkit::OxmForm::Packed);
    const VXUPD::Bytes newPacked = updkit::oxmBase(next, updkit::OxmForm::Packed);
    const VXUPD::Bytes record = updkit::diffRecord(updkit::oxmBase(base, updkit::OxmForm::Prepared),
                                                   updkit::oxmBase(next, updkit::OxmForm::Plain), 1 | 4,
                                                   VXUPD::Bytes(), 1u << 16, 1);
    if (!write(dir + "/base.old", oldPacked) || !write(dir + "/base.new", newPacked) ||
        !write(dir + "/base.diff", record))
        return 1;

    const VXUPD::Bytes oldIndex = updkit::indexText("15122026 2206", indexBytes, 1);
    std::vector<updkit::TextEdit> edits;
    const size_t date = std::string(oldIndex.begin(), oldIndex.begin() + 200).find("UpdateDate=\"") + 12;
    edits.push_back({date, 13, "18122026 0101"});
    for (size_t at = 4096; at + 200 < oldIndex.size(); at += 16384)
        edits.push_back({at, (at / 16384) % 150, "<File Name=\"changed" + std::to_string(at) + "\"/>\n"});
    VXUPD::Bytes script;
    const VXUPD::Bytes newIndex = updkit::applyEdits(oldIndex, edits, &script);
    const VXUPD::Bytes digest = updkit::md5Of(newIndex);
    const uint32_t oldVersion = updkit::versionOf(15, 12, 2026, 22, 6);
    const VXUPD::Bytes set = updkit::vxdSet(updkit::versionOf(18, 12, 2026, 1, 1),
                                            {{oldVersion, oldVersion, false, script}}, &digest);
    const bool ok = write(dir + "/index.old", oldIndex) && write(dir + "/index.new", newIndex) &&
                    write(dir + "/index.vxd", set);
    return ok ? 0 : 1;
}
