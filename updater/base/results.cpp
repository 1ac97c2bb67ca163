/*
 * Gives the numeric codes of the update library their English texts and tells which codes count as
 * success. One constant table holds the texts: resultText searches it, and two accessors hand it
 * out to callers that walk it themselves. The success test keeps its own list of codes, so a new
 * code that means success must be entered in both places. The list and protocol helpers share no
 * state with the table.
 */
#include "base/results.h"

#include <sstream>

#include "base/vxstring.h"

namespace VXUPD {

namespace {
// The codes have gaps, so a row's position is not its code: 6 sits at index 4. Codes must stay
// unique, because resultText stops at the first match.
const ResultCodeRow kRows[] = {
    {0, "Success"},
    {1, "Failed to create folder"},
    {2, "Not enough permissions"},
    {3, "No such file or directory"},
    {6, "File does not exist on update source"},
    {9, "No source contains valid update files or source list is not configured"},
    {10, "All files are up-to-date"},
    {11, "Not all components are updated"},
    {15, "Incorrect product configuration"},
    {17, "Invalid file signature"},
    {18, "File operation failure"},
    {19, "Operation canceled"},
    {20, "Bases local version is newer"},
    {21, "Files to perform rollback operation absent or damaged"},
    {22, "Index file damaged. File is not valid XML structure or does not exist"},
    {27, "Updater logic error"},
    {28, "Download error"},
    {29, "Connection has been closed by remote host"},
    {30, "Network operation timeout expired"},
    {31, "Failed to authorize on FTP server"},
    {32, "Failed to authorize on proxy server"},
    {33, "Failed to resolve source DNS name"},
    {34, "Failed to connect to Castellan Server"},
    {35, "Retranslation successful and update is not requested"},
    {36, "Neither update nor retranslation is requested"},
    {37, "Update successful, but retranslation failed"},
    {38, "Connection to source can not be established"},
    {39, "Application aborted update after downloaded bases check"},
    {41, "Failed to establish connection to proxy server"},
    {42, "Proxy server DNS name resolution error"},
    {43, "Connection to Castellan Server failed. Invalid Castellan Transport identifier: either receiver was "
         "deleted or connect was already called for this receiver"},
    {44, "Connection to failed, Castellan Server is busy and can not handle requests now"},
    {45, "Connection failed. Physical connection to Castellan Server error"},
    {46, "Connection to Castellan network agent physical error"},
    {47, "Connection to Master Castellan Server physical error"},
    {48, "Connection to Castellan Server failed, unknown error"},
    {49, "Failed to receive file from Castellan Server, invalid arguments for transport"},
    {50, "Failed to receive file, Castellan transport file receive error"},
    {51, "Failed to receive file, unknown Castellan transport receive operation error"},
    {100, "Update source is selected"},
    {101, "Castellan Server source is selected"},
    {102, "Proxy server is selected"},
    {103, "Download file started"},
    {104, "File downloaded"},
    {105, "New file installed"},
    {107, "File updated"},
    {108, "File rolled back"},
    {109, "Update task started"},
    {110, "Update finished"},
    {111, "Retranslation task started"},
    {112, "Retranslation finished"},
    {113, "Rollback task started"},
    {114, "Rollback finished"},
    {116, "DNS name resolved"},
    {117, "Component is not updated"},
    {118, "Generate list of files to download"},
    {119, "Replacing files"},
};
}  // namespace

// No end marker closes the table, so a walk must stop after resultCodeCount() rows.
const ResultCodeRow* resultCodeTable() { return kRows; }
size_t resultCodeCount() { return sizeof kRows / sizeof kRows[0]; }

std::string resultText(int code) {
    // 10 gives "All files are up-to-date"; 4 matches no row and falls through to "unknown error
    // code 4".
    for (const ResultCodeRow& row : kRows)
        if (row.code == code) return row.text;
    std::ostringstream out;
    out << "unknown error code " << code;
    return out.str();
}

bool isSuccessResult(int code) {
    // 11 and 37 count as success although part of the work was not done. Event codes from 100 up
    // give false, even 110, "Update finished".
    return code == 0 || code == 10 || code == 11 || code == 20 || code == 35 || code == 37;
}

std::string joinStrings(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The comma goes before every piece but the first, so "a" and "b" give "a,b" and an empty
        // list gives an empty string. Pieces are not escaped: one that holds a comma comes back
        // from splitList as several.
        if (i) out += ",";
        out += texts[i];
    }
    return out;
}

std::vector<std::string> splitList(const std::string& text) { return splitStdString(text, ",;"); }

std::string protocolName(int protocol) {
    switch (protocol) {
        case 0: return "not defined";
        case 1: return "Active FTP";
        case 2: return "Passive FTP";
        case 3: return "File Protocol";
    }
    return "unknown protocol " + std::to_string(protocol);
}

}  // namespace VXUPD
