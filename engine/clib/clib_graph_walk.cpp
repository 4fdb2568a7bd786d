/*
 * Stores an undirected graph as neighbour lists and walks it breadth first in two ways. The
 * component walk returns one connected component per call, using shared visited marks and a list
 * of remaining nodes that shrinks each time. The other walk starts at a chosen node and advances
 * one node per step, reporting how that node touches the start and the nodes already visited. Both
 * check the graph once at init, keep a pointer to it and reuse their arrays when initialised
 * again, so the graph must stay alive and valid while they run.
 */
#include "clib_graph_walk.h"

#include "qrv_interface.h"

#include <stdlib.h>
#include <string.h>

/* The queue's first size and the head index past which it moves its entries to the front. */
#define WALK_QUEUE_CAPACITY 64
#define WALK_QUEUE_THRESHOLD 16

int clib_graph_init(clib_graph_t *graph, int32_t n)
{
    // Set first, so a graph whose init failed can still be passed to clib_graph_free.
    graph->node_count = 0;
    graph->adjacency = NULL;
    if (n < 0)
        return QRV_INVALID_ARGUMENT;
    if (n == 0)
        return QRV_OK;
    graph->adjacency = (clib_int_array_t *)calloc((size_t)n, sizeof(*graph->adjacency));
    if (graph->adjacency == NULL)
        return QRV_OUT_OF_MEMORY;
    graph->node_count = n;
    return QRV_OK;
}

int clib_graph_add_edge(clib_graph_t *graph, int32_t a, int32_t b)
{
    if (a < 0 || b < 0 || a >= graph->node_count || b >= graph->node_count)
        return QRV_INVALID_ARGUMENT;
    // The push result is not used; a count that did not grow is what reveals a failed allocation.
    int32_t before_a = graph->adjacency[a].count;
    int_array_push(&graph->adjacency[a], b);
    if (graph->adjacency[a].count == before_a)
        return QRV_OUT_OF_MEMORY;
    // Read after the first push: when a equals b, both pushes go to the same list and an earlier
    // count would hide a failure of the second.
    int32_t before_b = graph->adjacency[b].count;
    int_array_push(&graph->adjacency[b], a);
    if (graph->adjacency[b].count == before_b)
        return QRV_OUT_OF_MEMORY;
    return QRV_OK;
}

void clib_graph_free(clib_graph_t *graph)
{
    for (int32_t i = 0; i < graph->node_count; i++)
        clib_int_array_free(&graph->adjacency[i]);
    free(graph->adjacency);
    graph->adjacency = NULL;
    graph->node_count = 0;
}

/* Every neighbour index must name a node, or the walks would read outside their arrays. */
static int graph_is_valid(const clib_graph_t *graph)
{
    if (graph->node_count < 0 || (graph->node_count > 0 && graph->adjacency == NULL))
        return 0;
    for (int32_t i = 0; i < graph->node_count; i++) {
        const clib_int_array_t *list = &graph->adjacency[i];
        if (list->count < 0 || (list->count > 0 && list->items == NULL))
            return 0;
        for (int32_t k = 0; k < list->count; k++) {
            if (list->items[k] < 0 || list->items[k] >= graph->node_count)
                return 0;
        }
    }
    return 1;
}

/* Growth rule of every per-node array of the walks: a capacity below n becomes the next multiple
 * of 16 above n. */
static int marks_reserve(clib_mark_array_t *marks, int32_t n)
{
    if (marks->capacity < n) {
        // n = 15 gives 16, while n = 16 gives 32. Added bytes are not cleared here; the walks set
        // the marks before reading them.
        int32_t capacity = 16 * (n / 16 + 1);
        uint8_t *items = (uint8_t *)realloc(marks->items, (size_t)capacity);
        if (items == NULL)
            return 0;
        marks->items = items;
        marks->capacity = capacity;
    }
    return 1;
}

static int ints_reserve(clib_int_array_t *array, int32_t n)
{
    clib_int_array_reserve(n, 16, array);
    // The reserve call's outcome is judged by the array itself; for n = 0 a null array is fine.
    return array->capacity >= n && (n == 0 || array->items != NULL);
}

static int queue_ready(int_queue_t *queue)
{
    if (queue->items == NULL)
        return int_queue_init(queue, WALK_QUEUE_CAPACITY, WALK_QUEUE_THRESHOLD);
    // A queue left from an earlier walk is only rewound to its empty state, keeping its memory.
    queue->head = 0;
    queue->tail = -1;
    return 1;
}

