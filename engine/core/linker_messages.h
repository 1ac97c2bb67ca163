// The engine core's one way to its host: numbered messages handed to the
// host's sink, whose int answer the core takes as a decision. The sink is
// defined by the engine's host (the engine wrapper; tests define their own).
#ifndef LYR_CORE_LINKER_MESSAGES_H
#define LYR_CORE_LINKER_MESSAGES_H

int engineMessageCallback(unsigned int message, void* data);

namespace engine_message {

constexpr unsigned int kPrint = 257;                  // base code printed a text
constexpr unsigned int kYield = 258;                  // a moment to yield
constexpr unsigned int kStepDone = 259;               // a long step has ended
constexpr unsigned int kSourceFile = 265;             // a module's source-file symbol
constexpr unsigned int kSymbolReplaced = 1030;        // a name was defined again
constexpr unsigned int kSymbolUnresolved = 1031;      // a name cannot be registered or resolved
constexpr unsigned int kRelocationUnsupported = 1032; // a relocation type is not applied
constexpr unsigned int kBeforeDetection = 16384;      // a module's detection routine starts
constexpr unsigned int kAfterDetection = 16385;       // ... and has returned

}  // namespace engine_message

#endif
