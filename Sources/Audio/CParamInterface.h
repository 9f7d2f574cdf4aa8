// The parameter interface between the audio side of a plug-in instance and its editors: the message
// format, the two connector ends and the delivery of notifications.
//
// A message is a byte block: the event name as a stream string (uint32 byte count, UTF-8), then the
// event's arguments packed without padding (integers 4 bytes little-endian, reals 8-byte doubles,
// strings like the name, records in their own stream format). It has no header, length or checksum.
// Example: "set-undo-history-pos" with position 3 is 28 bytes.
//
// Requests (client to base) run at once on the sending thread: the client connector hands the block to
// the base connector, which runs the named event on the interface base. Notifications (base to client)
// are queued in the addressed client connector and run on the connector's own (user-interface) thread.
//
// Delivery rules (docs/locking.md has the whole lock order):
// - A request opens a delivery scope on its thread before it takes any lock. Notifications that it
//   causes for a connector of the same thread are queued under the locks and run when the outermost
//   scope closes, after every lock is left but before the request call returns, in per-connector order.
// - A notification queued outside a scope, or for a connector of another thread, is announced through
//   the event bridge of the connector's thread; no client handler ever runs inside the sender's locks.
// - Host calls that handlers cause (edit gestures, automation) are collected in a parameter lock scope
//   opened with the delivery scope and made once the locks are left.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CObjectEventBridge;
class CParamInterfaceBase;
class CParamInterfaceClient;
class CParamInterfaceClientConnector;

// Composes one message. Every write step that fails is logged; a message with a failed step is never
// sent (take() refuses it), so a receiver never sees one that was cut in the middle.
class CParamInterfaceWriter {
public:
    static constexpr int32_t kFirstChunk = 2048;

    explicit CParamInterfaceWriter(const char* event);
    explicit CParamInterfaceWriter(const CString& event);
    CParamInterfaceWriter(const CParamInterfaceWriter&) = delete;
    CParamInterfaceWriter& operator=(const CParamInterfaceWriter&) = delete;

    void writeInt(int32_t value);
    void writeUInt(uint32_t value) { writeInt(int32_t(value)); }
    void writeReal(double value);
    void writeString(const CString& value);
    // Takes the result of a record's save operation (or of any other write on stream()).
    void check(CError* error);
    COutputStream& stream() { return m_buffer; }

    bool failed() const { return m_failed; }
    // Moves the content into `out`; false (and `out` empty) when a step failed.
    bool take(CByteBuffer& out);

private:
    CMemoryWriteBuffer m_buffer{kFirstChunk};
    bool m_failed = false;
};

// Opened by every request (and by tests that act as one) on the requesting thread. Scopes nest; when
// the outermost one closes it runs the deliveries that were deferred to it, oldest first, until none is
// left (a delivery may send further requests, which open scopes of their own).
class CParamInterfaceDeliveryScope {
public:
    CParamInterfaceDeliveryScope();
    ~CParamInterfaceDeliveryScope();
    CParamInterfaceDeliveryScope(const CParamInterfaceDeliveryScope&) = delete;
    CParamInterfaceDeliveryScope& operator=(const CParamInterfaceDeliveryScope&) = delete;

    // True while the calling thread has a scope open.
    static bool isOpen();
    // Queues the connector's delivery for the end of the thread's outermost scope (once per connector
    // until it runs). False when no scope is open.
    static bool defer(CParamInterfaceClientConnector* connector);
    // Forgets the connector's deferred delivery (the connector is being destroyed).
    static void forget(CParamInterfaceClientConnector* connector);
};

// The base-side end (no creation tag; the in-process pair has its own).
class CParamInterfaceBaseConnector : public CObject {
public:
    CParamInterfaceBaseConnector();
    ~CParamInterfaceBaseConnector() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // The base that requests run on; null disconnects. Under the connector lock.
    void setBase(CParamInterfaceBase* base);
    CParamInterfaceBase* base();

