// Result codes and journal event codes of the update library, with their texts,
// and small text helpers shared by every room of the update side.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace VXUPD {

struct ResultCodeRow {
    int code;
    const char* text;
};

const ResultCodeRow* resultCodeTable();
size_t resultCodeCount();

// The row's text, else "unknown error code " and the number.
std::string resultText(int code);
// 0, 10, 11, 20, 35 and 37.
bool isSuccessResult(int code);

std::string joinStrings(const std::vector<std::string>& texts);
// Split at ',' and ';', empty pieces dropped.
std::vector<std::string> splitList(const std::string& text);
std::string protocolName(int protocol);

}  // namespace VXUPD
