/*
 * Keeps a process-wide table of resources embedded in the library and serves one of them by name
 * as a positionable input stream. registerEmbeddedResources fills the table from
 * NUL-item-terminated directories. open() wraps the embedded bytes in a memory reader, or opens a
 * file below the module folder once fallbackPath has accepted the name. Every stream operation
 * then forwards to that inner reader; when no reader is held, it fails with noStream.
 */
#include "Core/CResourceReader.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"

namespace qor {

CMap<CString, CEmbeddedResource> embeddedResourceMap;

void registerEmbeddedResources(const CEmbeddedResourceEntry* directory) {
    if (!directory) return;
    // The directory is read until the entry whose item is null; that closing entry itself is not
    // registered.
    for (const CEmbeddedResourceEntry* entry = directory; entry->item; ++entry) {
        uint8_t sizeBytes[4];
        std::memcpy(sizeBytes, entry->item, 4);
        // Little-endian decoding: bytes 10 00 00 00 give a payload size of 16.
        const uint32_t size = uint32_t(sizeBytes[0]) | uint32_t(sizeBytes[1]) << 8 |
                              uint32_t(sizeBytes[2]) << 16 | uint32_t(sizeBytes[3]) << 24;
        // operator[] creates the entry or reuses an existing one, which is why a repeated name
        // ends up with the later entry's data.
        CEmbeddedResource& resource = embeddedResourceMap[CString(entry->name)];
        resource.data = entry->item + 4;
        // Sizes above INT32_MAX are clamped to fit the memory reader's int32_t size.
        resource.size = size > uint32_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
    }
}

CResourceReader::~CResourceReader() {
    dropInner();
}

// Called at the start of open() and in the destructor, so at most one inner stream is ever owned.
void CResourceReader::dropInner() {
    delete m_inner;
    m_inner = nullptr;
    m_embedded = false;
}

bool CResourceReader::fallbackPath(const CString& name, const CString& folder, CString& path) {
    if (name.isEmpty() || folder.isEmpty()) return false;
    // Segments are looked at with both separators, as the file reader turns "\" into "/".
    const int length = name.length();
    const uint32_t first = name.charAt(0);
    if (first == '/' || first == '\\') return false;
    if (length >= 2 && name.charAt(1) == ':') return false; // a drive letter
    int segmentStart = 0;
    // The loop runs one step past the end with a virtual '/', so the last segment is also checked
    // for "..". For example, "a/.." is refused, while "..x" is accepted.
    for (int i = 0; i <= length; ++i) {
        const uint32_t c = i < length ? name.charAt(i) : '/';
        if (c == 0) return false;
        if (c == '/' || c == '\\') {
            if (i - segmentStart == 2 && name.charAt(segmentStart) == '.' &&
                name.charAt(segmentStart + 1) == '.')
                return false;
            segmentStart = i + 1;
        }
    }
    path = folder;
    // folder was checked to be non-empty, so this index is valid. For example, folder "/p" and
    // name "x.bin" give "/p/x.bin".
    const uint32_t last = folder.charAt(folder.length() - 1);
    if (last != '/' && last != '\\') path.appendText("/");
    path.append(name);
    return true;
}

CError* CResourceReader::open(const CString& name) {
    dropInner();
    // Embedded names take precedence, so the disk is consulted only for names that are not
    // registered.
    auto found = embeddedResourceMap.find(name);
    if (found != embeddedResourceMap.end()) {
        const CEmbeddedResource& resource = found->value;
        m_inner = new CMemoryReader(resource.data, resource.size);
        m_embedded = true;
        return nullptr;
    }
    CString path;
    if (!fallbackPath(name, moduleFolder(), path))
        return raiseError(
            CString::empty(),
            "@qorstr_CResourceReader_open_NotAllowed Resource '%1' is not embedded and cannot be read "
            "from outside the plug-in's folder.",
            name);
    auto* file = new CFileReader;
    // The reader is stored before it is opened, so a failed open still leaves it owned; the next
    // open() or the destructor deletes it.
    m_inner = file;
    if (CError* error = file->open(path, 0)) return passError(error);
    return nullptr;
}

CError* CResourceReader::noStream(CSourcePlace where) const {
    return raiseError(CString::empty(),
                      CErrorMessage("@qorstr_CResourceReader_NoStream No resource has been opened.", where));
}

CError* CResourceReader::consume(int32_t count) {
    // Every forwarder below follows the same pattern: fail without an inner stream, otherwise pass
    // its result through.
    if (!m_inner) return noStream();
    if (CError* error = m_inner->consume(count)) return passError(error);
    return nullptr;
}

CError* CResourceReader::read(void* destination, int32_t count) {
    if (!m_inner) return noStream();
    if (CError* error = m_inner->read(destination, count)) return passError(error);
    return nullptr;
}

CError* CResourceReader::readStreamed(void* destination, int32_t& count) {
    if (!m_inner) return noStream();
    if (CError* error = m_inner->readStreamed(destination, count)) return passError(error);
    return nullptr;
}

CError* CResourceReader::getPosition(int64_t& position) {
    if (!m_inner) return noStream();
    if (CError* error = m_inner->getPosition(position)) return passError(error);
    return nullptr;
}

CError* CResourceReader::setPosition(int64_t position) {
    if (!m_inner) return noStream();
    if (CError* error = m_inner->setPosition(position)) return passError(error);
    return nullptr;
}

CError* CResourceReader::getSize(int64_t& size) {
    if (!m_inner) return noStream();
    if (CError* error = m_inner->getSize(size)) return passError(error);
    return nullptr;
}

} // namespace qor
