/*
 * Keeps reference-counted managers, each a table of layer plug-ins, and turns them into chains of
 * stages through which stream data passes. Opening a chain clones the manager, so each stream
 * works on its own buffers and parameters. A write chain is linked completely at once and ends in
 * the sink; a read chain starts with the raw data stage alone, and managerInsertStage links
 * further layers behind a running one. Every operation enters the chain on its way in, which
 * raises the depth, and finds its own stage by layer id and by a position equal to that depth.
 */
#include <cstring>

#include "tree/stream_internal.h"

extern "C" {
// The default manager, used wherever a caller passes null; swResolveManager creates it and
// SW_ReleaseManager(nullptr) drops it.
SW_Manager* gpSWManager = nullptr;
}

const uint8_t kSwMagic[4] = {'V', 'X', 's', 'w'};

// Writes 6 bytes, the 4 of the magic and a 16-bit id, so p needs room for kSwHeaderSize bytes.
void swPutHeader(uint8_t* p, uint16_t id) {
    std::memcpy(p, kSwMagic, sizeof kSwMagic);
    writeU16(p + 4, id);
}

// ---- plug-ins ----

namespace {

// Also clears up after a newPlugin that failed halfway, which works because plug-in and stage are
// zeroed before anything is filled in. The parameters go through the kind's own function, as only
// the kind knows their layout.
void freePlugin(SW_Plugin* plugin) {
    if (plugin == nullptr) return;
    SW_Stage* stage = plugin->stage;
    if (stage != nullptr) {
        swFree(stage->buffer);
        if (stage->params != nullptr && plugin->kind->freeParams != nullptr)
            plugin->kind->freeParams(stage->params);
        swFree(stage);
    }
    swFree(plugin);
}

int32_t pluginRetain(SW_Plugin* plugin) { return ++plugin->refCount; }

// Once this returns 0 the plug-in is gone and the pointer must not be used.
int32_t pluginRelease(SW_Plugin* plugin) {
    int32_t count = --plugin->refCount;
    if (count == 0) freePlugin(plugin);
    return count;
}

uint16_t pluginId(SW_Plugin* plugin) { return plugin->kind->id; }

// Declared early because the definitions form a circle: newPlugin compares against kReaderOps,
// which refers to pluginClone, which calls newPlugin.
SW_Plugin* newPlugin(const SW_LayerKind* kind, const SW_PluginOps* ops);

// Builds a new plug-in of the same kind and direction rather than copying state: parameters are
// back at their defaults, the buffer is empty and the stage is inactive.
SW_Plugin* pluginClone(SW_Plugin* plugin) { return newPlugin(plugin->kind, plugin->ops); }

// On success the manager's table holds the only reference to the new plug-in.
int pluginSpawn(SW_Plugin* plugin, SW_Manager* manager) {
    SW_Plugin* fresh = pluginClone(plugin);
    if (fresh == nullptr) return 0;
    if (SW_RegisterPlugin(manager, fresh)) return 1;
    pluginRelease(fresh);
    return 0;
}

int pluginOpen(SW_Plugin* plugin, SW_Manager* chain, const uint8_t* header, int32_t headerLength,
               SW_Context* context) {
    if (plugin->kind->open == nullptr) return 1;
    return plugin->kind->open(plugin, chain, header, headerLength, context);
}

const SW_PluginOps kReaderOps = {pluginRetain, pluginRelease, pluginId, pluginOpen, pluginSpawn, pluginClone};
// Writers have no open or spawn, and managerInsertStage refuses a plug-in without them.
const SW_PluginOps kWriterOps = {pluginRetain, pluginRelease, pluginId, nullptr, nullptr, pluginClone};

// Returns a plug-in with one reference, which belongs to the caller until SW_RegisterPlugin
// succeeds.
SW_Plugin* newPlugin(const SW_LayerKind* kind, const SW_PluginOps* ops) {
    SW_Plugin* plugin = static_cast<SW_Plugin*>(swAlloc(sizeof(SW_Plugin)));
    if (plugin == nullptr) return nullptr;
    std::memset(plugin, 0, sizeof *plugin);
    plugin->refCount = 1;
    plugin->ops = ops;
    plugin->kind = kind;
    SW_Stage* stage = static_cast<SW_Stage*>(swAlloc(sizeof(SW_Stage)));
    if (stage == nullptr) {
        freePlugin(plugin);
        return nullptr;
    }
    std::memset(stage, 0, sizeof *stage);
    plugin->stage = stage;
    // The address of the operations table tells the direction. Only the matching operation is set,
    // and the null in the other is how the chain functions recognise a plug-in of the wrong
    // direction.
    bool reading = ops == &kReaderOps;
    stage->read = reading ? kind->read : nullptr;
    stage->write = reading ? nullptr : kind->write;
    if (kind->bufferSize > 0) {
        stage->buffer = static_cast<uint8_t*>(swAlloc(size_t(kind->bufferSize)));
        if (stage->buffer == nullptr) {
            freePlugin(plugin);
            return nullptr;
        }
        stage->capacity = kind->bufferSize;
        stage->cursor = stage->buffer;
    }
    if (kind->newParams != nullptr) {
        stage->params = kind->newParams();
        if (stage->params == nullptr) {
            freePlugin(plugin);
            return nullptr;
        }
    }
    return plugin;
}

// ---- manager ----

int32_t managerRetain(SW_Manager* manager) { return ++manager->refCount; }

void freeManager(SW_Manager* manager) {
    if (manager->table != nullptr) {
        // The last entry is an end mark with id -1 and no plug-in, and entryCount includes it. Two
        // plug-ins make a count of 3, so this loop and the others like it visit 0 and 1.
        for (int32_t i = 0; i + 1 < manager->entryCount; ++i) {
            SW_Plugin* plugin = manager->table[i].plugin;
            if (plugin != nullptr) plugin->ops->release(plugin);
        }
        swFree(manager->table);
    }
    swFree(manager);
}

int32_t managerRelease(SW_Manager* manager) {
    int32_t count = --manager->refCount;
    if (count == 0) freeManager(manager);
    return count;
}

int managerHasId(SW_Manager* manager, int32_t id) {
    for (int32_t i = 0; i + 1 < manager->entryCount; ++i)
        if (manager->table[i].id == id) return 1;
    return 0;
}

// The id alone is not enough, since one layer can occur twice in a chain. With two CRC stages at
// positions 2 and 3, depth 3 selects the second. The chain must have been entered, because at
// depth 0 inactive stages would match.
SW_Stage* managerFindStage(SW_Manager* manager, int32_t id) {
    for (int32_t i = 0; i + 1 < manager->entryCount; ++i) {
        const SW_PluginEntry& entry = manager->table[i];
        if (entry.id == id && entry.plugin->stage->position == manager->depth) return entry.plugin->stage;
    }
    return nullptr;
}

// Position 0 means that a stage is not linked into the chain.
SW_Plugin* firstWithId(SW_Manager* manager, int32_t id, bool inactiveOnly) {
    for (int32_t i = 0; i + 1 < manager->entryCount; ++i) {
        const SW_PluginEntry& entry = manager->table[i];
        if (entry.id != id) continue;
        if (!inactiveOnly || entry.plugin->stage->position == 0) return entry.plugin;
    }
    return nullptr;
}

int managerInsertStage(SW_Manager* manager, int32_t id, int32_t callerId, const uint8_t* header,
                       int32_t headerLength, SW_Context* context) {
    // Works only while the caller's operation is running, as the depth must equal its position.
    SW_Stage* caller = managerFindStage(manager, callerId);
    if (caller == nullptr) return 0;
    // Limits how many layers a stream can stack up.
    if (swActiveStages(manager) >= SW_MAX_CHAIN_DEPTH) return 0;
    SW_Plugin* plugin = firstWithId(manager, id, false);
    if (plugin == nullptr) return 0;
    // This stage is already in use, so the layer occurs again and needs a second plug-in.
    // Registration puts that one at the front of the table, where the search for an inactive one
    // meets it first.
    if (plugin->stage->position != 0) {
        if (plugin->ops->spawn == nullptr || !plugin->ops->spawn(plugin, manager)) return 0;
        plugin = firstWithId(manager, id, true);
        if (plugin == nullptr) return 0;
    }
    SW_Stage* stage = plugin->stage;
    if (plugin->ops->open == nullptr || stage->read == nullptr) return 0;  // not a reading plug-in
    int32_t position = caller->position + 1;
    // Makes room in the numbering: with the caller at 1 and another stage at 2, the new stage
    // takes 2 and the other moves to 3.
    for (int32_t i = 0; i + 1 < manager->entryCount; ++i) {
        SW_Stage* other = manager->table[i].plugin->stage;
        if (other != stage && other->position >= position) ++other->position;
    }
    stage->position = position;
    // The new stage takes over the caller's next operation before the caller is pointed at the new
    // stage; the other way round, the rest of the chain would be lost.
    stage->next = caller->next;
    caller->next = stage->read;
    // Opening comes last, since a layer may read its parameters through stage->next, as the CRC
    // checker does.
    return plugin->ops->open(plugin, manager, header, headerLength, context);
}

// Each enter needs its leave, or later lookups run at the wrong depth.
void managerEnter(SW_Manager* manager) { ++manager->depth; }
void managerLeave(SW_Manager* manager) { --manager->depth; }

const SW_ManagerOps kManagerOps = {managerRetain, managerRelease,     managerHasId, managerFindStage,
                                   managerInsertStage, managerEnter, managerLeave};

}  // namespace

