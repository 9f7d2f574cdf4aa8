/*
 * Keeps the instance's processing context alive from init until removal from the parent; removal
 * deletes it and clears the pointer, so the later destructor deletes null.
 */
#include "Audio/CZEPRAContextObject.h"

#include "Core/CError.h"

namespace qor {

CZEPRAContextObject::~CZEPRAContextObject() {
    delete m_context;
}

CError* CZEPRAContextObject::init() {
    if (CError* e = CObject::init()) return passError(e);
    if (!m_context) m_context = new CZEPRAContext;
    return nullptr;
}

void CZEPRAContextObject::removeFromParent() {
    CObject::removeFromParent();
    delete m_context;
    m_context = nullptr;
}

} // namespace qor