    // Runs the message the reader stands on as an event of the base; called by client connectors.
    // Opens a delivery scope: the answers to the request have run when it returns.
    CError* processClientData(CMemoryReader& reader);
    // Delivers a notification to the client connector of that index, or to every one with -1. The
    // block's content is taken over (the block is left empty) when it was queued.
    virtual void sendBaseData(int32_t clientIndex, CByteBuffer& message) = 0;
    // A client connector leaves: the base ends the pending undo steps it opened.
    void onClientRemoved(int32_t clientIndex);

protected:
    sys::CriticalSection m_lock{4000};
    CParamInterfaceBase* m_base = nullptr;
};

// The client-side end (no creation tag; the in-process pair has its own).
class CParamInterfaceClientConnector : public CObject {
public:
    CParamInterfaceClientConnector();
    // Drops the messages still waiting.
    ~CParamInterfaceClientConnector() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkProcessBaseData(CObject* object);

    // Object initialisation; remembers the thread that owns the connector and its event bridge.
    CError* init() override;

    // Appends the message (its content taken over) and arranges for onProcessBaseData to run on the
    // connector's thread: at the end of the open delivery scope of that thread, else through its event
    // bridge, which is asked once until the next delivery takes the list. Any thread but an audio
    // thread (it allocates and takes the queue lock).
    //
    // A message that carries the whole of what an earlier waiting one said takes its place: the earlier
    // one is dropped and the new one appended, so the rest keep the order they were sent in and the
    // client ends with the state it would have had from every message. Such are an "update-param" of
    // the same listener, row and format whose run covers the earlier run (and truncates when the
    // earlier did), which replaces earlier ones back to the listener's last "update-param-info"; an
    // "update-param-info" with values (the whole storage), which replaces every earlier message of its
    // listener; an "update-registry" of the same listener and list; an "update-undo-history". So however
    // fast a host changes parameters and however long the thread goes without delivering, the list
    // holds at most one message per listener and element run changed (plus the messages of other kinds).
    void queueBaseData(CByteBuffer& message);
    // Runs every waiting message on the client, oldest first; the first error drops the rest.
    virtual CError* onProcessBaseData();
    // Delivers a request to the base at once; true when the base ran it without error.
    virtual bool sendClientData(const CByteBuffer& message) = 0;

    // Set by the client's init and cleared by its deinit, under the connector lock.
    void setClient(CParamInterfaceClient* client);
    CParamInterfaceClient* client();

    int32_t clientIndex() const { return m_clientIndex; }
    // Messages waiting (under the queue lock).
    int32_t pendingCount();
    // Waiting messages dropped because a later one carried their content (under the queue lock).
    int64_t mergedCount();

    // What queueBaseData compares of a message (the leading fields, read without copying).
    struct MessageKey {
        enum Kind : int32_t { kOther, kParam, kParamInfo, kParamInfoWithValues, kRegistry, kUndoHistory };
        int32_t kind = kOther;
        int32_t listener = 0;
        // "update-param": the change's row, run, truncation and format; "update-registry": the factory
        // flag in `row`.
        int32_t row = 0;
        int32_t first = 0;
        int32_t count = 0;
        int32_t truncate = 0;
        int32_t format[5] = {};
    };
    // The key of a message; kOther for what is not merged (or cannot be read).
    static MessageKey messageKey(const CByteBuffer& message);
    // Whether a waiting message of key `earlier` says nothing that a later one of key `later` does
    // not say again (both for the same connector).
    static bool supersedes(const MessageKey& later, const MessageKey& earlier);

protected:
    int32_t m_clientIndex = -1;
    sys::CriticalSection m_lock{4000};
    CParamInterfaceClient* m_client = nullptr;
    sys::CriticalSection m_queueLock{4000};
    CPtrArray<CByteBuffer>* m_pending = nullptr;
    CArray<MessageKey> m_pendingKeys; // one per waiting message, in the same order
    bool m_announced = false;         // a delivery was asked through the bridge and has not taken the list
    int64_t m_merged = 0;
    uint32_t m_ownerThread = 0;
    CObjectEventBridge* m_ownerBridge = nullptr;
};

} // namespace qor
