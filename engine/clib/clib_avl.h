/*
 * clib_avl: the rebalancing half of an AVL tree. The user searches the tree for the place of a
 * new node; clib hangs the node in and restores the balance. Search, lookup and removal are the
 * user's, who keys the nodes by a payload that follows the node header.
 */
#ifndef QRV_CLIB_AVL_H
#define QRV_CLIB_AVL_H

#include <stdint.h>

/* The header of every tree node; the user's payload follows it. */
typedef struct clib_avl_node_t {
    struct clib_avl_node_t *parent;
    struct clib_avl_node_t *right;
    struct clib_avl_node_t *left;
    int32_t balance; /* height of the left subtree minus height of the right, -1..1 at rest */
} clib_avl_node_t;

/* Side arguments of clib_avl_insert_fixup. */
#define CLIB_AVL_LEFT 0
#define CLIB_AVL_RIGHT 1

/* The node's left child takes the node's place (in its parent or in *root); the child's right
 * subtree becomes the node's left subtree. Balances are left to the caller. */
void clib_avl_rotate_right(clib_avl_node_t *node, clib_avl_node_t **root);
/* The mirror image of clib_avl_rotate_right. */
void clib_avl_rotate_left(clib_avl_node_t *node, clib_avl_node_t **root);
/* Hangs `node` (a new leaf; its links and balance are set here) under `parent` on `side`
 * (CLIB_AVL_LEFT or CLIB_AVL_RIGHT), or makes it the root when parent is null, and restores the
 * balance. `critical` is the deepest node on the search path whose balance was not 0, or the
 * root when there was none. */
void clib_avl_insert_fixup(clib_avl_node_t *parent, clib_avl_node_t *node, clib_avl_node_t **root,
                           clib_avl_node_t *critical, int side);

#endif
