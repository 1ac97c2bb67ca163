// Helpers shared by the message library's tests.
#ifndef LYR_IPC_TESTS_IPC_TEST_UTIL_H
#define LYR_IPC_TESTS_IPC_TEST_UTIL_H

#include <cmath>
#include <string>

#include "ipc/response.h"

namespace ipctest {

// What the XML library's writer puts before the root element.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>";

inline std::string xmlOf(const Response& message) {
    std::string out;
    message.toXml(out);
    return out;
}

// The root's content as written, without declaration and root tags.
inline std::string bodyOf(const Response& message) {
    const std::string xml = xmlOf(message);
    const size_t open = xml.find('>', kDeclaration.size()) + 1;
    const size_t close = xml.rfind("</ipc>");
    return close == std::string::npos ? std::string() : xml.substr(open, close - open);
}

// An event around the given root content.
inline std::string messageText(const std::string& body) {
    return "<ipc error=\"\" name=\"n\" type=\"event\">" + body + "</ipc>";
}

// Equal kinds and contents; doubles agree to the 16 significant digits the
// writer keeps.
inline bool sameValue(const ipc::Value& a, const ipc::Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case ipc::Value::TYPE_EMPTY: return true;
    case ipc::Value::TYPE_BOOL: return a.as<bool>() == b.as<bool>();
    case ipc::Value::TYPE_INT: return a.as<int>() == b.as<int>();
    case ipc::Value::TYPE_LONG: return a.as<long>() == b.as<long>();
    case ipc::Value::TYPE_LONGLONG: return a.as<long long>() == b.as<long long>();
    case ipc::Value::TYPE_DOUBLE: {
        const double x = a.as<double>(), y = b.as<double>();
        return x == y || std::fabs(x - y) <= 1e-15 * std::fmax(std::fabs(x), std::fabs(y));
    }
    case ipc::Value::TYPE_BINARY: return a.as<ipc::Binary>() == b.as<ipc::Binary>();
    case ipc::Value::TYPE_STRING: return a.as<std::string>() == b.as<std::string>();
    case ipc::Value::TYPE_ARRAY: {
        const ipc::Array& x = a.as<ipc::Array>();
        const ipc::Array& y = b.as<ipc::Array>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i])) return false;
        return true;
    }
    case ipc::Value::TYPE_STRUCT: {
        const ipc::Struct& x = a.as<ipc::Struct>();
        const ipc::Struct& y = b.as<ipc::Struct>();
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !sameValue(i->second, j->second)) return false;
        return true;
    }
    }
    return false;
}

}  // namespace ipctest

#endif
