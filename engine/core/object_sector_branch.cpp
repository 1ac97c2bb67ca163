// Boot records (kinds 17 and 18) of the selected disk: the entries the bases
// read from the disk, matched against the boot-record table, with sector
// cures that restart the pass.
#include "core/base_calls.h"
#include "core/engine_messages.h"
#include "core/object_entry_calls.h"
#include "core/object_pass.h"
#include "core/object_processing.h"
#include "core/record_fields.h"
#include "core/signature_fields.h"
#include "core/signature_match.h"
#include "io/disk.h"

namespace {

char g_emptyText[1] = {'\0'};

// The cure method of the entry's variant for the current entry type: A
// first, then B; 2 (no cure) when neither applies.
uint8_t sectorCureMethod(const uint8_t* entry, uint8_t subType) {
    // The high nibble of each byte is a mask of entry types and the low nibble the method. With A
    // = 0x13, B = 0x24 and type 0x20, A's mask 0x10 misses, B's mask 0x20 hits, and the result is
    // 4. The type 0xFF set at the start of processing hits any non-zero mask.
    uint8_t a = entry[sig::sector::kCureA];
    uint8_t b = entry[sig::sector::kCureB];
    if (a & 0xF0 & subType) return a & 0x0F;
    if (b & 0xF0 & subType) return b & 0x0F;
    return 2;
}

enum class EntryOutcome { Ends, Restart };

// Lives across the passes of one object, so the restart count is not reset by run().
struct SectorPass {
    ObjectPass& pass;
    int restarts = 0;

    // A restart after a cure or the host's own handling, at most
    // kMaxSectorRestarts times.
    EntryOutcome restart(bool afterCure) {
        // A cancel ends the work before the limit is looked at, so it is never recorded as a
        // failed cure.
        if (pass.cancelled()) return EntryOutcome::Ends;
        // With a limit of 13 the entries are walked at most 14 times: the first pass and 13
        // restarts.
        if (restarts < kMaxSectorRestarts) {
            ++restarts;
            return EntryOutcome::Restart;
        }
        if (afterCure) {
            // Still infected after every restart: the reported cures did not hold.
            pass.object->resultFlags &= ~objflag::kCured;
            pass.object->resultFlags |= objflag::kCureFailed;
        }
        return EntryOutcome::Ends;
    }

    // A warning outranks a suspicion, and one message at most is sent. Flags 0x0C give kWarning,
    // 0x04 gives kSuspicious, and 0x0C under kPartialAtOnce gives no message.
    void closingReports() {
        EngineObject* object = pass.object;
        if (pass.container || (object->resultFlags & objflag::kInfected)) return;
        if ((object->resultFlags & objflag::kWarning) && !(pass.options() & objopt::kPartialAtOnce)) {
            object->resultFlags |= objflag::kReportedNotCured;
            pass.sendObject(engine_message::kWarning);
        } else if ((object->resultFlags & objflag::kSuspicious) && !(object->resultFlags & objflag::kWarning)) {
            object->resultFlags |= objflag::kReportedNotCured;
            pass.sendObject(engine_message::kSuspicious);
        }
    }

    void noDetection() {
        CBaseWork* core = pass.core;
        WorkArea* area = pass.area;
        if (falseAlarmCheck(core)) return;
        // The condition below looks at the object's flags, so this entry's must be in them
        // already; without kEveryEntry a known warning or suspicion makes the heuristics
        // unnecessary.
        pass.merge();
        if ((pass.options() & objopt::kHeuristics) &&
            ((pass.options() & objopt::kEveryEntry) ||
             !(pass.object->resultFlags & (objflag::kSuspicious | objflag::kWarning)))) {
            uint8_t subType = area->subType;
            // The heuristic check runs with entry type 1; the real type is put back for the steps
            // that follow.
            area->subType = 1;
            heuristicCheck(core);
            area->subType = subType;
        }
        closingReports();
    }

    // A boot record has no file to remove, so deletion also goes through cureSectorEntry, with
    // kDeleteRequested set during the call. On failure both that flag and kCureFailed stay;
    // finishObject acts on the request for kObjectFile only, so here it merely remains in the
    // result.
    EntryOutcome deleteEntry(const uint8_t* entry) {
        WorkArea* area = pass.area;
        area->rFlags |= objflag::kDeleteRequested;
        if (cureSectorEntry(pass.core, entry)) {
            area->rFlags &= ~(objflag::kDeleteRequested | objflag::kCureFailed | objflag::kWarning |
                              objflag::kSuspicious);
            pass.object->resultFlags &= ~objflag::kCureFailed;
            pass.sendObject(engine_message::kCured);
            return restart(true);
        }
        area->rFlags |= objflag::kCureFailed;
        return EntryOutcome::Ends;
    }

