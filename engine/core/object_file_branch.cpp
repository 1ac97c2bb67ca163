// Files (kinds 0 and 64): the passes over the file's entries, the cure and
// delete decisions, the container steps and the closing checks.
#include <cstring>

#include "core/base_calls.h"
#include "core/engine_messages.h"
#include "core/file_replacement.h"
#include "core/name_masks.h"
#include "core/object_entry_calls.h"
#include "core/object_pass.h"
#include "core/object_processing.h"
#include "core/record_fields.h"
#include "core/scan_work.h"
#include "core/signature_fields.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

// What a pass does next. The usual way is Walk, AfterWalk, ArchiveStep, Cleanup. EntryEnd stays
// inside the entry loop, Restart begins a new pass after a cure, and EndStep leaves without
// Cleanup because startPass has not opened a file by then.
enum class Step { Walk, EntryEnd, AfterWalk, ArchiveStep, Cleanup, EndStep, Restart };

constexpr uint32_t kHeaderBytes = 64;
constexpr uint8_t kNoSectorTables = 0x30;  // entry types that are never boot records

bool infected(const EngineObject* object) {
    return (object->resultFlags & objflag::kInfected) != 0;
}

// Keeps the slots that name the current file in step. The shared bdata slot follows only for a
// top-level object that came without an open file of its own.
void setObjectFile(ObjectPass& pass, CachedFile* file) {
    pass.file = file;
    pass.area->objectFile = file;
    if (pass.topLevel() && pass.object->openFile == nullptr) bdata->objectFile = file;
}

// A container step may have replaced the examined file with its cure (and
// taken up the new file in place): the pass goes on with that file's identity.
void followReplacedFile(ObjectPass& pass) {
    // The identity is unknown for any file but the remembered one, and then the pass keeps the
    // identity it has.
    const FileIdentity now = examinedIdentity(pass.file);
    if (now.known) pass.identity = now;
}

// Closes the file processing opened (never the object's own open file).
int closeOwnFile(ObjectPass& pass) {
    int ok = 1;
    // The identity has to be fetched before the next line forgets it.
    followReplacedFile(pass);
    forgetExaminedFile(pass.file);
    if (cachedFileOpen(pass.file) && pass.file != pass.object->openFile) ok = CachedFile::close(pass.file);
    // The comparison needs pass.file as it was, so the slots of the pass are reset only
    // afterwards.
    if (bdata->objectFile == pass.file) bdata->objectFile = noCachedFile();
    pass.file = noCachedFile();
    pass.area->objectFile = noCachedFile();
    return ok;
}

// Sets area->name and area->ext as pointers into area->fullName. An object known only by its path
// has fullName filled here; for the others fullName must already hold the name.
void describeNames(ObjectPass& pass) {
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    if (object->realPath == nullptr && object->openFile == nullptr) {
        lyrio::split_path(object->name, sizeof area->fullName, area->fullName, &area->name);
        object->attributes = lyrio::file_attributes(object->name);
    } else {
        // Both separators count and the later one wins: "a\b/c.exe" gives the name "c.exe".
        char* slash = std::strrchr(area->fullName, '/');
        char* backslash = std::strrchr(area->fullName, '\\');
        char* last = slash > backslash ? slash : backslash;
        area->name = last != nullptr ? last + 1 : area->fullName;
    }
    // Only the last dot counts, so "a.tar.gz" has the extension ".gz". Without a dot, ext points
    // at the closing zero byte and is an empty string, not null.
    char* dot = std::strrchr(area->name, '.');
    area->ext = dot != nullptr ? dot : area->name + std::strlen(area->name);
}

// Asks the bases only in the two program modes and only before the first entry walk; once passes
// has been raised, as after a cure, the file is examined without asking. An answer of 2 is enough
// for kModePrograms but not for kModeSurePrograms, which needs bit 1.
bool examinedByMode(ObjectPass& pass) {
    uint32_t mode = pass.options() & objopt::kModeMask;
    if (pass.passes != 0 || (mode != objopt::kModePrograms && mode != objopt::kModeSurePrograms)) return true;
    int32_t answer = callIsProgram(pass.core);
    return mode == objopt::kModePrograms ? answer != 0 : (answer & 1) != 0;
}

