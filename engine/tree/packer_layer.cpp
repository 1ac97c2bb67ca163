// The packer layer's plug-ins: parameters, header parameters and registration.
#include <cstring>

#include "tree/packer_internal.h"

namespace {

// Zeroing leaves codec and area null and codecIsEncoder 0, so a block freed before first use takes
// the plain branch of freePackerParams.
void* newPackerParams() {
    PackerParams* params = static_cast<PackerParams*>(swAlloc(sizeof(PackerParams)));
    if (params == nullptr) return nullptr;
    std::memset(params, 0, sizeof *params);
    params->window = kPackerWindow;
    return params;
}

void freePackerParams(void* block) {
    PackerParams* params = static_cast<PackerParams*>(block);
    // An encoder holds pointers to further blocks (head, chain, work), so it goes through
    // packerFreeEncoder; a decoder is one flat block.
    if (params->codecIsEncoder)
        packerFreeEncoder(static_cast<PackerEncoder*>(params->codec));
    else
        swFree(params->codec);
    swFree(params->area);
    swFree(params);
}

int packerOpen(SW_Plugin* plugin, SW_Manager* chain, const uint8_t*, int32_t headerLength, SW_Context* context) {
    if (headerLength != int32_t(kSwHeaderSize)) return 0;
    SW_Stage* stage = plugin->stage;
    PackerParams* params = static_cast<PackerParams*>(stage->params);
    uint8_t raw[6];
    if (!swReadLayerParams(chain, stage, raw, 6, context)) return 0;
    params->window = readU32(raw);
    params->reserved = readU16(raw + 4);
    // The limit itself passes: 0x10000 returns 1, 0x10001 returns 0. The refused value stays in
    // params.
    return params->window <= kPackerMaxWindow ? 1 : 0;
}

}  // namespace

const SW_LayerKind kSwPackerKind = {SW_PACKER_ID,  kPackerBlock,  newPackerParams, freePackerParams,
                                    SW_PackDecode, SW_PackEncode, packerOpen};

// Reader and writer register the same kind; only the last argument tells the directions apart.
extern "C" int SW_RegisterPackerReader(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwPackerKind, true);
}

extern "C" int SW_RegisterPackerWriter(SW_Manager* manager) {
    return swRegisterNew(manager, &kSwPackerKind, false);
}
