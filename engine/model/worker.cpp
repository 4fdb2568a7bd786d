#include "worker.h"

#include <string.h>

int worker_create(worker_t *worker, struct model_t *model)
{
    memset(worker, 0, sizeof(*worker));
    vertex_filter_init(&worker->filter);
    worker->pocket_finder = pocket_finder_create();
    if (worker->pocket_finder == NULL ||
        !vertex_filter_reserve16(WORKER_FILTER_POINTS, &worker->filter)) {
        worker_free(worker);
        return 0;
    }
    worker->model = model;
    return 1;
}

void worker_free(worker_t *worker)
{
    vertex_filter_free(&worker->filter);
    pocket_finder_free(worker->pocket_finder);
    memset(worker, 0, sizeof(*worker));
}
