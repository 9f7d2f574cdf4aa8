// The loader of compiled object descriptions: the string table, stored template bodies, and the node
// reader that builds a tree below an object and replays template bodies.
//
// Descriptions may come from disk, so nothing read is trusted: every string index, count, length and
// the nesting depth are checked against the string table and the end of the bytes before use.
#include "Core/CObject.h"

#include "Core/CResourceReader.h"
#include "Core/CSmallBlockAllocator.h"

#include <cstring>

namespace qor {

namespace {

// The error names the caller's line.
CError* malformed(const CObject* object, const uint8_t* begin, const uint8_t* at, const char* what,
                  CSourcePlace where = CSourcePlace::current()) {
    // The position is given as a byte offset from begin; with both null, as for an oversized
    // description, it is 0.
    return raiseError(
        object->fullName,
        CErrorMessage("@qorstr_CObject_buildNode_Malformed Unable to load the malformed description (%1 at "
                      "byte %2).",
                      where),
        CString(what), CString::fromInt(int(at - begin)));
}

uint32_t readU32(const uint8_t* p) {
    // Little-endian: the bytes 01 02 00 00 read as 0x201, that is 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool has(const CDescriptionCursor& cursor, uint64_t bytes) {
    // Compared in 64 bits so that a count read from the data cannot wrap; it expects pos to be no
    // further than end.
    return uint64_t(cursor.end - cursor.pos) >= bytes;
}

// The take functions do no bounds checks, so each caller checks has() for the bytes first.
uint8_t takeU8(CDescriptionCursor& cursor) {
    return *cursor.pos++;
}

uint16_t takeU16(CDescriptionCursor& cursor) {
    const uint16_t v = uint16_t(cursor.pos[0] | cursor.pos[1] << 8);
    cursor.pos += 2;
    return v;
}

uint32_t takeU32(CDescriptionCursor& cursor) {
    const uint32_t v = readU32(cursor.pos);
    cursor.pos += 4;
    return v;
}

// Decodes the string table at the start of a description: N, S, the offsets and the pool. Sets `nodes`
// to the offset of the root entry.
CError* decodeStringTable(const CObject* object, const uint8_t* data, int64_t size, CStringTable* table,
                          int64_t& nodes) {
    // Layout: count, table size, count 32-bit offsets, then the string pool. Offsets are counted
    // from the start of the offset array, and the table size covers offsets and pool together.
    if (size < 8) return malformed(object, data, data, "truncated header");
    const uint32_t count = readU32(data);
    const uint32_t tableSize = readU32(data + 4);
    if (count > 65536) return malformed(object, data, data, "string count too large");
    if (uint64_t(count) * 4 > tableSize) return malformed(object, data, data + 4, "string table size");
    if (8 + uint64_t(tableSize) > uint64_t(size))
        return malformed(object, data, data + 4, "truncated string table");
    const uint8_t* offsets = data + 8;
    const uint8_t* poolEnd = offsets + tableSize;
    table->count = 0;
    table->strings.setCapacity(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = readU32(offsets + 4 * i);
        // Example: count 2 and table size 20 allow offsets 8 to 19, past the offset array and
        // inside the table.
        if (offset < 4 * count || offset >= tableSize)
            return malformed(object, data, offsets + 4 * i, "string offset out of range");
        const uint8_t* text = offsets + offset;
        // The terminator is searched for only up to the end of the table, so a string cannot run
        // into the nodes.
        if (!std::memchr(text, 0, size_t(poolEnd - text)))
            return malformed(object, data, text, "unterminated string");
        table->strings.appendNew()->assignUtf8(reinterpret_cast<const char*>(text));
        // count grows with each string, so a table that fails partway holds only the strings it
        // decoded.
        table->count = int32_t(i + 1);
    }
    nodes = 8 + int64_t(tableSize);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// String tables and template bodies.

void CStringTable::release() {
    // Deletes the table when the last reference is released.
    if (--refCount <= 0) delete this;
}

// Each body holds its own reference to the table, so the table outlives the loader's reference
// while bodies use it.
CTemplateBody::CTemplateBody(CStringTable* table) : strings(table) {
    if (strings) strings->addRef();
}

CTemplateBody::~CTemplateBody() {
    if (strings) strings->release();
    if (copy && copy != inlineStorage) CSmallBlockAllocator::release(copy);
}

void CTemplateBody::setBytes(const uint8_t* body, int32_t length, bool direct) {
    if (copy && copy != inlineStorage) CSmallBlockAllocator::release(copy);
    copy = nullptr;
    copySize = 0;
    size = length;
    isDirect = direct;
    // A direct body points into the resource data without copying it, so that data must outlive
    // the body.
    if (direct) {
        bytes = body;
        return;
    }
    // Small bodies are copied into inlineStorage; larger ones get a block from the allocator,
    // released by the destructor or the next setBytes.
    copy = length <= kInlineBytes ? inlineStorage
                                  : static_cast<uint8_t*>(CSmallBlockAllocator::allocate(uint64_t(length)));
    if (length > 0) std::memcpy(copy, body, size_t(length));
    copySize = length;
    bytes = copy;
}

// ---------------------------------------------------------------------------------------------------
// Loading.

CError* CObject::loadFromResource(const CString& name, bool initialiseRoot) {
    CResourceReader reader;
    if (CError* error = reader.open(name)) return passError(error, fullName);

    // The loader's own reference, released at the end; template bodies built during loading take
    // theirs.
    CStringTable* table = new CStringTable(); // the loader's reference
    uint8_t* buffer = nullptr;
    const uint8_t* data = nullptr;
    int64_t size = 0;
    CError* error = nullptr;

    if (const uint8_t* direct = reader.getDirectData()) {
        int64_t position = 0;
        int64_t total = 0;
        error = reader.getPosition(position);
        if (!error) error = reader.getSize(total);
        // On an error here the bytes are not decoded, because every later step runs only when no
        // error is set.
        if (error) error = passError(error, fullName);
        data = direct;
        size = total > position ? total - position : 0;
        table->isDirect = true;
        table->data = data + 8;
    } else {
        int64_t position = 0;
        int64_t total = 0;
        if ((error = reader.getPosition(position))) {
            error = passError(error, fullName);
        } else if ((error = reader.getSize(total))) {
            error = passError(error, fullName);
        } else if (total - position > INT32_MAX || total < position) {
            error = malformed(this, nullptr, nullptr, "description too large");
        } else {
            size = total - position;
            // At least one byte is allocated, even for an empty description.
            buffer = static_cast<uint8_t*>(CSmallBlockAllocator::allocate(uint64_t(size > 0 ? size : 1)));
            if ((error = reader.read(buffer, int32_t(size)))) error = passError(error, fullName);
            data = buffer;
        }
    }
    const bool direct = table->isDirect;

    int64_t nodes = 0;
    if (!error) error = decodeStringTable(this, data, size, table, nodes);
    if (!error) {
        // For buffered data the pointer is cleared, since the buffer is released when loading
        // ends.
        if (!direct) table->data = nullptr;
        CDescriptionCursor cursor;
        cursor.begin = data;
        cursor.pos = data + nodes;
        cursor.end = data + size;
        cursor.depth = 0;
        error = buildNode(cursor, table, direct, initialiseRoot, true, false, false);
    }
    if (error) error = passError(error, fullName);

    table->release();
    if (buffer) CSmallBlockAllocator::release(buffer);
    return error;
}

// A node is: an optional 4-byte header, a body flag, then either a template (tag index, length,
// body) or attribute pairs of string indices followed by children, each given as a tag index and a
// name index followed by its node without a header.
CError* CObject::buildNode(CDescriptionCursor& cursor, CStringTable* strings, bool direct, bool initialise,
                           bool skipHeader, bool skipAttributes, bool skipChildren) {
    const uint8_t* begin = cursor.begin;
    // The depth check bounds the recursion over children in the description.
    if (cursor.depth > kMaxDescriptionDepth) return malformed(this, begin, cursor.pos, "nesting too deep");
    if (skipHeader) {
        if (!has(cursor, 4)) return malformed(this, begin, cursor.pos, "truncated entry");
        cursor.pos += 4;
    }
    if (!has(cursor, 1)) return malformed(this, begin, cursor.pos, "truncated node");
    const uint8_t hasBody = takeU8(cursor);

    if (hasBody) {
        // A run-time template: the body is stored unparsed.
        if (!has(cursor, 6)) return malformed(this, begin, cursor.pos, "truncated template header");
        const uint8_t* at = cursor.pos;
        // The template header is 6 bytes: a 16-bit class tag index and a 32-bit body length.
        const CString* classTag = strings->at(takeU16(cursor));
        if (!classTag) return malformed(this, begin, at, "string index out of range");
        const uint32_t length = takeU32(cursor);
        if (!has(cursor, length) || length > uint32_t(INT32_MAX))
            return malformed(this, begin, cursor.pos, "template body beyond the end");
        CTemplateBody* body = new CTemplateBody(strings);
        body->tag = *classTag;
        body->setBytes(cursor.pos, int32_t(length), direct);
        // A new body replaces the one stored earlier.
        delete templateBody;
        templateBody = body;
        cursor.pos += length;
        // A template node is not built from its body; it is only initialised, with the body stored
        // for later replay.
        if (CError* error = postInit()) return passError(error, fullName);
        if (CError* error = initChilds()) return passError(error, fullName);
        state = 4;
        return nullptr;
    }

    // Attributes.
    if (!has(cursor, 2)) return malformed(this, begin, cursor.pos, "truncated attribute count");
    const uint32_t attributeCount = takeU16(cursor);
    if (!has(cursor, uint64_t(attributeCount) * 4))
        return malformed(this, begin, cursor.pos, "attributes beyond the end");
    if (skipAttributes) {
        cursor.pos += uint64_t(attributeCount) * 4;
    } else {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const uint8_t* at = cursor.pos;
            const CString* name = strings->at(takeU16(cursor));
            const CString* value = strings->at(takeU16(cursor));
            if (!name || !value) return malformed(this, begin, at, "string index out of range");
            // An empty or "false" value only changes an attribute the object already has.
            if ((value->isEmpty() || value->equalsText("false")) && !attributes.contains(*name)) continue;
            if (CError* error = setAttribute(*name, *value, false)) return passError(error, fullName);
        }
    }

    // init and postInit run before the children are built, so deferred attribute handlers have run
    // by the time the children are added.
    if (initialise) {
        if (CError* error = init()) return passError(error, fullName);
        if (CError* error = postInit()) return passError(error, fullName);
    }

    if (!skipChildren) {
        if (!has(cursor, 2)) return malformed(this, begin, cursor.pos, "truncated child count");
        const uint32_t childCount = takeU16(cursor);
        for (uint32_t i = 0; i < childCount; ++i) {
            if (!has(cursor, 4)) return malformed(this, begin, cursor.pos, "truncated child entry");
            const uint8_t* at = cursor.pos;
            const CString* childTag = strings->at(takeU16(cursor));
            const CString* childName = strings->at(takeU16(cursor));
            if (!childTag || !childName) return malformed(this, begin, at, "string index out of range");
            CObject* child = nullptr;
            if (CError* error = addChild(child, *childTag, *childName, false))
                return passError(error, fullName);
            // The depth covers only the child's own build and is restored afterwards, even on
            // error.
            ++cursor.depth;
            CError* error = child->buildNode(cursor, strings, direct, true, false, false, false);
            --cursor.depth;
            if (error) {
                // A child that failed to build is destroyed, so no half-built object stays in the
                // tree.
                destroyObject(child);
                return passError(error, fullName);
            }
            // Template children are registered under their "name" attribute so they can be found
            // by name later.
            if (child->templateBody) templates[child->getAttrString(CString("name"))] = child;
        }
    }

    if (initialise) {
        if (CError* error = initChilds()) return passError(error, fullName);
        state = 4;
    }
    return nullptr;
}

CError* CObject::replayTemplate(bool attributesOnly) {
    // Replays the body of the object's template: either its attributes only or its children only,
    // never init, with the 4-byte header skipped.
    CTemplateBody* body = templateObject ? templateObject->templateBody : nullptr;
    if (!body || !body->bytes) return nullptr;
    CDescriptionCursor cursor;
    cursor.begin = body->bytes;
    cursor.pos = body->bytes;
    cursor.end = body->bytes + body->size;
    cursor.depth = 0;
    return buildNode(cursor, body->strings, body->isDirect, false, true, !attributesOnly, attributesOnly);
}

} // namespace qor
