// Byte strings carried in messages, and their base64 text form.
//
// The text differs from RFC 4648 in its padding: a short last group has no
// "=" of its own and every text ends with exactly one "=". Readers accept
// both forms.
#ifndef LYR_IPC_BINARY_H
#define LYR_IPC_BINARY_H

#include <string>
#include <vector>

namespace ipc {

class Binary {
public:
    // Streaming decoder: takes the text one character at a time and appends
    // the decoded bytes to a vector owned by the caller. Characters outside
    // the alphabet are skipped; everything after the first "=" is ignored.
    class Builder {
    public:
        explicit Builder(std::vector<char>& out);
        // A decoder on the heap; the caller deletes it.
        static Builder* create(std::vector<char>& out);

        void put(char c);
        // Flushes a partly filled last group; call once after the last put.
        void finish();

    private:
        void flushGroup(int bytes);

        std::vector<char>* m_Out;
        int m_Count;
        unsigned char m_Group[4];
        bool m_Finished;
    };

    Binary() {}
    explicit Binary(const std::vector<char>& bytes) : data(bytes) {}
    explicit Binary(const std::string& bytes) : data(bytes.begin(), bytes.end()) {}

    bool operator==(const Binary& other) const { return data == other.data; }
    bool operator!=(const Binary& other) const { return data != other.data; }

    std::vector<char> data;
};

// Appends the base64 text of the bytes: a line feed after every 60
// characters of full groups, the short last group unpadded, one "=" last.
void base64Encode(const std::vector<char>& bytes, std::string& out);

// Decodes a whole text with Binary::Builder.
std::vector<char> base64Decode(const std::string& text);

}  // namespace ipc

#endif
