/*
 * Adapts finder, receiver and sender objects to a flat table of functions over opaque handles. A
 * create entry allocates an object and returns its address as the handle, the other entries cast
 * the handle back and forward the call, and the matching destroy entry deletes the object. Work
 * that may throw runs through one wrapper, which logs and returns a fallback, so a failed create
 * yields null. The shared state is an atomic initialization count, which the create entries do not
 * consult.
 */
#include "runtime_table.h"

#include <atomic>
#include <exception>

#include "finder.h"
#include "log.h"
#include "receiver.h"
#include "sender.h"

namespace quelbar::ndi_rt
{

namespace
{

std::atomic<int> s_initialized{0};

// Nothing may unwind into a plug-in host: every entry catches and logs.
template <typename F, typename R>
R guarded(const char* what, R fallback, F&& body)
{
    try
    {
        return body();
    }
    catch (const std::exception& error)
    {
        QLBR_LOG_ERROR("%s failed: %s", what, error.what());
    }
    catch (...)
    {
        QLBR_LOG_ERROR("%s failed", what);
    }
    // Reached only after a catch, so a failed body shows up at the caller as this value: a null
    // handle, false, or the error frame type.
    return fallback;
}

finder_t* finder_from_handle(ndi_rt_find_t handle)
{
    return reinterpret_cast<finder_t*>(handle);
}

// Plain C++ and POSIX sockets: nothing needs more than the baseline instruction set
// of x86-64 or arm64 (or any other target this compiles for).
bool is_supported_cpu()
{
    return true;
}

bool initialize()
{
    s_initialized.fetch_add(1);
    return true;
}

void destroy()
{
    // Counted so several plug-in instances in one host can each initialize and
    // destroy; objects still alive keep working, they own what they use.
    int current = s_initialized.load();
    // Counts down only from a positive value, so a surplus destroy() leaves 0 instead of -1. A
    // failed exchange reloads current, and the test runs again: if two calls race at 1, one stores
    // 0 and the other then reads 0 and stops.
    while (current > 0 && !s_initialized.compare_exchange_weak(current, current - 1))
    {}
}

ndi_rt_find_t find_create(const ndi_rt_find_create_t* settings)
{
    return guarded("find_create_v2", ndi_rt_find_t{nullptr},
                   [&] { return reinterpret_cast<ndi_rt_find_t>(new finder_t(settings)); });
}

void find_destroy(ndi_rt_find_t handle)
{
    // Deleting null does nothing, so a null handle needs no test here or in the other destroy
    // entries.
    delete finder_from_handle(handle);
}

bool find_wait(ndi_rt_find_t handle, uint32_t timeout_ms)
{
    if (handle == nullptr)
        return false;
    return guarded("find_wait_for_sources", false,
                   [&] { return finder_from_handle(handle)->wait_for_sources(timeout_ms); });
}

const ndi_rt_source_t* find_current(ndi_rt_find_t handle, uint32_t* count)
{
    // Zeroed before the handle test, so a null result for a null handle comes with a count of 0.
    if (count != nullptr)
        *count = 0;
    if (handle == nullptr)
        return nullptr;
    return guarded("find_get_current_sources", static_cast<const ndi_rt_source_t*>(nullptr),
                   [&] { return finder_from_handle(handle)->current_sources(count); });
}

ndi_rt_recv_t recv_create(const ndi_rt_recv_create_v3_t* settings)
{
    if (settings == nullptr)
        return nullptr;
    const ndi_rt_source_t& source = settings->source_to_connect_to;
    // An empty string counts as absent. Either field alone is enough: a name of "" with a URL
    // passes, two empty fields do not.
    const bool has_name = source.p_ndi_name != nullptr && *source.p_ndi_name != 0;
    const bool has_url = source.p_url_address != nullptr && *source.p_url_address != 0;
    if (!has_name && !has_url)
    {
        QLBR_LOG_ERROR("recv_create_v3: the source has neither a name nor a URL");
        return nullptr;
    }
    return guarded("recv_create_v3", ndi_rt_recv_t{nullptr},
                   [&] { return reinterpret_cast<ndi_rt_recv_t>(new receiver_t(*settings)); });
}

void recv_destroy(ndi_rt_recv_t handle)
{
    delete receiver_from_handle(handle);
}

// The video pointer is ignored: a captured frame can only land in audio or metadata.
ndi_rt_frame_type_e recv_capture(ndi_rt_recv_t handle, ndi_rt_video_frame_v2_t*, ndi_rt_audio_frame_v3_t* audio,
                                 ndi_rt_metadata_frame_t* metadata, uint32_t timeout_ms)
{
    if (handle == nullptr)
        return ndi_rt_frame_type_error;
    return guarded("recv_capture_v3", ndi_rt_frame_type_error,
                   [&] { return receiver_from_handle(handle)->capture(audio, metadata, timeout_ms); });
}

void recv_free_audio(ndi_rt_recv_t, const ndi_rt_audio_frame_v3_t* audio)
{
    // Static call, so freeing a frame does not touch the receiver handle.
    receiver_t::free_audio(audio);
}

void recv_free_metadata(ndi_rt_recv_t, const ndi_rt_metadata_frame_t* metadata)
{
    receiver_t::free_metadata(metadata);
}

ndi_rt_send_t send_create(const ndi_rt_send_create_t* settings)
{
    return guarded("send_create", ndi_rt_send_t{nullptr}, [&]() -> ndi_rt_send_t {
        ndi_rt_send_create_t defaults{};
        // The unique_ptr deletes the sender if start() returns false or throws. Ownership passes
        // to the handle only through release(), after a successful start.
        auto sender = std::make_unique<sender_t>(settings != nullptr ? *settings : defaults);
        if (!sender->start())
            return nullptr;
        return reinterpret_cast<ndi_rt_send_t>(sender.release());
    });
}

void send_destroy(ndi_rt_send_t handle)
{
    delete sender_from_handle(handle);
}

const ndi_rt_source_t* send_source_name(ndi_rt_send_t handle)
{
    return handle != nullptr ? sender_from_handle(handle)->source() : nullptr;
}

void send_audio(ndi_rt_send_t handle, const ndi_rt_audio_frame_v3_t* frame)
{
    if (handle == nullptr || frame == nullptr)
        return;
    // guarded() has to return a value, so the lambda yields a dummy 0 that is dropped. The caller
    // learns of an exception only from the log.
    guarded("send_send_audio_v3", 0, [&] {
        sender_from_handle(handle)->send_audio(*frame);
        return 0;
    });
}

void send_metadata(ndi_rt_send_t handle, const ndi_rt_metadata_frame_t* frame)
{
    if (handle == nullptr || frame == nullptr)
        return;
    guarded("send_send_metadata", 0, [&] {
        sender_from_handle(handle)->send_metadata(*frame);
        return 0;
    });
}

// Initialized by position, so the order must follow the declaration of ndi_rt_table_t. Swapping
// two entries of the same signature, such as is_supported_cpu and initialize, would still compile.
const ndi_rt_table_t s_table = {
    NDI_RT_TABLE_MAGIC,
    static_cast<uint32_t>(sizeof(ndi_rt_table_t)),
    NDI_RT_TABLE_VERSION,
    is_supported_cpu,
    initialize,
    destroy,
    find_create,
    find_destroy,
    find_wait,
    find_current,
    recv_create,
    recv_destroy,
    recv_capture,
    recv_free_audio,
    recv_free_metadata,
    send_create,
    send_destroy,
    send_source_name,
    send_audio,
    send_metadata,
};

} // namespace

const ndi_rt_table_t* runtime_table()
{
    return &s_table;
}

// Reverses the cast made in send_create, with no check: the handle must come from there and not be
// destroyed yet. Null stays null.
sender_t* sender_from_handle(ndi_rt_send_t handle)
{
    return reinterpret_cast<sender_t*>(handle);
}
receiver_t* receiver_from_handle(ndi_rt_recv_t handle)
{
    return reinterpret_cast<receiver_t*>(handle);
}

int initialize_count()
{
    return s_initialized.load();
}

} // namespace quelbar::ndi_rt
