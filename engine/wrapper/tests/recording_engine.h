// A LyrAvEngine that records its events, and a bases directory written by
// the base kit for each test.
#ifndef LYR_WRAPPER_TESTS_RECORDING_ENGINE_H
#define LYR_WRAPPER_TESTS_RECORDING_ENGINE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/tempdir.h"
#include "wrapper/lyrav_engine.h"

class RecordingEngine : public LyrAvEngine {
public:
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::pair<std::string, int>> done;
    std::vector<std::string> begun;
    std::vector<uint32_t> progress;
    int headers = 0;
    std::vector<std::string> openFailures;
    std::vector<std::pair<std::string, std::string>> cureRequests;
    int cureAnswer = 0;
    // Runs on every object event; may throw.
    std::function<void(int, const std::string&)> onEvent;

    std::vector<int> eventCodes() const {
        std::vector<int> codes;
        for (const auto& e : events) codes.push_back(e.first);
        return codes;
    }

protected:
    void onBaseHeader() override { ++headers; }
    void onLoadProgress(uint32_t percent) override { progress.push_back(percent); }
    int onBaseFileOpen(const char* path) override {
        openFailures.push_back(path);
        return 0;
    }
    void onObjectBegin() override { begun.push_back(objectName()); }
    void onObjectDone(const char* name, int flags) override { done.emplace_back(name, flags); }
    void onObjectEvent(int code, const char* text) override {
        events.emplace_back(code, text != nullptr ? text : "");
        if (onEvent) onEvent(code, text != nullptr ? text : "");
    }
    int onCureRequest(const char* object, const char* virus) override {
        cureRequests.emplace_back(object, virus);
        return cureAnswer;
    }
};

// The kit's bases directory written into the folder "bases" of a fresh
// temporary folder, beside which a test keeps its samples.
class KitBases {
public:
    KitBases();
    const std::string& path() const { return m_Bases; }
    std::string file(const std::string& name) const { return m_Bases + "/" + name; }
    std::string sample(const std::string& name) const { return m_Dir.file(name); }

private:
    testsupport::TempDir m_Dir;
    std::string m_Bases;
};

std::string currentDirectory();

// The descriptors this process holds open (a leak shows as a growing count).
int openDescriptorCount();

// The code of the LyrAVerror the call raises, 0 when it raises none.
inline uint32_t codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const LyrAVerror& error) {
        return error.code();
    }
    return 0;
}

// Runs the body in the kit's bases: an engine with the default set loaded.
template <typename Engine = RecordingEngine>
struct LoadedEngine {
    KitBases bases;
    Engine engine;
    LoadedEngine() { engine.loadBases(bases.path().c_str()); }
};

#endif