int clib_graph_walk_init(clib_graph_walk_t *walk, const clib_graph_t *graph)
{
    if (!graph_is_valid(graph))
        return QRV_INVALID_ARGUMENT;
    int32_t n = graph->node_count;
    // Must be set before the order is reset below, which takes the node count from it. The walk
    // must be zero-filled before its first init, since the reserve helpers read its old capacities
    // and pointers.
    walk->graph = graph;
    if (!marks_reserve(&walk->visited, n) || !ints_reserve(&walk->rank, n) ||
        !queue_ready(&walk->queue))
        return QRV_OUT_OF_MEMORY;
    walk->visited.count = n;
    walk->rank.count = n;
    // With no nodes the arrays may be null, which memset must not be given.
    if (n > 0) {
        memset(walk->visited.items, 0, (size_t)n);
        memset(walk->rank.items, 0, (size_t)n * sizeof(int32_t));
    }
    walk->component.count = 0;
    /* Ready to walk at once: a caller that forgets the order call still sees every node. */
    return clib_graph_walk_reset_order(walk);
}

int clib_graph_walk_reset_order(clib_graph_walk_t *walk)
{
    int32_t n = walk->graph->node_count;
    if (!ints_reserve(&walk->remaining, n))
        return QRV_OUT_OF_MEMORY;
    // Lists the nodes in ascending order, so components start at their lowest unvisited node. The
    // visited marks are kept: nodes already walked do not come back.
    for (int32_t i = 0; i < n; i++)
        walk->remaining.items[i] = i;
    walk->remaining.count = n;
    return QRV_OK;
}

int clib_walk_visit(clib_graph_walk_t *walk, int32_t node)
{
    // Marking happens on queuing, not on taking, so a node reached over several edges enters the
    // queue and the component once.
    if (walk->visited.items[node])
        return QRV_OK;
    clib_int_array_t *component = &walk->component;
    if (component->count == component->capacity && !ints_reserve(component, component->count + 1))
        return QRV_OUT_OF_MEMORY;
    walk->visited.items[node] = 1;
    component->items[component->count++] = node;
    // Rank is the 1-based position in the component: the first node gets 1, and 0 means the node
    // is not in the current component.
    walk->rank.items[node] = component->count;
    if (!int_queue_put(&walk->queue, node))
        return QRV_OUT_OF_MEMORY;
    return QRV_OK;
}

// Returns 1 with the next component in `component`, 0 when no nodes remain, or
// CLIB_WALK_OUT_OF_MEMORY. With nodes 0 to 3 and the single edge 0-2, successive calls give {0,
// 2}, {1}, {3} and then 0.
int clib_graph_next_component(clib_graph_walk_t *walk)
{
    int32_t n = walk->graph->node_count;
    /* Only a fresh order can hold visited nodes; they start no component (an empty one would
     * look like a real result to the caller). */
    int32_t first = 0;
    while (first < walk->remaining.count && walk->visited.items[walk->remaining.items[first]])
        first++;
    if (first == walk->remaining.count) {
        walk->remaining.count = 0;
        return 0;
    }
    walk->component.count = 0;
    // Clears the ranks of the previous component; the visited marks stay, as they separate the
    // components.
    memset(walk->rank.items, 0, (size_t)n * sizeof(int32_t));
    walk->queue.head = 0;
    walk->queue.tail = -1;

    if (clib_walk_visit(walk, walk->remaining.items[first]) != QRV_OK)
        return CLIB_WALK_OUT_OF_MEMORY;
    // The component is complete when the queue runs dry, since each node taken has offered its
    // unvisited neighbours.
    while (!int_queue_is_empty(&walk->queue)) {
        const clib_int_array_t *neighbours = &walk->graph->adjacency[int_queue_take(&walk->queue)];
        for (int32_t k = 0; k < neighbours->count; k++) {
            if (clib_walk_visit(walk, neighbours->items[k]) != QRV_OK)
                return CLIB_WALK_OUT_OF_MEMORY;
        }
    }

    clib_int_array_t *spare = &walk->spare;
    if (!ints_reserve(spare, walk->remaining.count))
        return CLIB_WALK_OUT_OF_MEMORY;
    spare->count = 0;
    // Copies the unvisited nodes in their old order, so the next component starts at the first of
    // them.
    for (int32_t i = 0; i < walk->remaining.count; i++) {
        int32_t node = walk->remaining.items[i];
        if (!walk->visited.items[node])
            spare->items[spare->count++] = node;
    }
    // The two arrays trade places, so both buffers are reused by later calls and each keeps one
    // owner for clib_graph_walk_free.
    clib_int_array_t swap = walk->remaining;
    walk->remaining = *spare;
    *spare = swap;
    return 1;
}

