// Shell-style masks of the monitor's and the scanner's configuration:
// the whole name, byte by byte, case-sensitive, "/" not special.
#ifndef LYRCOMMON_MASK_MATCH_MASK_H
#define LYRCOMMON_MASK_MATCH_MASK_H

// "*" matches every name at once; any other mask goes to wildcardMatch.
bool matchMask(const char* name, const char* mask);
// "?" one character, "*" any run (slashes too), "[...]" a class with "^",
// ranges and a leading "]" or "-" as members, "\" makes the next literal.
bool wildcardMatch(const char* name, const char* mask);

// Tests only: the steps wildcardMatch has taken (one per mask position tried).
namespace MaskMatchSteps {
unsigned long count();
void reset();
}  // namespace MaskMatchSteps

#endif
