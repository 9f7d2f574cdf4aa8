// Lock ranks: the one lock order of the plug-in, checked per thread in debug builds.
//
// A lock that takes part in the order declares its rank (CriticalSection::setRank). A thread may only
// enter a lock whose rank is not below the rank of any other lock it already holds; entering a lock it
// holds already is always allowed (the locks are re-entrant), and locks of equal rank may nest (two
// parameter locks, say). Locks without a rank (0) are not checked.
//
// The order, outermost first (lower ranks are taken before higher ones):
//   kRankClientConnector a client connector's lock, held while notifications run (a handler may send
//                        requests: notifications run only after every base-side lock is left)
//   kRankClientMessage   the interface client's message lock
//   kRankBaseConnector   the base connector's lock, held while a request runs
//   kRankBaseMessage     the interface base's message lock
//   kRankParamEvents     a parameter's raise lock, held while its change events are raised (its place in
//                        the order; the lock itself is not checked, see docs/locking.md)
//   kRankBridge          a bridge's own lock (object model, Core/CBridge.h)
//   kRankBridgeStripe    a stripe lock of the live-subject registry
//   kRankBridgeSubject   a subject's lock, held while it raises an event to its bridges
//   kRankRegistry        a parameter registry's lock
//   kRankUndo            the undo lock of the interface base (undo history and pending steps)
//   kRankParam           a parameter's lock (and the preset-name parameters' locks inside it)
//   kRankVizCollector    the visualisation collector's locks
//   kRankVizSlotTable    the slot manager's locks (a table's data and listen locks, the name lock;
//                        one at a time)
//   kRankListenerTable   the interface base's registry-listener table
//   kRankClientMap       the base connector's client map
//   kRankClientQueue     a client connector's queue of waiting notifications
//   kRankNotifyRegistry  the process-wide table of notification servers (Core/CNotifyServer.h)
//   kRankNotifyEvents    a notification server's event table
//   kRankNotifyEntry     the lock of one event's listeners (never held while a handler runs)
//   kRankNotifyIds       a notification server's object-id counter (taken alone)
//   kRankEventQueue      an event bridge's queue (Core/CUIEventBridge.h), always innermost
// The parameter subsystem's own inner locks (link locks, the collector's and environment's locks) come
// after kRankParam. docs/locking.md explains the rules that go with the order; one of them is checked on
// its own: no bridge event is raised while a parameter lock is held (lockRankRefuseHeld).
//
// In release builds (NDEBUG) the check compiles away; the functions below stay callable for tests.
#pragma once

namespace qor::sys {

enum LockRank : int {
    kRankNone = 0,
    kRankClientConnector = 40,
    kRankClientMessage = 50,
    kRankBaseConnector = 100,
    kRankBaseMessage = 200,
    kRankParamEvents = 220,
    kRankBridge = 230,
    kRankBridgeStripe = 240,
    kRankBridgeSubject = 250,
    kRankRegistry = 300,
    kRankUndo = 400,
    kRankParam = 500,
    kRankVizCollector = 600,
    kRankVizSlotTable = 620,
    kRankListenerTable = 650,
    kRankClientMap = 700,
    kRankClientQueue = 800,
    kRankNotifyRegistry = 1100,
    kRankNotifyEvents = 1110,
    kRankNotifyEntry = 1120,
    kRankNotifyIds = 1130,
    kRankEventQueue = 1200,
};

// Called with the rank wanted and the highest rank held when a thread breaks the order. The default
// prints both to stderr and aborts.
using LockRankViolationHandler = void (*)(int wanted, int held);
// Installs a handler (null restores the default); returns the previous one.
LockRankViolationHandler setLockRankViolationHandler(LockRankViolationHandler handler);

// The checker's steps: before entering (checks the order), after entering (records the lock) and on
// leaving (forgets one entry of the lock). CriticalSection calls them in debug builds.
void lockRankCheck(const void* lock, int rank);
void lockRankEntered(const void* lock, int rank);
void lockRankLeft(const void* lock);
// The number of ranked lock entries the calling thread holds.
int lockRankDepth();
// True when the calling thread holds a lock of exactly this rank.
bool lockRankHolds(int rank);
// Refuses, through the violation handler (wanted = `acting`, held = `forbidden`), when the calling
// thread holds a lock of rank `forbidden`: called where something must never happen inside such a lock.
// Does nothing in release builds.
void lockRankRefuseHeld(int forbidden, int acting);
// True when the checker is compiled into CriticalSection.
bool lockRankEnabled();

} // namespace qor::sys
