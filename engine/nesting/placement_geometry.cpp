#include "placement_geometry.h"

#include <stdlib.h>

#include "geometry_arrays.h"

void placement_geometry_list_free(placement_geometry_block_t *block)
{
    for (int32_t i = 0; i < block->count; i++) {
        placement_geometry_t *record = &block->records[i];
        point_array_free(&record->first_matching);
        point_array_free(&record->second_matching);
        point_array_free(&record->probes);
    }
    free(block->records);
    block->records = NULL;
    block->count = 0;
    block->capacity = 0;
}
