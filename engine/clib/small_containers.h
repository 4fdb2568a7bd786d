/*
 * Small shared containers used across the engine: the int queue of the graph walks and of the
 * simplifier's pull-back pass, the ascending int comparison and the 16-step pointer array.
 */
#ifndef QRV_SMALL_CONTAINERS_H
#define QRV_SMALL_CONTAINERS_H

#include <stdint.h>

/* Live entries are items[head .. tail] (tail inclusive); the queue is empty when head > tail. */
typedef struct int_queue_t {
    int32_t *items;
    int32_t capacity;
    int32_t head;
    int32_t tail;
    int32_t threshold; /* head index past which the live entries are moved to the front */
} int_queue_t;

/* A pointer array {items, count, capacity}. */
typedef struct ptr_array_t {
    void **items;
    int32_t count;
    int32_t capacity;
} ptr_array_t;

/* Sets up an empty queue with room for `capacity` entries; returns 0 when the storage
 * could not be allocated (the queue is then left empty with capacity 0). */
int int_queue_init(int_queue_t *queue, int32_t capacity, int32_t threshold);
void int_queue_free(int_queue_t *queue);
/* Makes room for one more entry at the tail; the caller then writes items[tail]. Returns 0
 * when the storage could not grow (the queue is unchanged). */
int int_queue_push(int_queue_t *queue);
/* Pushes one value (int_queue_push followed by the write). Returns 0 on allocation failure. */
int int_queue_put(int_queue_t *queue, int32_t value);
static inline int int_queue_is_empty(const int_queue_t *queue)
{
    return queue->head > queue->tail;
}
/* Takes the head entry; the queue must not be empty. */
int32_t int_queue_take(int_queue_t *queue);

/* qsort comparison of two int32 values, ascending. */
int int_compare_asc(const void *a, const void *b);

/* Sets the capacity to (n / 16 + 1) x 16 entries; the count is unchanged. Returns 0 when
 * the allocation failed (the array keeps its old storage). */
int ptr_array_reserve16(int32_t n, ptr_array_t *array);
void ptr_array_free(ptr_array_t *array);

#endif
