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
    // The next release changes about one record in a hundred in place and adds
    // records to the last table; an add-only table then packs as a real one would.
    updkit::OxmBase next = base;
    uint32_t state = 7;
    for (updkit::OxmBlock& block : next.blocks) {
        for (size_t at = 0; at < block.data.size(); at += 1500 + (state = state * 1103515245u + 12345u) % 3000)
            block.data[at] = static_cast<unsigned char>(block.data[at] + 1 + (state >> 24) % 200);
    }
    for (auto it = next.blocks.rbegin(); it != next.blocks.rend(); ++it) {
        if (it->type != 0) continue;
        const updkit::OxmBlock added = updkit::signatureTable(it->kind, 500, 8);
        it->data.insert(it->data.end(), added.data.begin(), added.data.end());
        it->count += 500;
        break;
    }
    const VXUPD::Bytes oldPacked = updkit::oxmBase(base, updkit::OxmForm::Packed);
    const VXUPD::Bytes newPacked = updkit::oxmBase(next, updkit::OxmForm::Packed);
    const VXUPD::Bytes record = updkit::diffRecord(updkit::oxmBase(base, updkit::OxmForm::Prepared),
                                                   updkit::oxmBase(next, updkit::OxmForm::Plain), 1 | 4,
                                                   VXUPD::Bytes(), size_t(1) << 30, 6);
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
