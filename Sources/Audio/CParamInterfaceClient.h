// The user-interface end of the parameter interface: the object that sends requests through its client
// connector and runs the notifications the connector delivers.
#pragma once

#include <cstdint>

#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Platform/CriticalSection.h"
#include "Platform/LockRank.h"

namespace qor {

class CParamInterfaceClient : public CObject {
public:
    CParamInterfaceClient() { m_messageLock.setRank(sys::kRankClientMessage); }

    static void registerHandlers(CClassDescriptor* descriptor) { CObject::registerHandlers(descriptor); }

    // Held by the connector while a notification runs; handlers read from the message reader.
    sys::CriticalSection& messageLock() { return m_messageLock; }
    CMemoryReader* messageReader() const { return m_reader; }
    void setMessageReader(CMemoryReader* reader) { m_reader = reader; }

protected:
    sys::CriticalSection m_messageLock{4000};
    CMemoryReader* m_reader = nullptr;
};

} // namespace qor