int32_t swActiveStages(SW_Manager* chain) {
    int32_t active = 0;
    for (int32_t i = 0; i + 1 < chain->entryCount; ++i)
        if (chain->table[i].plugin->stage->position != 0) ++active;
    return active;
}

SW_Manager* swResolveManager(SW_Manager* manager) {
    if (manager != nullptr) return manager;
    if (gpSWManager == nullptr) gpSWManager = SW_NewManager(nullptr);
    return gpSWManager;
}

// On success the plug-in's first reference passes to the manager.
int swRegisterNew(SW_Manager* manager, const SW_LayerKind* kind, bool reading) {
    manager = swResolveManager(manager);
    if (manager == nullptr) return 0;
    SW_Plugin* plugin = newPlugin(kind, reading ? &kReaderOps : &kWriterOps);
    if (plugin == nullptr) return 0;
    if (SW_RegisterPlugin(manager, plugin)) return 1;
    plugin->ops->release(plugin);
    return 0;
}

extern "C" SW_Manager* SW_NewManager(SW_Manager* templateManager) {
    SW_Manager* manager = static_cast<SW_Manager*>(swAlloc(sizeof(SW_Manager)));
    if (manager == nullptr) return nullptr;
    std::memset(manager, 0, sizeof *manager);
    manager->refCount = 1;
    manager->ops = &kManagerOps;
    manager->table = static_cast<SW_PluginEntry*>(swAlloc(sizeof(SW_PluginEntry)));
    if (manager->table == nullptr) {
        swFree(manager);
        return nullptr;
    }
    // The end mark comes first; entries registered later are put before it.
    manager->table[0].id = -1;
    manager->table[0].plugin = nullptr;
    manager->entryCount = 1;
    if (templateManager == nullptr) return manager;
    // Registering at the front, last entry first, keeps the template's order.
    for (int32_t i = templateManager->entryCount - 2; i >= 0; --i) {
        SW_Plugin* source = templateManager->table[i].plugin;
        SW_Plugin* copy = source->ops->clone(source);
        // A copy that was not registered still belongs to this function, while the earlier ones
        // are released with the manager.
        if (copy == nullptr || !SW_RegisterPlugin(manager, copy)) {
            if (copy != nullptr) copy->ops->release(copy);
            manager->ops->release(manager);
            return nullptr;
        }
    }
    return manager;
}

