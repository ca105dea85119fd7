// The function table handed to the plug-ins, and (for our own tests and
// benchmarks, which link the runtime's objects directly) the objects behind the
// opaque handles.
#pragma once

#include "quelbar/ndi_runtime_api.h"

namespace quelbar::ndi_rt
{

class sender_t;
class receiver_t;
class finder_t;

const ndi_rt_table_t* runtime_table();

sender_t* sender_from_handle(ndi_rt_send_t handle);
receiver_t* receiver_from_handle(ndi_rt_recv_t handle);

// How many initialize() calls are not yet matched by destroy().
int initialize_count();

} // namespace quelbar::ndi_rt
