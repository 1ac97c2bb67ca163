/*
 * Keeps a stack of the objects being scanned, one inside the other. Beginning an object pushes an
 * entry, events add names to the innermost one, and its end pops it and reports any findings
 * through onInnerFinding. The outermost object is not reported that way.
 */
#include "driver_engine.h"

void DriverEngine::onObjectBegin() {
    ObjectFindings object;
    object.name = objectName();
    m_Open.push_back(object);
}

void DriverEngine::onObjectEvent(int code, const char* text) {
    const std::string value = text != nullptr ? text : "";
    if (m_Open.empty()) return;
    ObjectFindings& top = m_Open.back();
    switch (code) {
    case LYRAV_EV_OBJECT:
        // Entries are announced as "container/entry": the fuller name.
        if (!top.foundSomething() && !value.empty()) top.name = value;
        break;
    case LYRAV_EV_INFECTED: top.infected.push_back(value); break;
    case LYRAV_EV_CURED: top.cured.push_back(value); break;
    case LYRAV_EV_WARNING: top.warnings.push_back(value); break;
    case LYRAV_EV_SUSPICIOUS: top.suspicious.push_back(value); break;
    case LYRAV_EV_PACKED:
    case LYRAV_EV_ARCHIVE:
        top.containers.push_back(value);
        containers.push_back(value);
        break;
    default: break;
    }
}

void DriverEngine::onObjectDone(const char* /*name*/, int flags) {
    if (m_Open.empty()) return;
    ObjectFindings done = m_Open.back();
    m_Open.pop_back();
    // Tested after the pop: a stack that is still not empty means the finished object lay inside
    // another.
    if (!m_Open.empty() && (flags & LYRAV_R_BASE_MARK) != 0) innerUnexamined = true;
    if (!m_Open.empty() && done.foundSomething() && onInnerFinding) onInnerFinding(done);
}