extern "C" SW_Manager* SW_CreateManager(void) { return SW_NewManager(nullptr); }

extern "C" void SW_ReleaseManager(SW_Manager* manager) {
    if (manager == nullptr) {
        if (gpSWManager != nullptr) gpSWManager->ops->release(gpSWManager);
        // Forgetting the pointer lets the next use create a fresh default manager.
        gpSWManager = nullptr;
        return;
    }
    manager->ops->release(manager);
}

// Takes over the caller's reference on success; after a 0 the caller still has to release the
// plug-in. The new table is allocated before the old one is freed, so a failure leaves the manager
// unchanged.
extern "C" int SW_RegisterPlugin(SW_Manager* manager, SW_Plugin* plugin) {
    manager = swResolveManager(manager);
    if (manager == nullptr || plugin == nullptr) return 0;
    size_t count = size_t(manager->entryCount);
    SW_PluginEntry* table = static_cast<SW_PluginEntry*>(swAlloc((count + 1) * sizeof(SW_PluginEntry)));
    if (table == nullptr) return 0;
    table[0].id = plugin->ops->id(plugin);
    table[0].plugin = plugin;
    std::memcpy(table + 1, manager->table, count * sizeof(SW_PluginEntry));
    swFree(manager->table);
    manager->table = table;
    manager->entryCount = int32_t(count + 1);
    return 1;
}

