// Numbers in the XML form of messages. Both directions ignore the process
// locale, which may well use a comma as decimal point.
#ifndef LYR_IPC_NUMBERS_H
#define LYR_IPC_NUMBERS_H

#include <string>

namespace ipc {

// As printf's "%.16g" does in the POSIX locale: 0.1, 1e+16, -2, 1e-05.
std::string formatDouble(double value);

// The whole text as a decimal number: an optional sign, no white space,
// nothing left over, in range. Failures throw boost::bad_lexical_cast.
int parseInt(const std::string& text);
long parseLong(const std::string& text);
long long parseLongLong(const std::string& text);
// Digits with an optional point and an optional exponent; no "nan" or "inf".
double parseDouble(const std::string& text);

}  // namespace ipc

#endif
