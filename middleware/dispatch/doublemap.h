// A one-to-one pairing that is looked up from either side.
#ifndef LYR_MIDDLEWARE_DOUBLEMAP_H
#define LYR_MIDDLEWARE_DOUBLEMAP_H

#include <map>

// Keeps the pairs in two mirrored maps, one per direction, so that either side is found by an
// ordered lookup. Every insert and erase changes both maps together; a change to one alone would
// leave a partner pointing at nothing.
template <class Left, class Right>
class DoubleMap {
public:
    // Pairs the two, dropping any earlier partner of either.
    void insert(const Left& left, const Right& right) {
        // Both old partners must go first: with (1,a) and (2,b) stored, insert(1,b) removes both
        // pairs and leaves only (1,b).
        eraseLeft(left);
        eraseRight(right);
        m_Left[left] = right;
        m_Right[right] = left;
    }
    bool findLeft(const Right& right, Left& left) const {
        auto found = m_Right.find(right);
        if (found == m_Right.end()) return false;
        left = found->second;
        return true;
    }
    bool findRight(const Left& left, Right& right) const {
        auto found = m_Left.find(left);
        if (found == m_Left.end()) return false;
        right = found->second;
        return true;
    }
    void eraseLeft(const Left& left) {
        auto found = m_Left.find(left);
        if (found == m_Left.end()) return;
        // The mirror entry goes first, because its key is read through found.
        m_Right.erase(found->second);
        m_Left.erase(found);
    }
    void eraseRight(const Right& right) {
        auto found = m_Right.find(right);
        if (found == m_Right.end()) return;
        m_Left.erase(found->second);
        m_Right.erase(found);
    }
    size_t size() const { return m_Left.size(); }

private:
    std::map<Left, Right> m_Left;
    std::map<Right, Left> m_Right;
};

#endif
