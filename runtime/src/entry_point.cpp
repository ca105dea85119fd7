// The library's only exported symbol: the plug-ins' loader resolves it with dlsym
// and from then on talks to the runtime through the table it returns.
#include "runtime_table.h"

extern "C" __attribute__((visibility("default"))) const ndi_rt_table_t* NDIlib_v5_load(void)
{
    return quelbar::ndi_rt::runtime_table();
}
