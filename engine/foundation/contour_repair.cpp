/*
 * Stand-in for the contour fixer until the repair module replaces this file: it reports every
 * contour as needing no repair, so the vertex filters keep their own result.
 */
#include "contour_repair.h"

#include <stddef.h>

int contour_repair_self_crossings(contour_fixer_t *fixer, const contour_fixer_options_t *options,
                                  const polygon_t *contour, polygon_t **result)
{
    (void)fixer;
    (void)options;
    (void)contour;
    *result = NULL;
    return 0;
}
