// Loads the engine the way the auto-marker program binds it (dlopen, qrv_get_interface),
// reports its interface version and thread counts, initialises and de-initialises it.
#include <dlfcn.h>
#include <stdio.h>

#include "qrv_interface.h"

// The exit status carries the outcome: 2 for a wrong argument count, 1 when loading, symbol
// lookup, the version check, initialising or de-initialising fails, and 0 once the engine has been
// started and stopped with QRV_OK. The version is compared before init_engine is called, so an
// engine with another interface version is not started.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <path of LumTivora.so>\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves undefined functions at load time, so a missing dependency is reported here
    // and not at a first call.
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load the engine: %s\n", dlerror());
        return 1;
    }
    auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
    if (get_interface == NULL) {
        fprintf(stderr, "the engine has no qrv_get_interface\n");
        dlclose(library);
        return 1;
    }
    const qrv_interface_t *qrv = get_interface();
    int32_t version = 0;
    // Starts as failure, so both refusing branches below reach dlclose and return 1.
    int rc = 1;
    if (qrv->get_interface_version(&version) != QRV_OK || version != QRV_INTERFACE_VERSION) {
        fprintf(stderr, "engine interface version %d, expected %d\n", version,
                QRV_INTERFACE_VERSION);
    } else if (qrv->init_engine() != QRV_OK) {
        fprintf(stderr, "the engine refused to initialise\n");
    } else {
        int32_t limit = 0, threads = 0;
        qrv->get_thread_limit(&limit);
        qrv->get_max_thread_count(&threads);
        printf("engine %s: interface version %d, %d threads (limit %d)\n", argv[1], version,
               threads, limit);
        rc = qrv->deinit_engine() == QRV_OK ? 0 : 1;
        printf("engine initialised and de-initialised\n");
    }
    dlclose(library);
    return rc;
}
