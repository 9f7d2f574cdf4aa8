// Object paths: child selection by name and number, path resolution to an object or to a full name,
// ancestry tests, and the reporting lookups.
//
// Path grammar: a start (the object itself for "." or "^" first, the shared root after "shared::", the
// root of the object's tree otherwise), then segments separated by step characters: "." goes down to
// the child the segment selects, "^" up to the parent, "/" back to the root of the object's tree.
#include "Core/CObject.h"

namespace qor {

namespace {

bool startsWithShared(const CString& path) {
    static const char prefix[] = "shared::";
    if (path.length() < 8) return false;
    for (int i = 0; i < 8; ++i) {
        if (path.charAt(i) != uint32_t(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

// The child at the given rank (0 = lowest number) of a number map, or null.
CObject* childAtRank(const CMap<int32_t, CObject*>& numbers, int64_t rank) {
    if (rank < 0 || rank >= numbers.count()) return nullptr;
    auto it = numbers.begin();
    for (int64_t i = 0; i < rank; ++i)
        ++it;
    return it->value;
}

// How a resolution ended.
enum class Resolved {
    kObject,       // an object was found
    kNowhere,      // no shared root, "^" above a root, or an empty last segment
    kMissingChild, // a segment selected no child: the text is current's full name and the rest
};

} // namespace

CObject* CObject::findChild(const CString& name) const {
    const int hash = name.find('#');
    CString baseName;
    int mode = 0; // 0: lowest, 1: exact number, 2: steps up from the lowest, 3: steps down from the highest
    int32_t n = 0;
    if (hash < 0) {
        baseName = name;
    } else {
        baseName = name.mid(0, hash);
        const CString rest = name.mid(hash + 1);
        if (!rest.isEmpty() && rest.charAt(0) == '+') {
            mode = 2;
            n = rest.mid(1).toInt(0);
        } else if (!rest.isEmpty() && rest.charAt(0) == '-') {
            mode = 3;
            n = rest.mid(1).toInt(0);
        } else {
            // "N#" and unparsable numbers select number 0, the number such a name registers under.
            mode = 1;
            n = rest.toInt(0);
        }
    }
    auto byName = childrenByName.find(baseName);
    if (!byName || byName->value.isEmpty()) return nullptr;
    const CMap<int32_t, CObject*>& numbers = byName->value;
    switch (mode) {
    case 0:
        return numbers.begin()->value;
    case 1: {
        auto it = numbers.find(n);
        return it ? it->value : nullptr;
    }
    case 2:
        return childAtRank(numbers, n > 0 ? n : 0);
    default:
        return childAtRank(numbers, int64_t(numbers.count()) - 1 - (n > 0 ? n : 0));
    }
}

// The shared walk of findObject and resolvePath. On kMissingChild, `text` holds the resolvePath text.
static Resolved resolve(CObject* self, const CString& path, CObject*& result, CString* text) {
    const int length = path.length();
    CObject* current = nullptr;
    int i = 0;
    if (length == 0) return Resolved::kNowhere; // the last (only) segment is empty
    const uint32_t first = path.charAt(0);
    if (first == '.' || first == '^') {
        current = self;
    } else if (startsWithShared(path)) {
        current = CObject::sharedRoot();
        if (!current) return Resolved::kNowhere;
        i = 8;
    } else {
        current = self->root ? self->root : self;
    }

    auto missing = [&](int from) {
        if (text) {
            *text = current->fullName;
            if (!text->isEmpty()) text->appendText(".");
            text->append(path.mid(from));
        }
        return Resolved::kMissingChild;
    };

    int segmentStart = i;
    for (; i < length; ++i) {
        const uint32_t c = path.charAt(i);
        if (c == '/') {
            current = self->root ? self->root : self;
            segmentStart = i + 1;
        } else if (c == '^') {
            current = current->parent;
            if (!current) return Resolved::kNowhere;
            if (i == length - 1) {
                result = current;
                return Resolved::kObject;
            }
            segmentStart = i + 1;
        } else if (c == '.') {
            if (i > segmentStart) {
                CObject* child = current->findChild(path.mid(segmentStart, i - segmentStart));
                if (!child) return missing(segmentStart);
                current = child;
            } else if (i == length - 1) {
                result = current;
                return Resolved::kObject;
            }
            segmentStart = i + 1;
        }
    }
    if (segmentStart >= length) return Resolved::kNowhere;
    CObject* child = current->findChild(path.mid(segmentStart));
    if (!child) return missing(segmentStart);
    result = child;
    return Resolved::kObject;
}

CObject* CObject::findObject(const CString& path) {
    CObject* result = nullptr;
    return resolve(this, path, result, nullptr) == Resolved::kObject ? result : nullptr;
}

CString CObject::resolvePath(const CString& path) {
    CObject* result = nullptr;
    CString text;
    switch (resolve(this, path, result, &text)) {
    case Resolved::kObject:
        return result->fullName;
    case Resolved::kMissingChild:
        return text;
    default:
        return CString();
    }
}

bool CObject::isDescendantOf(const CString& name) const {
    if (name.isEmpty()) return true;
    const int n = name.length();
    if (fullName.length() <= n || fullName.charAt(n) != '.') return false;
    for (int i = 0; i < n; ++i) {
        if (fullName.charAt(i) != name.charAt(i)) return false;
    }
    return true;
}

bool CObject::isSelfOrDescendantOf(const CString& name) const {
    if (name.isEmpty() || name == fullName) return true;
    return isDescendantOf(name);
}

// ---------------------------------------------------------------------------------------------------
// The errors of the reporting lookups.

CError* CObject::findErrorChecked(const CString& path, bool castError) {
    const char* message =
        castError ? "@qorstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')"
                  : "@qorstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')";
    return raiseError(fullName, CString(message), path, resolvePath(path));
}

CError* CObject::findErrorByAttr(const CString& attributeName, const CString& path, int kind) {
    if (kind == 0) {
        return raiseError(
            fullName,
            CString("@qorstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot "
                    "be empty."),
            attributeName);
    }
    const char* message =
        kind == 1 ? "@qorstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
                    "object '%2' ('%3')"
                  : "@qorstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' "
                    "('%3') of incompatible type.";
    return raiseError(fullName, CString(message), attributeName, path, resolvePath(path));
}

const CString& CObject::attributePath(const CString& attributeName) {
    auto it = attributes.find(attributeName);
    return it ? it->value.getString() : CString::empty();
}

} // namespace qor
