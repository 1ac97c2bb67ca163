// Runs the base-test program over the bases folder and picks the record
// counts of the three base sets out of the first three lines it prints.
#ifndef LYR_MIDDLEWARE_SIGNATURESREADER_H
#define LYR_MIDDLEWARE_SIGNATURESREADER_H

#include <string>

#include "outputreader.h"
#include "taskrecords.h"

class SignaturesReader : public OutputReader {
public:
    static constexpr int BUFFER_SIZE = 102400;

    explicit SignaturesReader(const std::string& basesPath);
    // Parses what was read and tells every client.
    ~SignaturesReader() override;

private:
    char m_Buffer[BUFFER_SIZE];
};

// Stores the count of a "... records: N." line into its set's count; throws
// when the count does not read. Lines without "records:" or a set word
// store nothing.
void parseSignaturesLine(const std::string& line, UpdateState& state);

// Parses the first three lines of the text; false when a line failed.
bool parseSignatures(const std::string& text, UpdateState& state);

#endif
