// Object attributes: storing with expressions in braces, attribute handlers called at once or deferred
// until postInit, live links between attributes of two objects, and the typed readers.
#include "Core/CObject.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

// Scans from the last character backwards and returns the position of the last match, or -1 when
// there is none (always -1 for empty text).
int lastIndexOf(const CString& text, uint32_t character) {
    for (int i = text.length() - 1; i >= 0; --i) {
        if (text.charAt(i) == character) return i;
    }
    return -1;
}

// Returns the first match at or after start, or -1; a start at or past the end gives -1.
int indexOf(const CString& text, uint32_t character, int start) {
    for (int i = start; i < text.length(); ++i) {
        if (text.charAt(i) == character) return i;
    }
    return -1;
}

// The (object, attribute) pairs whose stores are being forwarded on this thread, innermost first. A
// store that would reach a pair already on the chain closes a cycle of links: it is not forwarded
// again, so a cycle ends after one round instead of recursing without end.
struct ForwardFrame {
    const CObject* object;
    const CString* name;
    // The frame of the enclosing forward on this thread; null for the outermost one.
    const ForwardFrame* outer;
};

// Points at a ForwardFrame held by a live ForwardScope on this thread's stack, so the chain only
// ever contains frames of calls still running.
QOR_THREAD_LOCAL const ForwardFrame* t_forwarding = nullptr;

// Compares the object by pointer and the attribute by text, so the same name held in a different
// string still matches.
bool isBeingForwarded(const CObject* object, const CString& name) {
    for (const ForwardFrame* frame = t_forwarding; frame; frame = frame->outer) {
        if (frame->object == object && *frame->name == name) return true;
    }
    return false;
}

// Pushes a frame for its lifetime and pops it on destruction, including on the early error returns
// in forwardLinkedAttribute, so the chain matches the call stack; copying is deleted because the
// frame's address is published in t_forwarding.
class ForwardScope {
public:
    ForwardScope(const CObject* object, const CString* name) : m_frame{object, name, t_forwarding} {
        t_forwarding = &m_frame;
    }
    ~ForwardScope() { t_forwarding = m_frame.outer; }
    ForwardScope(const ForwardScope&) = delete;
    ForwardScope& operator=(const ForwardScope&) = delete;

private:
    ForwardFrame m_frame;
};

