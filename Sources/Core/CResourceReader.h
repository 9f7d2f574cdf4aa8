// Named resources: the embedded resource directory linked into the library, and the reader that serves
// a name from it, or from a file in the plug-in's own folder when the name is not embedded.
#pragma once

#include <cstdint>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

// One entry of an embedded resource directory. The data item is a 4-byte little-endian size followed by
// that many payload bytes (with no alignment: read the size with memcpy); the name is NUL-terminated
// 8-bit text. A directory is an array of entries closed by one whose item is null.
struct CEmbeddedResourceEntry {
    const uint8_t* item;
    const char* name;
};

// Where an embedded payload lies.
struct CEmbeddedResource {
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

// The registered resources by exact name (case-sensitive). Written only by registerEmbeddedResources
// during application start, read without a lock afterwards.
extern CMap<CString, CEmbeddedResource> embeddedResourceMap;

// Enters every entry of the directory, in table order, into embeddedResourceMap; a name met again takes
// the later entry. A null directory is ignored.
void registerEmbeddedResources(const CEmbeddedResourceEntry* directory);

class CResourceReader : public CPosInputStream {
public:
    CResourceReader() = default;
    // Destroys the inner stream (which closes a file).
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Serves the named resource, replacing any earlier one. An embedded name is read in place from the
    // library's data. Any other name is read from a file, but only inside the plug-in's own folder
    // (moduleFolder()): a relative name is taken relative to that folder, and absolute names, names
    // with a ".." step and names left when the folder is unknown are refused. The process's current
    // folder is never consulted.
    CError* open(const CString& name);
    // True while an inner stream is held (after a failed disk open, the closed file reader).
    bool isOpen() const { return m_inner != nullptr; }
    // True while an embedded resource is served.
    bool isEmbedded() const { return m_embedded; }

    // Forwarded to the inner stream; without one they fail (getDirectData gives null).
    const uint8_t* getDirectData() override { return m_inner ? m_inner->getDirectData() : nullptr; }
    CError* consume(int32_t count) override;
    CError* read(void* destination, int32_t count) override;
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    // Whether a name may be looked for on disk, and its path there (folder + name, "\" as "/").
    static bool fallbackPath(const CString& name, const CString& folder, CString& path);

private:
    // Errors name the caller's line.
    CError* noStream(CSourcePlace where = CSourcePlace::current()) const;
    void dropInner();

    CPosInputStream* m_inner = nullptr;
    bool m_embedded = false;
};

} // namespace qor
