/*
 * clib_graph_walk: walks over an undirected graph given as adjacency lists: its connected
 * components in breadth-first order, and a breadth-first walk outward from one start node that
 * reports, for every node reached, a neighbour already reached (the node to compose through).
 */
#ifndef QRV_CLIB_GRAPH_WALK_H
#define QRV_CLIB_GRAPH_WALK_H

#include "clib_int_array.h"
#include "small_containers.h"

#include <stdint.h>

typedef struct clib_graph_t {
    int32_t node_count;
    clib_int_array_t *adjacency; /* one list of neighbour indices per node */
} clib_graph_t;

/* A byte per node. */
typedef struct clib_mark_array_t {
    uint8_t *items;
    int32_t count;
    int32_t capacity;
} clib_mark_array_t;

typedef struct clib_graph_walk_t {
    const clib_graph_t *graph;
    clib_mark_array_t visited;
    clib_int_array_t remaining; /* nodes not yet in a component, in walking order */
    clib_int_array_t spare;
    clib_int_array_t component; /* the current component, in visiting order */
    clib_int_array_t rank;      /* per node: 1-based position in the current component, or 0 */
    int_queue_t queue;
} clib_graph_walk_t;

/* Marks of the breadth-first walk. */
#define CLIB_BFS_UNSEEN 0
#define CLIB_BFS_VISITED 1
#define CLIB_BFS_QUEUED 2

typedef struct clib_bfs_t {
    const clib_graph_t *graph;
    clib_mark_array_t marks;
    int_queue_t queue;
    int32_t start;   /* set by the user before clib_bfs_start */
    int32_t current;
    int32_t first_visited_neighbour; /* of the current node, -1 when none */
} clib_bfs_t;

/* Result of clib_graph_next_component and clib_bfs_step when storage ran out. */
#define CLIB_WALK_OUT_OF_MEMORY (-2)

/* Sets up a graph of n nodes without edges. Returns QRV_OK, QRV_OUT_OF_MEMORY (the graph is
 * then empty) or QRV_INVALID_ARGUMENT for n < 0. */
int clib_graph_init(clib_graph_t *graph, int32_t n);
/* Adds the undirected edge a-b (each node lists the other). Returns QRV_OK, QRV_OUT_OF_MEMORY
 * or QRV_INVALID_ARGUMENT for a node outside the graph. */
int clib_graph_add_edge(clib_graph_t *graph, int32_t a, int32_t b);
/* Frees the adjacency lists; the graph becomes empty. */
void clib_graph_free(clib_graph_t *graph);

/* Binds a walk (zero-filled, or used before) to a graph: marks and ranks sized to the node count
 * and cleared, every node remaining in index order. Storage is kept from earlier use; a
 * capacity below the node count is raised to the next multiple of 16 above it. Returns QRV_OK,
 * QRV_OUT_OF_MEMORY, or QRV_INVALID_ARGUMENT when the graph lists a neighbour outside it. */
int clib_graph_walk_init(clib_graph_walk_t *walk, const clib_graph_t *graph);
/* Remaining nodes = 0, 1, ..., node count - 1. Returns QRV_OK or QRV_OUT_OF_MEMORY. */
int clib_graph_walk_reset_order(clib_graph_walk_t *walk);
/* Fills the component of the first remaining node, breadth first with neighbours in list order,
 * and drops its nodes from the remaining list. Returns 1, 0 when no node remains, or
 * CLIB_WALK_OUT_OF_MEMORY. Marks are kept between calls, so the components are disjoint. */
int clib_graph_next_component(clib_graph_walk_t *walk);
/* When the node is not yet visited: marks it, appends it to the component, sets its rank and
 * queues it. Returns QRV_OK or QRV_OUT_OF_MEMORY. */
int clib_walk_visit(clib_graph_walk_t *walk, int32_t node);
void clib_graph_walk_free(clib_graph_walk_t *walk);

/* Binds a breadth-first walk (zero-filled, or used before) to a graph; start = -1. Returns as
 * clib_graph_walk_init does. */
int clib_bfs_init(const clib_graph_t *graph, clib_bfs_t *walk);
/* Clears the marks, marks the start node visited and queues its neighbours (marked queued).
 * Returns QRV_OK, QRV_OUT_OF_MEMORY, or QRV_INVALID_ARGUMENT when start is not a node. */
int clib_bfs_start(clib_bfs_t *walk);
/* Takes the next queued node as the current one, queues its unseen neighbours, notes its first
 * visited neighbour other than the start, and marks it visited. Returns 0 when the current node
 * is a neighbour of the start, 1 when not, -1 when the queue was empty (the walk is over), or
 * CLIB_WALK_OUT_OF_MEMORY. */
int clib_bfs_step(clib_bfs_t *walk);
void clib_bfs_free(clib_bfs_t *walk);

#endif
