/*
 * The benchmark engine's extra exports: the work clock's switch (see run_clock.h), and the
 * compaction's section settings, which the shipped engine has no operation to set, so that a
 * benchmark can compact a sectioned job's layout section by section.
 */
#include "compaction.h"
#include "engine_context.h"
#include "qrv_interface.h"
#include "run_clock.h"

extern "C" QRV_EXPORT void qrv_use_work_clock(int on)
{
    run_clock_use_work(on);
}

/* 0 when the engine is not initialised. */
extern "C" QRV_EXPORT int qrv_set_compaction_sections(int on, int gap, int per_group)
{
    compaction_t *compaction = engine_library.compaction;
    if (compaction == NULL || compaction->section_block == NULL)
        return 0;
    compaction->section_block->sections = on;
    compaction->section_block->gap = gap;
    compaction->section_block->per_group = per_group;
    return 1;
}
