/*
 * The benchmark engine's second export: switches the work clock on or off (see run_clock.h).
 */
#include "qrv_interface.h"
#include "run_clock.h"

extern "C" QRV_EXPORT void qrv_use_work_clock(int on)
{
    run_clock_use_work(on);
}
