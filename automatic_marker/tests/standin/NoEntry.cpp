// A loadable library that lacks the engine's export, for the binding tests.
extern "C" __attribute__((visibility("default"))) int qrv_no_entry_marker(void)
{
    return 1;
}
