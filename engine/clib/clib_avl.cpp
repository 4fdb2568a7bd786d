/*
 * Links a new leaf into an AVL tree and restores the balance with at most one single or double
 * rotation. The insert fixup hangs the leaf in, walks up the parent links adjusting balances as
 * far as the critical node, and passes that node to one of two mirrored fix functions when its
 * balance reaches 2 or -2. Those set the final balances by case and move the links through the
 * rotations, which also update the root slot when the top changes. The parent, side and critical
 * node must come from a search done beforehand.
 */
#include "clib_avl.h"

#include <assert.h>
#include <stddef.h>

/* Puts `replacement` where `node` hangs: in its parent's child link or in the root slot. */
static void replace_child(clib_avl_node_t *node, clib_avl_node_t *replacement, clib_avl_node_t **root)
{
    clib_avl_node_t *parent = node->parent;
    replacement->parent = parent;
    if (parent == NULL)
        *root = replacement;
    else if (parent->left == node)
        parent->left = replacement;
    else
        parent->right = replacement;
}

void clib_avl_rotate_right(clib_avl_node_t *node, clib_avl_node_t **root)
{
    clib_avl_node_t *child = node->left;
    assert(child != NULL);
    // Must run before the last line, which overwrites the parent link that is read here.
    replace_child(node, child, root);
    node->left = child->right;
    if (node->left != NULL)
        node->left->parent = node;
    child->right = node;
    node->parent = child;
}

void clib_avl_rotate_left(clib_avl_node_t *node, clib_avl_node_t **root)
{
    clib_avl_node_t *child = node->right;
    assert(child != NULL);
    replace_child(node, child, root);
    node->right = child->left;
    if (node->right != NULL)
        node->right->parent = node;
    child->left = node;
    node->parent = child;
}

/* The critical node leans two levels to the right: single or double rotation to the left. */
static void fix_right_heavy(clib_avl_node_t *critical, clib_avl_node_t **root)
{
    clib_avl_node_t *right = critical->right;
    // Nodes below the critical one had balance 0 before the insertion, so `right` is now -1 or 1.
    // For -1 one rotation is enough: keys 1, 2, 3 added in order end with 2 on top and balances of
    // 0.
    if (right->balance == -1) {
        clib_avl_rotate_left(critical, root);
        critical->balance = 0;
        right->balance = 0;
        return;
    }
    clib_avl_node_t *grandchild = right->left;
    // The grandchild's left subtree goes to `critical` and its right one to `right`; the shorter
    // of the two leaves its new owner off by one. Balance 0 means the grandchild is the new leaf
    // itself.
    switch (grandchild->balance) {
    case -1:
        critical->balance = 1;
        right->balance = 0;
        break;
    case 0:
        critical->balance = 0;
        right->balance = 0;
        break;
    default:
        critical->balance = 0;
        right->balance = -1;
        break;
    }
    grandchild->balance = 0;
    clib_avl_rotate_right(right, root);
    clib_avl_rotate_left(critical, root);
}

static void fix_left_heavy(clib_avl_node_t *critical, clib_avl_node_t **root)
{
    clib_avl_node_t *left = critical->left;
    if (left->balance == 1) {
        clib_avl_rotate_right(critical, root);
        critical->balance = 0;
        left->balance = 0;
        return;
    }
    clib_avl_node_t *grandchild = left->right;
    switch (grandchild->balance) {
    case -1:
        critical->balance = 0;
        left->balance = 1;
        break;
    case 0:
        critical->balance = 0;
        left->balance = 0;
        break;
    default:
        critical->balance = -1;
        left->balance = 0;
        break;
    }
    grandchild->balance = 0;
    clib_avl_rotate_left(left, root);
    clib_avl_rotate_right(critical, root);
}

void clib_avl_insert_fixup(clib_avl_node_t *parent, clib_avl_node_t *node, clib_avl_node_t **root,
                           clib_avl_node_t *critical, int side)
{
    node->left = NULL;
    node->right = NULL;
    node->balance = 0;
    node->parent = parent;
    if (parent == NULL) {
        *root = node;
        return;
    }
    if (side == CLIB_AVL_RIGHT)
        parent->right = node;
    else
        parent->left = node;

    /* Only the nodes from the parent up to the critical one change height; above it the
     * subtree's height stays what it was (after a rotation, if one is needed). */
    clib_avl_node_t *child = node;
    clib_avl_node_t *ancestor = parent;
    for (;;) {
        // `child` is the node just climbed from, so this tells which side grew.
        ancestor->balance += ancestor->left == child ? 1 : -1;
        if (ancestor == critical || ancestor->parent == NULL)
            break;
        child = ancestor;
        ancestor = ancestor->parent;
    }
    assert(ancestor == critical);
    if (ancestor->balance == -2)
        fix_right_heavy(ancestor, root);
    else if (ancestor->balance == 2)
        fix_left_heavy(ancestor, root);
}
