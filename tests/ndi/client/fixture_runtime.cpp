// Small libraries that stand where the runtime should be, each failing the start-up in
// one way, so the loader's statuses can be seen. They count the calls made on them.
#include "quelbar/ndi_runtime_api.h"

extern "C"
{
    __attribute__((visibility("default"))) int fixture_destroy_calls = 0;
    __attribute__((visibility("default"))) int fixture_find_destroy_calls = 0;
}

namespace
{
bool supported()
{
    return QUELBAR_FIXTURE_CPU_SUPPORTED;
}
bool initialize()
{
    return QUELBAR_FIXTURE_INITIALIZES;
}
void destroy()
{
    ++fixture_destroy_calls;
}
ndi_rt_find_t find_create(const ndi_rt_find_create_t*)
{
    return nullptr;
}
void find_destroy(ndi_rt_find_t)
{
    ++fixture_find_destroy_calls;
}

ndi_rt_table_t make_table()
{
    ndi_rt_table_t table{};
    table.magic = QUELBAR_FIXTURE_FOREIGN ? 0x12345678u : NDI_RT_TABLE_MAGIC;
    table.table_size = sizeof(ndi_rt_table_t);
    table.version = NDI_RT_TABLE_VERSION;
    table.is_supported_CPU = supported;
    table.initialize = initialize;
    table.destroy = destroy;
    table.find_create_v2 = find_create;
    table.find_destroy = find_destroy;
    return table;
}
const ndi_rt_table_t s_table = make_table();
} // namespace

#if QUELBAR_FIXTURE_HAS_ENTRY
extern "C" __attribute__((visibility("default"))) const ndi_rt_table_t* NDIlib_v5_load()
{
    return &s_table;
}
#endif