// Steps from the pass start to the first entry.
Step startPass(ObjectPass& pass) {
    CBaseWork* core = pass.core;
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    // walkEntries raises the number before using it, so the first entry is 0.
    pass.entryNumber = -1;
    area->subType = 0xFF;
    // Exclusion masks apply to files that were not unpacked from another, and they are checked
    // before the file is opened.
    if (object->packedDepth == 0 && (pass.options() & objopt::kSkipExcluded) &&
        matchesMaskList(area->fullName, area->name, core->excludeMasks)) {
        object->resultFlags |= objflag::kNotExamined;
        return Step::EndStep;
    }

    if (object->openFile != nullptr) {
        setObjectFile(pass, static_cast<CachedFile*>(object->openFile));
    } else {
        CachedFile* file = openForReading(pass.path(), &pass.identity);
        if (!cachedFileOpen(file)) {
            object->resultFlags |= objflag::kObjectIoFailed;
            return Step::EndStep;
        }
        setObjectFile(pass, file);
        if (pass.topLevel()) rememberExaminedFile(file, pass.identity);
    }
    if (pass.options() & objopt::kOpenOnly) {
        object->resultFlags |= objflag::kOpenedOnly;
        return Step::Cleanup;
    }

    uint32_t size = CachedFile::size(pass.file);
    if (size == 0) return Step::Cleanup;
    // This length later limits the search for data behind an executable image, so a size of
    // 0xFFFFFFFF is replaced by 1048576 bytes.
    area->fileLength = size == 0xFFFFFFFFu ? 0x100000 : size;
    uint32_t got = 0;
    // The seek is needed because a file handed in open may stand at any position. A file shorter
    // than 64 bytes is no failure; got tells how much arrived.
    if (CachedFile::seek(pass.file, 0, nullptr, lyrio::ORIGIN_BEGIN) == lyrio::SEEK_FAILED ||
        !CachedFile::read(pass.file, area->header, kHeaderBytes, &got)) {
        object->resultFlags |= objflag::kObjectIoFailed;
        return Step::Cleanup;
    }
    pass.executableHeader = got >= 2 && ((area->header[0] == 'M' && area->header[1] == 'Z') ||
                                         (area->header[0] == 'Z' && area->header[1] == 'M'));
    pass.sendObject(engine_message::kYield);
    if (pass.cancelled()) return Step::Cleanup;

    // A file outside the include masks still goes to the archive step, so this test has to come
    // after the header is read and executableHeader is set, which that step uses.
    if ((pass.options() & objopt::kModeMask) == objopt::kModeIncluded && object->packedDepth == 0 &&
        !matchesMaskList(area->fullName, area->name, core->includeMasks)) {
        object->resultFlags |= objflag::kNotExamined;
        return Step::ArchiveStep;
    }
    // An unpacked object keeps the flags already in the work area; walkEntries calls merge on them
    // before it clears them.
    if (object->packedDepth == 0) area->rFlags = 0;
    if (!examinedByMode(pass)) {
        object->resultFlags |= objflag::kNotExamined;
        return Step::ArchiveStep;
    }
    // The answer is a bit mask that is read again in archiveAndClosingChecks. Bit 1 drops the
    // entry walk and the closing checks, bit 2 the archive steps: after an answer of 1 archives
    // are still opened, after 2 the entries are still walked.
    pass.beforeChecksAnswer = pass.sendObject(engine_message::kBeforeChecks);
    if (pass.beforeChecksAnswer & 1) {
        object->resultFlags |= objflag::kNotExamined;
        return Step::ArchiveStep;
    }
    // Unlike the refusals above, this one skips the archive step too.
    if (pass.send(engine_message::kExamine, object->name) == 17) {
        object->resultFlags |= objflag::kNotExamined;
        return Step::Cleanup;
    }

    ++pass.passes;
    // Without a first entry the object ends here, with no archive step.
    if (callGetFirstEntry(core) == 0) return Step::Cleanup;
    if (core->gr01 != nullptr) *core->gr01 = 0;
    return Step::Walk;
}