    EntryOutcome detection(const uint8_t* entry) {
        WorkArea* area = pass.area;
        EngineObject* object = pass.object;
        area->rFlags |= objflag::kInfected;
        // A match on a later pass means an earlier cure did not hold, so the cured flag is taken
        // out of both flag words; left in either, it would come back with the next merge.
        area->rFlags &= ~objflag::kCured;
        object->resultFlags &= ~objflag::kCured;
        uint8_t method = sectorCureMethod(entry, area->subType);
        bool noModule = readU16(entry + sig::sector::kModule) == sig::kNoModule;
        // Methods 1 and 2, and method 0 without a module, count as reported but not cured. Method
        // 0 with a module does not set the flag.
        if ((method == 0 && noModule) || method == 1 || method == 2) area->rFlags |= objflag::kReportedNotCured;
        // Merged before the message, so that the host finds the infection in the object it is
        // handed.
        pass.merge();
        pass.sendObject(engine_message::kInfected);
        switch (pass.decide()) {
            case CureDecision::HostDealt:
                area->rFlags &= ~(objflag::kDeleteRequested | objflag::kCureFailed | objflag::kWarning |
                                  objflag::kSuspicious);
                object->resultFlags &= ~objflag::kCureFailed;
                return restart(false);
            case CureDecision::Cure:
                if (cureSectorEntry(pass.core, entry)) {
                    area->rFlags &= ~(objflag::kWarning | objflag::kSuspicious);
                    // The next pass starts by zeroing the work area's flags; whatever the cure
                    // left there has to reach the object now.
                    pass.merge();
                    pass.sendObject(engine_message::kCured);
                    return restart(true);
                }
                // The host gets a second say after a failed cure: answer 2 turns it into a
                // deletion, any other ends this entry.
                if (pass.sendObject(engine_message::kCureFailedAsk) == 2) return deleteEntry(entry);
                return EntryOutcome::Ends;
            case CureDecision::Delete: return deleteEntry(entry);
            default: return EntryOutcome::Ends;
        }
    }

    // One pass over the entries; true when it is to be run again.
    bool run() {
        CBaseWork* core = pass.core;
        WorkArea* area = pass.area;
        EngineObject* object = pass.object;
        pass.entryNumber = -1;
        area->rFlags = 0;
        if (callGetFirstEntry(core) == 0) return false;
        for (;;) {
            // Collects what the entry routine itself left in the flags, then clears them so that
            // the matching below describes this entry alone.
            pass.merge();
            area->rFlags = 0;
            ++pass.entryNumber;
            if (pass.options() & objopt::kEveryEntry) object->entryIndex = pass.entryNumber;
            fillPrefixPageA(core);
            const uint8_t* entry = matchTable(core, 3);
            if (entry == nullptr) {
                noDetection();
            } else if (detection(entry) == EntryOutcome::Restart) {
                return true;
            }
            if (pass.options() & objopt::kSavePages) pass.send(engine_message::kSavePages, area);
            // Without kEveryEntry the first entry decides for the whole object.
            if (!(pass.options() & objopt::kEveryEntry)) return false;
            object->entryIndex = pass.entryNumber;
            pass.merge();
            // The entry is reported without the container flag; pass.container makes finishObject
            // set it for the object as a whole.
            object->resultFlags &= ~objflag::kContainer;
            pass.container = true;
            if (object->resultFlags & objflag::kCureFailed) pass.sendObject(engine_message::kCureFailed);
            pass.sendObject(engine_message::kObjectDone);
            if (pass.cancelled()) return false;
            area->rFlags = 0;
            if (callGetNextEntry(core) == 0) return false;
        }
    }
};

}  // namespace

void processSectorObject(ObjectPass& pass) {
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    uint16_t cx = 0;
    uint8_t dh = 0;
    // The geometry must be known before any entry is read, as the work area carries its limits.
    // The failure path still goes through finishObject, so the host gets its closing message.
    if (!disk_bios_params(object->drive, 0, &cx, &dh)) {
        // A disk the BIOS-style addressing cannot reach (or none selected).
        object->resultFlags |= objflag::kObjectIoFailed | objflag::kNotExamined;
        finishObject(pass);
        return;
    }
    area->diskMaxCX = cx;
    area->diskMaxDH = dh;

    pass.beforeChecksAnswer = pass.sendObject(engine_message::kBeforeChecks);
    // Either bit 0 of the first answer or the value 17 from the second message leaves the record
    // unexamined.
    if ((pass.beforeChecksAnswer & 1) || pass.send(engine_message::kExamine, object->name) == 17) {
        object->resultFlags |= objflag::kNotExamined;
        finishObject(pass);
        return;
    }
    area->name = area->fullName;
    // A boot record has no extension; the empty text has static storage, so the pointer stays
    // valid after this call.
    area->ext = g_emptyText;
    area->fileLength = 512;

    SectorPass sectors{pass};
    while (sectors.run()) {
    }
    finishObject(pass);
}
