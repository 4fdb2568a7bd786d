/*
 * The engine's utility containers: growable text and buffer, text list, integer and record
 * arrays, and the integer sort.
 */
#ifndef CLIB_CONTAINERS_H
#define CLIB_CONTAINERS_H

#include "clib_int_array.h"
#include "clib_string.h"
#include "clib_string_list.h"

#endif