// The decision on a detection, with the rule for objects inside archives:
// there any decision but none is a failed cure, and a cure becomes none.
CureDecision decideForFile(ObjectPass& pass) {
    CureDecision decision = pass.decide();
    // Done before the archive rule, so a detection the host has dealt with is not marked as a
    // failed cure inside an archive.
    if (decision == CureDecision::HostDealt) decision = CureDecision::None;
    if (pass.object->archiveDepth != 0 && decision != CureDecision::None) {
        pass.area->rFlags |= objflag::kCureFailed;
        if (decision == CureDecision::Cure) decision = CureDecision::None;
    }
    return decision;
}

void reportDetection(ObjectPass& pass, bool notCurable) {
    pass.area->rFlags |= objflag::kInfected;
    // A cure from an earlier pass no longer holds once something is found again. If kCured stayed
    // set, walkEntries would take the file as cured and go on to further entries.
    pass.area->rFlags &= ~objflag::kCured;
    pass.object->resultFlags &= ~objflag::kCured;
    if (notCurable) pass.area->rFlags |= objflag::kReportedNotCured;
    // The host is told only after the merge, so that the object it receives already carries these
    // flags.
    pass.merge();
    pass.sendObject(engine_message::kInfected);
}

// Puts the examined file back into the object's slots however a cure ends.
class ExaminedFileBack {
public:
    ExaminedFileBack(ObjectPass& pass) : m_pass(pass), m_examined(pass.file) {}
    ~ExaminedFileBack() { restore(); }
    ExaminedFileBack(const ExaminedFileBack&) = delete;
    ExaminedFileBack& operator=(const ExaminedFileBack&) = delete;
    // Puts it back now, once.
    void restore() {
        // The armed flag matters after a completed cure: closeOwnFile then empties the slots, and
        // the destructor must not put the closed file back into them.
        if (m_armed && m_pass.file != m_examined) setObjectFile(m_pass, m_examined);
        m_armed = false;
    }

private:
    ObjectPass& m_pass;
    CachedFile* m_examined;
    bool m_armed = true;
};

// The bases cure a copy of the file, which takes the file's place only once
// the cure is complete (see FileReplacement); a file the caller opened (an
// entry or unpacked copy in an engine temporary file) is cured in place.
Step cureFile(ObjectPass& pass, const uint8_t* rest) {
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    const bool ownFile = object->openFile != nullptr;
    FileReplacement replacement;
    // Declared after the replacement and so destroyed before it: the slots point at the examined
    // file again by the time the replacement goes away.
    ExaminedFileBack examinedBack(pass);
    if (!ownFile) {
        // Container steps may have put a new file at the path, and the replacement is made against
        // the identity passed to it.
        followReplacedFile(pass);
        if (!replacement.create(pass.path(), pass.identity) || !replacement.fillFrom(pass.file, pass.core)) {
            // Without a complete copy no cure is tried. The entry ends normally, and endOfEntry
            // merges the failure flags into the object.
            area->rFlags |= objflag::kObjectIoFailed | objflag::kCureFailed;
            return Step::EntryEnd;
        }
        setObjectFile(pass, replacement.file());
    }
    // An answer of 1 means cured and 2 ends the object without a failure flag; any other answer
    // counts as a failed cure. Outside case 1 the replacement is not committed.
    switch (cureFileEntry(pass.core, rest)) {
        case 1:
            if (!ownFile) {
                if (!replacement.commit()) {
                    area->rFlags |= objflag::kObjectIoFailed | objflag::kCureFailed;
                    return Step::Cleanup;
                }
                // The examined file is gone from its name: the next pass
                // opens the cured one.
                examinedBack.restore();
                // closeOwnFile closes whatever pass.file names, so the examined file had to be put
                // back first; otherwise the replacement's file would be closed in its place.
                closeOwnFile(pass);
            }
            area->rFlags &= ~(objflag::kWarning | objflag::kSuspicious);
            pass.merge();
            pass.sendObject(engine_message::kCured);
            // The restart runs a whole new pass over the cured file, which may hold another
            // infection.
            return pass.cancelled() ? Step::Cleanup : Step::Restart;
        case 2:
            return Step::Cleanup;
        default:
            area->rFlags |= objflag::kCureFailed;
            return Step::Cleanup;
    }
}

