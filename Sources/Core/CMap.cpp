// The red-black tree repairs shared by every CMap and CSet. The header is the nil sentinel: black,
// never recoloured, and its parent link is written only by a removal, which parks there the parent of
// the removed position for the repair.
#include "Core/CMap.h"

namespace qor {

namespace {
constexpr int32_t kBlack = CMapNodeBase::kBlack;
constexpr int32_t kRed = CMapNodeBase::kRed;
} // namespace

// Returns the leftmost node, which holds the smallest key, or null for an empty tree, whose root
// is the nil sentinel.
CMapNodeBase* CMapTree::firstNode() const {
    CMapNodeBase* node = m_root;
    if (node == nil()) return nullptr;
    while (node->left != nil())
        node = node->left;
    return node;
}

// The in-order successor is the leftmost node of the right subtree, or else the first ancestor
// reached from a left child. The root's parent is null, so the largest node yields null.
CMapNodeBase* CMapTree::successor(const CMapNodeBase* node) const {
    CMapNodeBase* at = const_cast<CMapNodeBase*>(node);
    if (at->right != nil()) {
        at = at->right;
        while (at->left != nil())
            at = at->left;
        return at;
    }
    CMapNodeBase* parent = at->parent;
    while (parent && at == parent->right) {
        at = parent;
        parent = parent->parent;
    }
    return parent;
}

// Requires x to have a real right child y. y takes x's place under x's parent (or as root), x
// becomes y's left child, and y's old left subtree becomes x's right. The in-order sequence is
// unchanged, and the nil check keeps the sentinel's parent link unwritten.
void CMapTree::rotateLeft(CMapNodeBase* x) {
    CMapNodeBase* y = x->right;
    x->right = y->left;
    if (y->left != nil()) y->left->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        m_root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

// Mirror of rotateLeft: x's left child rises and x becomes its right child.
void CMapTree::rotateRight(CMapNodeBase* x) {
    CMapNodeBase* y = x->left;
    x->left = y->right;
    if (y->right != nil()) y->right->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        m_root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// The caller has found the empty position, and parent is null only for the first node of an empty
// tree. The node starts red with nil children, so black heights stay equal and only a red-red
// clash with its parent can arise.
void CMapTree::linkNode(CMapNodeBase* node, CMapNodeBase* parent, bool asLeftChild) {
    node->parent = parent;
    node->left = nil();
    node->right = nil();
    node->colour = kRed;
    if (!parent)
        m_root = node;
    else if (asLeftChild)
        parent->left = node;
    else
        parent->right = node;
    rebalanceAfterInsert(node);
    m_root->colour = kBlack;
    ++m_count;
}

void CMapTree::rebalanceAfterInsert(CMapNodeBase* x) {
    // The loop runs while x and its parent are both red. With a red uncle, parent and uncle turn
    // black, the grandparent turns red, and the check moves two levels up. With a black uncle,
    // rotations end the loop, because the new top of the subtree is black.
    while (x != m_root && x->parent->colour == kRed) {
        CMapNodeBase* grand = x->parent->parent; // exists: a red parent is never the root
        if (x->parent == grand->left) {
            CMapNodeBase* uncle = grand->right;
            if (uncle->colour == kRed) {
                x->parent->colour = kBlack;
                uncle->colour = kBlack;
                grand->colour = kRed;
                x = grand;
            } else {
                // x is an inner grandchild, so rotating at the parent turns the shape into the
                // outer case handled next.
                if (x == x->parent->right) {
                    x = x->parent;
                    rotateLeft(x);
                }
                x->parent->colour = kBlack;
                x->parent->parent->colour = kRed;
                rotateRight(x->parent->parent);
            }
        } else {
            CMapNodeBase* uncle = grand->left;
            if (uncle->colour == kRed) {
                x->parent->colour = kBlack;
                uncle->colour = kBlack;
                grand->colour = kRed;
                x = grand;
            } else {
                if (x == x->parent->left) {
                    x = x->parent;
                    rotateRight(x);
                }
                x->parent->colour = kBlack;
                x->parent->parent->colour = kRed;
                rotateLeft(x->parent->parent);
            }
        }
    }
    // The red-uncle case can leave the root red; painting it black raises every black height
    // equally.
    m_root->colour = kBlack;
}

void CMapTree::unlinkNode(CMapNodeBase* z) {
    // y: the node that leaves its position; z itself, or z's successor when z has two children.
    CMapNodeBase* y = z;
    if (z->left != nil() && z->right != nil()) {
        y = z->right;
        while (y->left != nil())
            y = y->left;
    }
    // y has at most one real child, x; when y has none, x is the nil sentinel.
    CMapNodeBase* x = y->left != nil() ? y->left : y->right;

    // Even when x is the header: its parent field carries the position for the repair.
    x->parent = y->parent;
    if (!y->parent)
        m_root = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;

    // Removing a red node changes no black height. Removing a black node leaves x's path one black
    // short, and the repair restores it.
    if (y->colour == kBlack) rebalanceAfterErase(x);

    if (y != z) {
        // The successor node moves into z's place with z's links and colour.
        y->left = z->left;
        y->right = z->right;
        y->colour = z->colour;
        y->parent = z->parent;
        if (y->left != nil()) y->left->parent = y;
        if (y->right != nil()) y->right->parent = y;
        if (!z->parent)
            m_root = y;
        else if (z == z->parent->left)
            z->parent->left = y;
        else
            z->parent->right = y;
    }
    // z is only unlinked here, not freed.
    --m_count;
}

void CMapTree::rebalanceAfterErase(CMapNodeBase* x) {
    // x carries an extra black. A red x, or the root, absorbs it through the final painting;
    // otherwise the sibling w decides the case.
    while (x != m_root && x->colour == kBlack) {
        CMapNodeBase* parent = x->parent;
        if (x == parent->left) {
            CMapNodeBase* w = parent->right;
            // A red sibling becomes a black one through a rotation at the parent, so the later
            // cases always see a black w.
            if (w->colour == kRed) {
                w->colour = kBlack;
                parent->colour = kRed;
                rotateLeft(parent);
                w = parent->right;
            }
            // When both of w's children are black, w turns red so that both sides lose a black,
            // and the deficit moves up to the parent.
            if (w->left->colour == kBlack && w->right->colour == kBlack) {
                w->colour = kRed;
                x = parent;
            } else {
                // When only w's near child is red, a rotation at w makes the far child red for the
                // final case.
                if (w->right->colour == kBlack) {
                    w->left->colour = kBlack;
                    w->colour = kRed;
                    rotateRight(w);
                    w = parent->right;
                }
                // With a red far child, w takes the parent's colour, and the parent and far child
                // turn black. A rotation at the parent then gives x's side its missing black, and
                // setting x to the root ends the loop.
                w->colour = parent->colour;
                parent->colour = kBlack;
                w->right->colour = kBlack;
                rotateLeft(parent);
                x = m_root;
            }
        } else {
            // Mirror of the branch above, with left and right exchanged.
            CMapNodeBase* w = parent->left;
            if (w->colour == kRed) {
                w->colour = kBlack;
                parent->colour = kRed;
                rotateRight(parent);
                w = parent->left;
            }
            if (w->right->colour == kBlack && w->left->colour == kBlack) {
                w->colour = kRed;
                x = parent;
            } else {
                if (w->left->colour == kBlack) {
                    w->right->colour = kBlack;
                    w->colour = kRed;
                    rotateLeft(w);
                    w = parent->left;
                }
                w->colour = parent->colour;
                parent->colour = kBlack;
                w->left->colour = kBlack;
                rotateRight(parent);
                x = m_root;
            }
        }
    }
    x->colour = kBlack;
}

} // namespace qor
