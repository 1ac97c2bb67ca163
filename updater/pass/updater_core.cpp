// The Updater object, its preparation, the update operation and the source
// cycle.
#include "updater.h"

namespace VXUPD {

Updater::Updater(CallbackInterface* callbacks, JournalInterface* journal, Log* log)
    : journal(journal),
      callbacks(callbacks),
      log(log),
      retranslationChecker(log),
      updateChecker(log),
      downloadSession(callbacks, journal, log),
      facilities(&downloadSession, log),
      sources(log),
      proxyDetector(callbacks, journal, log) {}

Updater::~Updater() = default;

int Updater::doUpdate() { return 27; }
int Updater::prepare() { return 27; }
void Updater::runSources() {}
void Updater::updateFromSource(bool& indexDownloaded) { indexDownloaded = false; }
void Updater::versionText() {}
void Updater::createFolder(const STRING&, const char*) {}
void Updater::detectRegion(UpdaterSettings&) {}
void Updater::setNetworkTimeout(int) {}
void Updater::reportSourceFailure(int, const STRING&) {}

FileListContext Updater::fileListContext(bool retranslation) const {
    FileListContext context;
    context.callbacks = callbacks;
    context.journal = journal;
    context.sources = &sources;
    context.localFiles = retranslation ? &retranslationLocalFiles : &updateLocalFiles;
    context.localSetConsistent = retranslation ? &retranslationLocalConsistent : &updateLocalConsistent;
    return context;
}

bool isModeEndingResult(int) { return false; }
bool isConnectionFailureResult(int) { return false; }
bool isSourceContentFailureResult(int) { return false; }
bool isKeptFromIndexStage(int) { return false; }
STRING normalizeProxyUser(const STRING& name) { return name; }

}  // namespace VXUPD