// A table-4 detection.
Step fileDetection(ObjectPass& pass, const uint8_t* rest) {
    uint8_t method = rest[sig::file::kCureMethod];
    bool noModule = readU16(rest + sig::file::kModule) == sig::kNoModule;
    // The argument only affects what is reported; the decision is asked for in any case. Method 0
    // counts as not curable when the entry names no module, methods 1 and 2 count so with or
    // without one.
    reportDetection(pass, (method == 0 && noModule) || method == 1 || method == 2);
    switch (decideForFile(pass)) {
        case CureDecision::Cure: return cureFile(pass, rest);
        case CureDecision::Delete:
            // Only a mark is set here, while the file is still open.
            pass.area->rFlags |= objflag::kDeleteRequested;
            return Step::Cleanup;
        default: return Step::EntryEnd;
    }
}

// No table-4 detection: boot-record signatures in files, the packer of the
// first entry, false alarms, heuristics and the archive offset.
Step otherChecks(ObjectPass& pass) {
    CBaseWork* core = pass.core;
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    // Table 3 is tried at the first entry whose subType has neither 0x10 nor 0x20 set, and the
    // flag then keeps later entries from trying it again. The 0xFF that startPass stores has both
    // bits, so a type left unset does not qualify.
    if (!pass.table3Tried && (area->subType & kNoSectorTables) == 0) {
        pass.table3Tried = true;
        if (matchTable(core, 3) != nullptr) {
            reportDetection(pass, true);
            switch (decideForFile(pass)) {
                case CureDecision::Cure:
                    // A boot-record infection found in a file has no file cure.
                    if (pass.sendObject(engine_message::kCureFailedAsk) == 2) {
                        area->rFlags |= objflag::kDeleteRequested;
                        return Step::Cleanup;
                    }
                    area->rFlags |= objflag::kCureFailed;
                    return Step::EntryEnd;
                case CureDecision::Delete:
                    area->rFlags |= objflag::kDeleteRequested;
                    return Step::Cleanup;
                default: return Step::EntryEnd;
            }
        }
    }
    // Only entry 0 sets firstPacker; a packer that shows up at a later entry is looked for in
    // afterWalk.
    if (pass.entryNumber == 0 && (pass.options() & objopt::kUnpack)) pass.firstPacker = matchTable(core, 6);
    if (!pass.falseAlarmFound) {
        // One false alarm settles the whole object: later entries skip both this check and the
        // heuristics. The flags are cleared in the object as well, because earlier entries may
        // already have merged theirs.
        if (falseAlarmCheck(core)) {
            pass.falseAlarmFound = true;
            area->rFlags &= ~(objflag::kSuspicious | objflag::kWarning);
            object->resultFlags &= ~(objflag::kSuspicious | objflag::kWarning);
            return Step::EntryEnd;
        }
        // Heuristics are left out when the first entry matched a packer. Unless every entry is
        // wanted, they are also left out when the entry already has a warning or suspicion.
        if ((pass.options() & objopt::kHeuristics) && pass.firstPacker == nullptr &&
            ((pass.options() & objopt::kEveryEntry) ||
             (area->rFlags & (objflag::kSuspicious | objflag::kWarning)) == 0))
            heuristicCheck(core);
    }
    // -1 means no offset is known yet, so the bases are asked again at the next entry while they
    // answer -1. Objects of the kind without modules start at 0 and do not ask.
    if (pass.archiveOffset == -1) pass.archiveOffset = callGetArchOffs(core);
    return Step::EntryEnd;
}

void endOfEntry(ObjectPass& pass) {
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    if ((pass.options() & objopt::kSavePages) && pass.topLevel()) pass.send(engine_message::kSavePages, area);
    pass.merge();
    // With a packer found, warnings about the packed outer code are dropped, while kInfected
    // stays.
    if (pass.firstPacker != nullptr)
        object->resultFlags &= ~(objflag::kBaseFlag | objflag::kWarning | objflag::kSuspicious);
    // The flag is looked up in the work area, which still holds this entry's own flags after the
    // merge. Next to a detection it is dropped from the object; alone it is passed to the host.
    if (area->rFlags & objflag::kBaseFlag) {
        if (object->resultFlags & (objflag::kInfected | objflag::kSuspicious | objflag::kWarning))
            object->resultFlags &= ~objflag::kBaseFlag;
        else
            pass.send(engine_message::kFlagWithoutDetection, area);
    }
    // The entry loop starts with another merge, which would bring the flags removed above back
    // into the object if they were still set here.
    area->rFlags = 0;
}