void clib_graph_walk_free(clib_graph_walk_t *walk)
{
    free(walk->visited.items);
    clib_int_array_free(&walk->remaining);
    clib_int_array_free(&walk->spare);
    clib_int_array_free(&walk->component);
    clib_int_array_free(&walk->rank);
    int_queue_free(&walk->queue);
    // Zeroing drops the freed pointers and capacities, so the record can be initialised again.
    memset(walk, 0, sizeof(*walk));
}

int clib_bfs_init(const clib_graph_t *graph, clib_bfs_t *walk)
{
    if (!graph_is_valid(graph))
        return QRV_INVALID_ARGUMENT;
    walk->graph = graph;
    // An invalid start, so clib_bfs_start refuses to run until the caller has set one. The marks
    // are left uncleared here because that call clears them.
    walk->start = -1;
    walk->current = -1;
    walk->first_visited_neighbour = -1;
    if (!marks_reserve(&walk->marks, graph->node_count) || !queue_ready(&walk->queue))
        return QRV_OUT_OF_MEMORY;
    walk->marks.count = graph->node_count;
    return QRV_OK;
}

int clib_bfs_start(clib_bfs_t *walk)
{
    int32_t n = walk->graph->node_count;
    if (walk->start < 0 || walk->start >= n)
        return QRV_INVALID_ARGUMENT;
    // Everything from an earlier run is reset, so another start can be walked without a new init.
    memset(walk->marks.items, CLIB_BFS_UNSEEN, (size_t)n);
    walk->queue.head = 0;
    walk->queue.tail = -1;
    walk->current = -1;
    walk->first_visited_neighbour = -1;
    // The start counts as visited from the outset and is not queued, so no step returns it as
    // current.
    walk->marks.items[walk->start] = CLIB_BFS_VISITED;
    const clib_int_array_t *neighbours = &walk->graph->adjacency[walk->start];
    for (int32_t k = 0; k < neighbours->count; k++) {
        int32_t node = neighbours->items[k];
        /* A node listed twice (or the start listed as its own neighbour) is queued once. */
        if (walk->marks.items[node] != CLIB_BFS_UNSEEN)
            continue;
        walk->marks.items[node] = CLIB_BFS_QUEUED;
        if (!int_queue_put(&walk->queue, node))
            return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

// Takes one node and returns 0 when it is adjacent to the start, 1 when it is not, -1 when the
// queue is empty, or CLIB_WALK_OUT_OF_MEMORY. On the path 0-1-2 from start 0, the first step takes
// 1 and returns 0; the second takes 2, returns 1 and sets first_visited_neighbour to 1; the third
// returns -1.
int clib_bfs_step(clib_bfs_t *walk)
{
    if (int_queue_is_empty(&walk->queue))
        return -1;
    int32_t current = int_queue_take(&walk->queue);
    walk->current = current;
    walk->first_visited_neighbour = -1;
    int adjacent_to_start = 0;
    const clib_int_array_t *neighbours = &walk->graph->adjacency[current];
    for (int32_t k = 0; k < neighbours->count; k++) {
        int32_t node = neighbours->items[k];
        uint8_t mark = walk->marks.items[node];
        // Tested before the marks, because the start is marked visited and would otherwise be
        // recorded as the first visited neighbour.
        if (node == walk->start) {
            adjacent_to_start = 1;
        } else if (mark == CLIB_BFS_UNSEEN) {
            walk->marks.items[node] = CLIB_BFS_QUEUED;
            if (!int_queue_put(&walk->queue, node))
                return CLIB_WALK_OUT_OF_MEMORY;
        } else if (mark == CLIB_BFS_VISITED && walk->first_visited_neighbour == -1) {
            // The first in list order, which need not be the node that queued this one.
            walk->first_visited_neighbour = node;
        }
    }
    // Marked after the scan, so a node listed as its own neighbour is not taken for a visited one.
    walk->marks.items[current] = CLIB_BFS_VISITED;
    return adjacent_to_start ? 0 : 1;
}

void clib_bfs_free(clib_bfs_t *walk)
{
    free(walk->marks.items);
    int_queue_free(&walk->queue);
    memset(walk, 0, sizeof(*walk));
}
