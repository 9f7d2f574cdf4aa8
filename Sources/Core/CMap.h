// Ordered maps and sets on a red-black tree.
//
// The tree's header node lives inside the map object and is the nil sentinel: every missing child
// link points to it, and it counts as black. The root's parent link is null. An empty map has its
// root field at the header. A lookup that finds nothing, and the position after the last node, are
// the null node.
//
// Nodes are single pool blocks holding the links, the colour, the key and (for maps) the value. A
// value of class type starts empty, a plain value at zero; removing a node destroys its key and
// value. Removal relinks nodes, never copies them, so pointers to the other nodes stay valid.
//
// Keys compare through CKeyCompare<K>::compare (negative, 0 or positive). The containers take no
// locks: a map shared between threads is guarded by its owner.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CSmallBlockAllocator.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace qor {

// Key order: `<` of the key type (integers compare by their type); pointers compare as unsigned
// addresses. Other key types specialise this.
template <class K>
struct CKeyCompare {
    static int compare(const K& a, const K& b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

template <class P>
struct CKeyCompare<P*> {
    static int compare(P* a, P* b) {
        const uintptr_t x = reinterpret_cast<uintptr_t>(a);
        const uintptr_t y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
};

// The links and colour of a node; the header node of a map is one of these.
struct CMapNodeBase {
    static constexpr int32_t kBlack = 0;
    static constexpr int32_t kRed = 1;

    CMapNodeBase* left;
    CMapNodeBase* right;
    CMapNodeBase* parent; // null for the root
    int32_t colour;
};

// The untyped tree: header, root and count, and the red-black repairs shared by every instance.
class CMapTree : public CCheckedObject {
public:
    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // The header node (the nil sentinel) and the root (the header when the map is empty).
    const CMapNodeBase* header() const { return &m_header; }
    const CMapNodeBase* rootNode() const { return m_root; }

    // In-order neighbours; null past either end.
    CMapNodeBase* firstNode() const;
    CMapNodeBase* successor(const CMapNodeBase* node) const;

protected:
    CMapTree() : m_header{&m_header, &m_header, nullptr, CMapNodeBase::kBlack}, m_root(&m_header) {}
    CMapTree(const CMapTree&) = delete;
    CMapTree& operator=(const CMapTree&) = delete;
    ~CMapTree() = default;

    CMapNodeBase* nil() { return &m_header; }
    const CMapNodeBase* nil() const { return &m_header; }

    // Links a new node below parent (null: as the root), red, then repairs the tree and counts it.
    void linkNode(CMapNodeBase* node, CMapNodeBase* parent, bool asLeftChild);
    // Takes a node out of the tree (the repair included) and uncounts it; the caller deletes it.
    void unlinkNode(CMapNodeBase* node);

    void rebalanceAfterInsert(CMapNodeBase* node);
    void rebalanceAfterErase(CMapNodeBase* node);
    void rotateLeft(CMapNodeBase* node);
    void rotateRight(CMapNodeBase* node);

    CMapNodeBase m_header;
    CMapNodeBase* m_root;
    int32_t m_count = 0;
};

// Iterator {node, map}: the node is null at the end. Usable with range-for; yields nodes.
template <class N>
class CMapIterator {
public:
    N* node = nullptr;
    const CMapTree* map = nullptr;

    CMapIterator() = default;
    CMapIterator(N* n, const CMapTree* m) : node(n), map(m) {}
    template <class M, class = std::enable_if_t<std::is_same_v<const M, N> && !std::is_same_v<M, N>>>
    CMapIterator(const CMapIterator<M>& other) : node(other.node), map(other.map) {}

    explicit operator bool() const { return node != nullptr; }
    N& operator*() const { return *node; }
    N* operator->() const { return node; }
    CMapIterator& operator++() {
        node = static_cast<N*>(map->successor(node));
        return *this;
    }
    bool operator==(const CMapIterator& other) const { return node == other.node; }
    bool operator!=(const CMapIterator& other) const { return node != other.node; }
};

// What CMap and CSet share; NodeT derives from CMapNodeBase and has a member `key`.
template <class K, class NodeT>
class CKeyedTree : public CMapTree {
    static_assert(alignof(NodeT) <= 16, "pool blocks are 16-byte aligned");

public:
    using Node = NodeT;
    using Iterator = CMapIterator<Node>;
    using ConstIterator = CMapIterator<const Node>;

    CKeyedTree() = default;
    ~CKeyedTree() {
        if (m_root != nil()) destroySubtree(m_root);
    }
    // Copies are deep: keys, values, tree shape and colours.
    CKeyedTree(const CKeyedTree& other) : CMapTree() { assign(other); }
    CKeyedTree& operator=(const CKeyedTree& other) {
        assign(other);
        return *this;
    }

    Iterator find(const K& key) { return Iterator(findNode(key), this); }
    ConstIterator find(const K& key) const { return ConstIterator(findNode(key), this); }
    bool contains(const K& key) const { return findNode(key) != nullptr; }

    // The key's node, inserted (value empty or zero) when absent.
    Node* findOrInsert(const K& key) {
        CMapNodeBase* parent = nullptr;
        CMapNodeBase* node = m_root;
        int order = 0;
        while (node != nil()) {
            order = CKeyCompare<K>::compare(key, static_cast<Node*>(node)->key);
            if (order == 0) return static_cast<Node*>(node);
            parent = node;
            node = order < 0 ? node->left : node->right;
        }
        Node* created = createNode(key);
        linkNode(created, parent, order < 0);
        return created;
    }

    // Unlinks and deletes one node of this map.
    void remove(Node* node) {
        unlinkNode(node);
        destroyNode(node);
    }
    // Removes the key's node; false when the key is absent.
    bool erase(const K& key) {
        Node* node = findNode(key);
        if (!node) return false;
        remove(node);
        return true;
    }

    Iterator begin() { return Iterator(static_cast<Node*>(firstNode()), this); }
    Iterator end() { return Iterator(nullptr, this); }
    ConstIterator begin() const { return ConstIterator(static_cast<const Node*>(firstNode()), this); }
    ConstIterator end() const { return ConstIterator(nullptr, this); }
    void next(Iterator& it) const { ++it; }
    void next(ConstIterator& it) const { ++it; }

    // Deletes every node; the map is empty afterwards.
    void clear() {
        if (m_root == nil()) return;
        destroySubtree(m_root);
        m_root = nil();
        m_count = 0;
    }

    // Makes this map a deep copy of other: keys, values, tree shape and colours.
    void assign(const CKeyedTree& other) {
        if (&other == this) return;
        clear();
        if (other.m_root == other.nil()) return;
        m_root = copySubtree(other.m_root, other.nil(), nullptr);
        m_count = other.m_count;
    }

protected:
    Node* findNode(const K& key) const {
        const CMapNodeBase* node = m_root;
        while (node != nil()) {
            const int order = CKeyCompare<K>::compare(key, static_cast<const Node*>(node)->key);
            if (order == 0) return const_cast<Node*>(static_cast<const Node*>(node));
            node = order < 0 ? node->left : node->right;
        }
        return nullptr;
    }

    static Node* createNode(const K& key) {
        return ::new (CSmallBlockAllocator::allocate(sizeof(Node))) Node(key);
    }
    static void destroyNode(CMapNodeBase* node) {
        Node* typed = static_cast<Node*>(node);
        typed->~Node();
        CSmallBlockAllocator::release(typed);
    }

    // Post-order deletion of a subtree: left subtree, right subtree, then the node.
    void destroySubtree(CMapNodeBase* node) {
        if (node->left != nil()) destroySubtree(node->left);
        if (node->right != nil()) destroySubtree(node->right);
        destroyNode(node);
    }

    // Pre-order copy of another map's subtree; the other's header becomes ours.
    CMapNodeBase* copySubtree(const CMapNodeBase* source, const CMapNodeBase* sourceNil,
                              CMapNodeBase* parent) {
        Node* copy =
            ::new (CSmallBlockAllocator::allocate(sizeof(Node))) Node(*static_cast<const Node*>(source));
        copy->colour = source->colour;
        copy->parent = parent;
        copy->left = source->left == sourceNil ? nil() : copySubtree(source->left, sourceNil, copy);
        copy->right = source->right == sourceNil ? nil() : copySubtree(source->right, sourceNil, copy);
        return copy;
    }
};

template <class K, class V>
struct CMapNode : CMapNodeBase {
    K key;
    V value;

    explicit CMapNode(const K& k) : CMapNodeBase{nullptr, nullptr, nullptr, kRed}, key(k), value() {}
    CMapNode(const CMapNode& other)
        : CMapNodeBase{nullptr, nullptr, nullptr, other.colour}, key(other.key), value(other.value) {}
    CMapNode& operator=(const CMapNode&) = delete;
};

template <class K>
struct CSetNode : CMapNodeBase {
    K key;

    explicit CSetNode(const K& k) : CMapNodeBase{nullptr, nullptr, nullptr, kRed}, key(k) {}
    CSetNode(const CSetNode& other) : CMapNodeBase{nullptr, nullptr, nullptr, other.colour}, key(other.key) {}
    CSetNode& operator=(const CSetNode&) = delete;
};

// Ordered map from K to V.
template <class K, class V>
class CMap : public CKeyedTree<K, CMapNode<K, V>> {
public:
    // The key's value, inserted empty (or zero) when absent.
    V& operator[](const K& key) { return this->findOrInsert(key)->value; }
};

// Ordered set of K.
template <class K>
class CSet : public CKeyedTree<K, CSetNode<K>> {};

} // namespace qor