void reportPassword(ObjectPass& pass) {
    char* password = pass.core->password;
    if (password == nullptr || password[0] == '\0') return;
    pass.send(engine_message::kPassword, password);
    // Emptying the text makes each password go out once, though this runs after every entry that
    // is followed by another try.
    password[0] = '\0';
}

// Goes through the entries until one settles the object, the host cancels or the bases have no
// more. The entry count is one ahead of the entry number: after three entries it is 3 while
// entryNumber is 2.
Step walkEntries(ObjectPass& pass, int* entries) {
    CBaseWork* core = pass.core;
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    *entries = 0;
    for (;;) {
        pass.merge();
        area->rFlags = 0;
        ++pass.entryNumber;
        ++*entries;
        if (pass.options() & objopt::kEveryEntry) object->entryIndex = pass.entryNumber;
        pass.sendObject(engine_message::kYield);
        if (pass.cancelled()) return Step::Cleanup;

        // The sums belong to the current entry, so they are renewed before any table is matched
        // against it.
        fillPrefixSums(core);
        const uint8_t* rest = matchTable(core, 4);
        pass.sendObject(engine_message::kYield);
        if (pass.cancelled()) return Step::Cleanup;

        Step step = rest != nullptr ? fileDetection(pass, rest) : otherChecks(pass);
        // EntryEnd alone keeps the loop going; a delete, a failed cure or a restart leaves it
        // without endOfEntry.
        if (step != Step::EntryEnd) return step;
        endOfEntry(pass);

        uint32_t flags = object->resultFlags;
        // An infected object that is neither cured nor deleted ends the walk, unless every entry
        // is wanted.
        bool goOn = !(flags & objflag::kInfected) || (flags & (objflag::kCured | objflag::kDeleted)) ||
                    (pass.options() & objopt::kEveryEntry);
        if (!goOn) break;
        reportPassword(pass);
        if (callGetNextEntry(core) == 0) break;
    }
    return Step::AfterWalk;
}

void afterWalk(ObjectPass& pass, int entries) {
    CBaseWork* core = pass.core;
    EngineObject* object = pass.object;
    if (infected(object)) return;
    // With a single entry the table would give firstPacker again. After several, the last entry
    // can show a different packer, which is unpacked first.
    if ((pass.options() & objopt::kUnpack) && entries > 1) {
        const uint8_t* packer = matchTable(core, 6);
        if (packer != nullptr && packer != pass.firstPacker) containerSteps().unpackObject(core, object);
    }
    // The unpacking above may have found an infection, so the object is checked again. The first
    // packer belongs to the first entry, and the bases are moved back there if the walk went past
    // it.
    if (pass.firstPacker != nullptr && !infected(object)) {
        if (entries > 1) callGetFirstEntry(core);
        containerSteps().unpackObject(core, object);
    }
}

// Where an executable image ends by its header's page counts.
int64_t executableImageEnd(const uint8_t* header) {
    // The page count includes a last page that is only partly used. With 3 pages and 144 bytes in
    // the last, the end is 2 * 512 + 144 = 1168; with 0 bytes the last page is full and the end is
    // 1536. A count of 0 with some last bytes gives a negative result, which the signed type keeps
    // and the caller rejects.
    int64_t pages = readU16(header + 4);
    int64_t lastPageBytes = readU16(header + 2) & 0x1FF;
    if (lastPageBytes != 0) --pages;
    return pages * 512 + lastPageBytes;
}

