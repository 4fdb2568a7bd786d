#include "small_containers.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

int int_queue_init(int_queue_t *queue, int32_t capacity, int32_t threshold)
{
    memset(queue, 0, sizeof(*queue));
    queue->head = 0;
    queue->tail = -1;
    queue->threshold = threshold;
    if (capacity < 1)
        capacity = 1;
    queue->items = (int32_t *)malloc((size_t)capacity * sizeof(int32_t));
    if (queue->items == NULL)
        return 0;
    queue->capacity = capacity;
    return 1;
}

void int_queue_free(int_queue_t *queue)
{
    free(queue->items);
    memset(queue, 0, sizeof(*queue));
    queue->tail = -1;
}

/*
 * Growth rule: the capacity doubles when the advanced tail reaches it (a queue created
 * without storage starts at 16). Before that, an empty queue restarts at index 0 and a
 * queue whose head has passed the threshold moves its live entries to the front, so a
 * queue that is drained as fast as it is filled never grows.
 */
int int_queue_push(int_queue_t *queue)
{
    if (queue->head > queue->tail) {
        queue->head = 0;
        queue->tail = -1;
    } else if (queue->head > queue->threshold) {
        int32_t live = queue->tail - queue->head + 1;
        memmove(queue->items, queue->items + queue->head, (size_t)live * sizeof(int32_t));
        queue->head = 0;
        queue->tail = live - 1;
    }
    int32_t tail = queue->tail + 1;
    if (tail >= queue->capacity) {
        int32_t capacity = queue->capacity > 0 ? queue->capacity * 2 : 16;
        int32_t *items = (int32_t *)realloc(queue->items, (size_t)capacity * sizeof(int32_t));
        if (items == NULL)
            return 0;
        queue->items = items;
        queue->capacity = capacity;
    }
    queue->tail = tail;
    return 1;
}

int int_queue_put(int_queue_t *queue, int32_t value)
{
    if (!int_queue_push(queue))
        return 0;
    queue->items[queue->tail] = value;
    return 1;
}

int32_t int_queue_take(int_queue_t *queue)
{
    assert(!int_queue_is_empty(queue));
    return queue->items[queue->head++];
}

int int_compare_asc(const void *a, const void *b)
{
    int32_t x = *(const int32_t *)a;
    int32_t y = *(const int32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int ptr_array_reserve16(int32_t n, ptr_array_t *array)
{
    assert(n >= 0);
    int32_t capacity = (n / 16 + 1) * 16;
    void **items = (void **)realloc(array->items, (size_t)capacity * sizeof(void *));
    if (items == NULL)
        return 0;
    array->items = items;
    array->capacity = capacity;
    return 1;
}

void ptr_array_free(ptr_array_t *array)
{
    free(array->items);
    memset(array, 0, sizeof(*array));
}
