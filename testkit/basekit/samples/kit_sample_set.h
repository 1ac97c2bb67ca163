// The whole set of samples under their file names, and writing it out.
#ifndef LYR_KIT_SAMPLE_SET_H
#define LYR_KIT_SAMPLE_SET_H

#include <string>
#include <vector>

namespace lyrkit {

struct Sample {
    std::string fileName;
    std::string description;
    std::string content;
};

std::vector<Sample> kitSamples();

// Writes each sample into the folder (created when missing) through a
// temporary name and a rename. Throws std::runtime_error with the reason.
void writeSamples(const std::string& folder, const std::vector<Sample>& samples);

}  // namespace lyrkit

#endif