Step archiveAndClosingChecks(ObjectPass& pass) {
    CBaseWork* core = pass.core;
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    int found = 0;
    if (!(pass.beforeChecksAnswer & 2)) {
        // An infected object is opened as an archive only after a cure. Each later attempt needs
        // found to be still 0.
        if (!infected(object) || (object->resultFlags & objflag::kCured))
            found = containerSteps().archiveStep(core, 0);
        constexpr uint32_t kEmbeddedOptions =
            objopt::kSelfExtracting | objopt::kArchives | objopt::kMailBases | objopt::kPlainMail;
        // Looks for an archive appended behind the executable image. The end must lie inside the
        // file, and an end equal to archiveOffset is left to the next attempt so that the same
        // place is not tried twice.
        if (pass.executableHeader && found == 0 && (pass.options() & kEmbeddedOptions)) {
            int64_t end = executableImageEnd(area->header);
            if (end > 0 && end < area->fileLength && end != pass.archiveOffset)
                found = containerSteps().archiveStep(core, static_cast<uint32_t>(end));
        }
        // Offset 0 was covered by the first attempt, and -1 means the bases gave none.
        if (found == 0 && pass.archiveOffset != -1 && pass.archiveOffset != 0)
            found = containerSteps().archiveStep(core, static_cast<uint32_t>(pass.archiveOffset));
        pass.merge();
        // An executable with an archive inside is not marked as a container.
        if (found == 1 && !pass.executableHeader) pass.container = true;
        if (infected(object)) return Step::Cleanup;
    }
    if (!(pass.beforeChecksAnswer & 1)) {
        if (found == 0 && object->packedDepth == 0 && (pass.options() & objopt::kWholeFile))
            wholeFileSearch(core, object);
        if (object->packedDepth == 0 && !infected(object)) {
            // At most one of the two messages is sent, and a warning goes first. With
            // kPartialAtOnce the warning is not sent here, but a suspicion still is.
            if ((object->resultFlags & objflag::kWarning) && !(pass.options() & objopt::kPartialAtOnce)) {
                object->resultFlags |= objflag::kReportedNotCured;
                pass.sendObject(engine_message::kWarning);
            } else if (object->resultFlags & objflag::kSuspicious) {
                object->resultFlags |= objflag::kReportedNotCured;
                pass.sendObject(engine_message::kSuspicious);
            }
        }
    }
    return Step::Cleanup;
}

// A cure never lifts the read-only attribute (the cured file is a new file
// with the examined one's mode), so there is no attribute to put back.
void cleanup(ObjectPass& pass) {
    // The top-level object ends here: no archive of it is checked again.
    if (pass.topLevel()) scannedFileDone(pass.file);
    // Comes last because it resets pass.file, which scannedFileDone needs.
    closeOwnFile(pass);
}

}  // namespace

// Runs passes over the file until one ends without a cure, then closes the object. The names are
// worked out once, before the first pass, while startPass opens the file again after a cure. Each
// way out of the loop leads to finishObject.
void processFileObject(ObjectPass& pass) {
    EngineObject* object = pass.object;
    if (object->kind == kObjectFileWithoutModules) {
        object->options &= ~(objopt::kUnpack | objopt::kArchives | objopt::kHeuristics);
        // 0 stands for no archive offset: the bases are not asked for one and no attempt is made
        // at it.
        pass.archiveOffset = 0;
    }
    describeNames(pass);

    int cureRestarts = 0;
    for (;;) {
        int entries = 0;
        Step step = startPass(pass);
        if (step == Step::Walk) step = walkEntries(pass, &entries);
        if (step == Step::AfterWalk) {
            afterWalk(pass, entries);
            step = Step::ArchiveStep;
        }
        if (step == Step::ArchiveStep) step = archiveAndClosingChecks(pass);
        if (step == Step::Restart) {
            // A limit of 3 would allow three restarts, so four passes, and the fourth cure would
            // count as failed. No cleanup is needed before going round again, since cureFile has
            // already closed a file the pass opened itself.
            if (++cureRestarts <= kMaxFileCurePasses) continue;
            // The bases keep reporting a cure while the file stays infected:
            // the cure did not work.
            pass.area->rFlags &= ~objflag::kCured;
            // The flag is cleared in the object as well as in the work area, since cureFile has
            // already merged it.
            object->resultFlags &= ~objflag::kCured;
            object->resultFlags |= objflag::kCureFailed;
            step = Step::Cleanup;
        }
        if (step == Step::Cleanup) cleanup(pass);
        break;
    }
    finishObject(pass);
}