// Words of a text separated by blanks; runs of blanks make no empty words.
void splitWords(const CString& text, CString words[2], int& count) {
    count = 0;
    int i = 0;
    const int length = text.length();
    while (i < length) {
        while (i < length && text.charAt(i) == ' ')
            ++i;
        if (i >= length) break;
        const int start = i;
        while (i < length && text.charAt(i) != ' ')
            ++i;
        // Only the first two words are kept, but count goes on counting: "a  b c" gives words "a"
        // and "b" with count 3.
        if (count < 2) words[count] = text.mid(start, i - start);
        ++count;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Storing.

CError* CObject::setAttribute(const CString& name, const CString& text, bool immediate) {
    // A read-only object or an empty name makes the store a silent no-op that reports no error.
    if (isReadOnly || name.isEmpty()) return nullptr;
    bool evaluated = false;
    // Braced expressions are resolved before storing, so the attribute keeps the resolved text,
    // not the expression.
    const CString expanded = expandExpressions(text, name, evaluated);
    CAttrValue& stored = attributes.findOrInsert(name);
    stored.setString(expanded);
    // The handler runs (or is queued) before the value is forwarded to linked objects; the first
    // error stops the store from being forwarded.
    if (CError* error = callAttrHandler(name, stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, stored)) return passError(error, fullName);
    return nullptr;
}

// Stores the text as given, with no expression expansion, and always runs the handler at once.
CError* CObject::setAttributeLiterally(const CString& name, const CString& text) {
    return storeAttributeText(name, text, false, true);
}

// Stores the text through setPlainString instead of setString, also without expansion.
CError* CObject::setAttributePlain(const CString& name, const CString& text, bool immediate) {
    return storeAttributeText(name, text, true, immediate);
}

CError* CObject::storeAttributeText(const CString& name, const CString& text, bool plain, bool immediate) {
    if (isReadOnly || name.isEmpty()) return nullptr;
    CAttrValue& stored = attributes.findOrInsert(name);
    if (plain)
        stored.setPlainString(text);
    else
        stored.setString(text);
    if (CError* error = callAttrHandler(name, stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, stored)) return passError(error, fullName);
    return nullptr;
}

// A string value is expanded like setAttribute; when nothing was expanded, the whole value is
// copied so that its flags survive, and when value already is the stored entry, nothing is copied
// onto itself.
CError* CObject::setAttributeValue(const CString& name, CAttrValue& value, bool immediate) {
    if (isReadOnly || name.isEmpty()) return nullptr;
    CAttrValue* stored = nullptr;
    if (value.type == CAttrValue::kTypeString) {
        // A missing text pointer is treated as empty text.
        const CString text = value.text ? *value.text : CString::empty();
        bool evaluated = false;
        const CString expanded = expandExpressions(text, name, evaluated);
        stored = &attributes.findOrInsert(name);
        if (evaluated) {
            stored->setString(expanded);
        } else if (stored != &value) {
            stored->assign(value);
        }
    } else {
        stored = &attributes.findOrInsert(name);
        if (stored != &value) stored->assign(value);
    }
    if (CError* error = callAttrHandler(name, *stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, *stored)) return passError(error, fullName);
    return nullptr;
}

// Each value is stored with its handler deferred, so every handler sees the complete set of
// attributes when the deferred list is run once at the end; the first failing store stops the
// loop.
CError* CObject::setAttributes(CAttrMap& map, bool runDeferred) {
    if (isReadOnly) return nullptr;
    for (auto& node : map) {
        if (CError* error = setAttributeValue(node.key, node.value, false)) return passError(error, fullName);
    }
    // isReadOnly is checked again because the stores may have changed the object.
    if (runDeferred && !isReadOnly) {
        if (CError* error = runDeferredAttrHandlers()) return passError(error, fullName);
    }
    return nullptr;
}

CError* CObject::setAttrInt(const CString& name, int32_t value, bool immediate) {
    if (isReadOnly || name.isEmpty()) return nullptr;
    CAttrValue& stored = attributes.findOrInsert(name);
    stored.setInt(value);
    if (CError* error = callAttrHandler(name, stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, stored)) return passError(error, fullName);
    return nullptr;
}

CError* CObject::setAttrReal(const CString& name, double value, bool immediate) {
    if (isReadOnly || name.isEmpty()) return nullptr;
    CAttrValue& stored = attributes.findOrInsert(name);
    stored.setReal(value);
    if (CError* error = callAttrHandler(name, stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, stored)) return passError(error, fullName);
    return nullptr;
}

CError* CObject::setAttrPointer(const CString& name, void* value, bool immediate) {
    if (isReadOnly || name.isEmpty()) return nullptr;
    CAttrValue& stored = attributes.findOrInsert(name);
    stored.setPointer(value);
    if (CError* error = callAttrHandler(name, stored, immediate)) return passError(error, fullName);
    if (CError* error = forwardLinkedAttribute(name, stored)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Handlers.

CError* CObject::callAttrHandler(const CString& name, CAttrValue& value, bool immediate) {
    // The handler lookup is done once per value, and kHandlerKnown also caches a null result, so
    // an attribute without a handler is not searched again.
    if (!value.handlerKnown()) {
        value.handlerThunk = classDescriptor ? classDescriptor->findAttributeHandler(name) : nullptr;
        value.flags |= CAttrValue::kHandlerKnown;
    }
    if (!value.handlerThunk) return nullptr;
    if (immediate) {
        if (CError* error = value.handlerThunk(this, &value)) return passError(error, fullName);
        return nullptr;
    }
    // kIsQueued keeps a value on the list at most once: storing the same attribute twice before
    // the run calls its handler once, with the latest value.
    if (!value.isQueued()) {
        // The list is pushed at its head, so deferred handlers run in the reverse order of their
        // first queueing.
        value.nextDeferred = deferredAttributes;
        deferredAttributes = &value;
        value.flags |= CAttrValue::kIsQueued;
    }
    return nullptr;
}

// Detaches the whole list before running it: a value that a handler queues again goes onto the new
// list and is not run in this pass; the first error stops the pass.
CError* CObject::runDeferredAttrHandlers() {
    CAttrValue* value = deferredAttributes;
    deferredAttributes = nullptr;
    while (value) {
        // Read the link first: the handler may queue this value again on the new list.
        CAttrValue* next = value->nextDeferred;
        value->flags &= ~CAttrValue::kIsQueued;
        // Only values whose handler was resolved and found are called.
        if (value->handlerKnown() && value->handlerThunk) {
            if (CError* error = value->handlerThunk(this, value)) return passError(error, fullName);
        }
        value = next;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Live links.

CError* CObject::forwardLinkedAttribute(const CString& name, CAttrValue& value) {
    // linkedBy maps each linking object to a map from this object's attribute name to the linking
    // object's attribute name; a store is forwarded to each object that links this attribute.
    if (linkedBy.isEmpty()) return nullptr;
    // The linking objects in ascending order, taken first: a handler may change the maps.
    CArray<CObject*> targets;
    for (auto& node : linkedBy) {
        if (node.value.contains(name)) targets.append(node.key);
    }
    if (targets.isEmpty()) return nullptr;
    // Example: A.x linked to B.y and B.y linked to A.x; storing A.x pushes (A, x) and forwards to
    // B.y, whose own forward finds (A, x) on the chain and stops.
    ForwardScope scope(this, &name);
    for (CObject* target : targets) {
        // The link is looked up again for each target, because an earlier target's handler may
        // have removed or changed it.
        auto entry = linkedBy.find(target);
        if (!entry) continue; // unlinked by an earlier handler
        auto rename = entry->value.find(name);
        if (!rename) continue;
        // A copy, since the map holding the name may change during the call.
        const CString targetName = rename->value;
        if (isBeingForwarded(target, targetName)) continue; // the cycle is closed
        if (CError* error = target->onLinkedAttribute(this, targetName, value))
            return passError(error, fullName);
    }
    return nullptr;
}

// Stores the forwarded value under the target's own attribute name with its handler run at once;
// the source is not used.
CError* CObject::onLinkedAttribute(CObject* source, const CString& name, CAttrValue& value) {
    (void)source;
    if (CError* error = setAttributeValue(name, value, true)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Expressions.

CString CObject::expandExpressions(const CString& text, const CString& name, bool& evaluated) {
    evaluated = false;
    // Without any '{' the text is returned unchanged and evaluated stays false.
    if (text.find('{') < 0) return text;
    CString work = text;
    int steps = 0;
    for (;;) {
        const int open = lastIndexOf(work, '{');
        // A '{' as the last character can open no expression.
        if (open < 0 || open == work.length() - 1) break;
        const int close = indexOf(work, '}', open + 1);
        if (close < 0) break;
        int query = indexOf(work, '?', open + 1);
        // A '?' after the closing brace belongs to later text, so the expression has no default.
        if (query < 0 || query > close) query = close;
        const CString reference = work.mid(open + 1, query - open - 1);
        // In "{w?10}" the reference is "w" and the default is "10"; without '?' the default is
        // empty.
        const CString def = query < close ? work.mid(query + 1, close - query - 1) : CString();

        // A value that refers to itself would expand forever; the step cap ends the loop and keeps
        // the text reached so far.
        if (++steps > kMaxExpansionSteps) {
            debugPrintCtx(fullName, "Expression expansion of '%s' stopped after %d expressions.",
                          name.toNarrow().c_str(), kMaxExpansionSteps);
            break;
        }
        CString result;
        // "{}" reads this attribute's own name, "{@r}" reads r on this object only, "{*s a}" links
        // to attribute a of object s, and anything else reads up through the parents.
        if (reference.isEmpty()) {
            result = evalAttrReference(name, name, def, false);
        } else if (reference.charAt(0) == '@') {
            result = evalAttrReference(reference.mid(1), name, def, true);
        } else if (reference.charAt(0) == '*') {
            result = evalAttrLink(name, reference.mid(1));
        } else {
            result = evalAttrReference(reference, name, def, false);
        }

        // Computed in 64 bits so a long result cannot overflow int before the limit check.
        const int64_t newLength = int64_t(open) + result.length() + (work.length() - close - 1);
        if (newLength > kMaxExpansionLength) {
            debugPrintCtx(fullName, "Expression expansion of '%s' stopped at %d characters.",
                          name.toNarrow().c_str(), kMaxExpansionLength);
            break;
        }
        CString next = work.mid(0, open);
        next.append(result);
        next.append(work.mid(close + 1));
        work = next;
        evaluated = true;
    }
    return work;
}

// A key starting with '/' names an object path, then an optional blank and attribute: "/panel
// width" reads width of panel, while "/panel" reads the attribute called name. An unknown path
// returns the default.
const CString& CObject::evalAttrReference(const CString& reference, const CString& name, const CString& def,
                                          bool ownOnly) {
    const CString& key = reference.isEmpty() ? name : reference;
    CObject* start = this;
    CString attribute;
    if (key.length() > 0 && key.charAt(0) == '/') {
        const int blank = key.find(' ');
        CString path;
        if (blank < 0) {
            path = key.mid(1);
            attribute = name;
        } else {
            path = key.mid(1, blank - 1);
            attribute = key.mid(blank + 1);
        }
        start = findObject(path);
        if (!start) return def;
    } else {
        attribute = key;
    }
    // The search climbs the parents until one has the attribute; ownOnly stops it after the first
    // object.
    for (CObject* object = start; object; object = object->parent) {
        auto it = object->attributes.find(attribute);
        if (it) return it->value.getString();
        if (ownOnly) break;
    }
    return def;
}

// The link text is "source attribute"; words after the second are ignored, and fewer than two
// words give empty text with no link recorded.
const CString& CObject::evalAttrLink(const CString& name, const CString& link) {
    CString words[2];
    int count = 0;
    splitWords(link, words, count);
    if (count < 2) return CString::empty();

    CObject* source = nullptr;
    // words[0] is never empty, because splitWords makes no empty words.
    if (words[0].charAt(0) == '/') {
        source = findObject(words[0].mid(1));
    } else {
        // Without '/', the source is a child of that name of this object or of the nearest
        // ancestor that has one.
        for (CObject* object = this; object && !source; object = object->parent) {
            auto byName = object->childrenByName.find(words[0]);
            if (byName && !byName->value.isEmpty()) source = byName->value.begin()->value;
        }
    }
    // A read-only source, or this object itself, gives empty text and records no link.
    if (!source || source->isReadOnly || source == this) return CString::empty();

    // Records that later stores of the source's attribute are forwarded to this object's attribute
    // name; linksTo keeps the reverse entry so that deinit can remove both.
    source->linkedBy[this][words[1]] = name;
    linksTo[source] = 0;

    // An attribute named "scheme" is linked but yields empty text now.
    if (words[1].equalsText("scheme")) return CString::empty();
    auto it = source->attributes.find(words[1]);
    return it ? it->value.getString() : CString::empty();
}

// ---------------------------------------------------------------------------------------------------
// Typed readers: this object's own attributes only.

bool CObject::getAttrBool(const CString& name) {
    // The readers look only at this object, with no parent search; a missing attribute reads as
    // false, 0, 0.0 or empty text.
    auto it = attributes.find(name);
    return it ? it->value.getBool(false) : false;
}

int32_t CObject::getAttrInt(const CString& name) {
    auto it = attributes.find(name);
    return it ? it->value.getInt(0) : 0;
}

double CObject::getAttrReal(const CString& name) {
    auto it = attributes.find(name);
    return it ? it->value.getReal(0.0) : 0.0;
}

const CString& CObject::getAttrString(const CString& name) {
    auto it = attributes.find(name);
    return it ? it->value.getString() : CString::empty();
}

} // namespace qor
