/*
 * The shared library's only export and its load and unload hooks.
 */
#include "engine_context.h"
#include "qrv_interface.h"

__attribute__((constructor)) static void engine_on_load(void)
{
    engine_library_attach();
}

__attribute__((destructor)) static void engine_on_unload(void)
{
    engine_library_detach();
}

extern "C" QRV_EXPORT const qrv_interface_t *qrv_get_interface(void)
{
    return engine_interface_table();
}