extern "C" SW_Manager* SW_OpenWriteChain(SW_Manager* manager, SW_Operation sink, SW_Operation* entry) {
    manager = swResolveManager(manager);
    if (manager == nullptr || sink == nullptr || entry == nullptr) return nullptr;
    // The raw data writer is added to the given manager itself, not just to this chain, and goes
    // to the front, so it receives the data first.
    if (!manager->ops->hasId(manager, SW_RAWDATA_ID) && !SW_RegisterRawDataWriter(manager)) return nullptr;
    SW_Manager* chain = SW_NewManager(manager);
    if (chain == nullptr) return nullptr;
    int32_t stages = chain->entryCount - 1;
    for (int32_t i = 0; i < stages; ++i) {
        SW_Stage* stage = chain->table[i].plugin->stage;
        stage->position = i + 1;
        // With raw data and CRC in the table, raw data gets position 1 and passes to the CRC
        // write, which gets position 2 and passes to the sink.
        stage->next = i + 1 < stages ? chain->table[i + 1].plugin->stage->write : sink;
        if (stage->write == nullptr) {  // a reading plug-in in a writing manager
            chain->ops->release(chain);
            return nullptr;
        }
    }
    *entry = chain->table[0].plugin->stage->write;
    return chain;
}

extern "C" SW_Manager* SW_OpenReadChain(SW_Manager* manager, SW_Operation source, SW_Operation* entry) {
    manager = swResolveManager(manager);
    if (manager == nullptr || source == nullptr || entry == nullptr) return nullptr;
    if (!manager->ops->hasId(manager, SW_RAWDATA_ID)) SW_RegisterRawDataReader(manager);
    // Asking again shows whether the registration worked.
    if (!manager->ops->hasId(manager, SW_RAWDATA_ID)) return nullptr;
    SW_Manager* chain = SW_NewManager(manager);
    if (chain == nullptr) return nullptr;
    SW_Operation first = nullptr;
    for (int32_t i = 0; i + 1 < chain->entryCount; ++i) {
        SW_Stage* stage = chain->table[i].plugin->stage;
        // Other layers stay at position 0 and unlinked until managerInsertStage brings them in.
        if (chain->table[i].id != SW_RAWDATA_ID) continue;
        stage->position = i + 1;
        stage->next = source;
        first = stage->read;
    }
    // Happens when the raw data plug-in is a writer, which has no read operation.
    if (first == nullptr) {
        chain->ops->release(chain);
        return nullptr;
    }
    *entry = first;
    return chain;
}

// ---- helpers for the layers ----

SwStageScope::SwStageScope(SW_Context* context, uint16_t id) : m_chain(context->chain), m_stage(nullptr) {
    // Entering must come before the search, which compares positions with the raised depth. The
    // stage can be null, so operations check it, and the destructor leaves the chain either way.
    m_chain->ops->enter(m_chain);
    m_stage = m_chain->ops->findStage(m_chain, id);
}

SwStageScope::~SwStageScope() { m_chain->ops->leave(m_chain); }

// Null data with another length is not the end; crcWrite rejects it.
bool swIsEndNotification(const void* data, int32_t length) { return data == nullptr && length == -1; }

// A short write counts as failure and is not continued, unlike a short read in swReadNext. The
// cast is needed because reading and writing share one operation type.
int swWriteNext(SW_Stage* stage, const void* data, int32_t length, SW_Context* context) {
    int32_t written = 0;
    if (!stage->next(const_cast<void*>(data), length, &written, context)) return 0;
    return written == length ? 1 : 0;
}

int swNotifyEndNext(SW_Stage* stage, SW_Context* context) {
    int32_t written = 0;
    return stage->next(nullptr, -1, &written, context);
}

int swReadLayerParams(SW_Manager* chain, SW_Stage* stage, uint8_t* raw, int32_t length, SW_Context* context) {
    int32_t got = 0;
    // Opening runs at the caller's depth, one below the new stage. Entering once more gives the
    // depth at which the new stage itself would run, so the next operation finds its own position.
    chain->ops->enter(chain);
    int ok = swReadNext(stage, raw, length, &got, context);
    chain->ops->leave(chain);
    return ok && got == length ? 1 : 0;
}

int swReadNext(SW_Stage* stage, void* data, int32_t length, int32_t* count, SW_Context* context) {
    uint8_t* out = static_cast<uint8_t*>(data);
    int32_t total = 0;
    *count = 0;
    while (total < length) {
        int32_t got = 0;
        if (!stage->next(out + total, length - total, &got, context)) return 0;
        // Nothing delivered is the end of the data, not an error: the result is 1 with a smaller
        // count, which callers must compare. Asked for 6 bytes, a source giving 4 and then 0
        // yields a count of 4.
        if (got <= 0) break;
        if (got > length - total) return 0;  // a source claiming more than it was asked for
        total += got;
    }
    *count = total;
    return 1;
}
