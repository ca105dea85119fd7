#include "ndi/kv_ndi_manager.h"

#include "ndi/ndi_metadata.h"
#include "shared/background_worker.h"
#include "shared/logger.h"
#include "shared/thread_helpers.h"

#include <chrono>

namespace
{
constexpr int k_probe_attempts = 5;
} // namespace

// The settings carry the source's string pointers, not copies of the text, so the strings must
// outlive the call that uses them.
ndi_rt_recv_create_v3_t kv_ndi_receiver_settings(const ndi_rt_source_t& source)
{
    return {source, NDI_RT_COLOR_FORMAT_FASTEST, NDI_RT_BANDWIDTH_AUDIO_ONLY, true, "Halvorsonic NDI Receiver"};
}

kv_ndi_manager_t::kv_ndi_manager_t(const std::string& folder)
{
    m_init_status = init(folder);
    m_initialized = m_init_status == kv_ndi_status_ready;
    // A missing finder is reported to the user, not logged.
    if (m_init_status != kv_ndi_status_ready && m_init_status != kv_ndi_status_no_finder)
        lgr_err(lgr_area_ndi, "kv_ndi_manager_t::init error: %s", kv_ndi_status_message(m_init_status));
}

// Each stage needs the one before it, and the first failure ends the sequence with its own status.
// A missing finder is the one failure that leaves the runtime initialised and in need of
// destroy().
kv_ndi_status_e kv_ndi_manager_t::init(const std::string& folder)
{
    std::string path;
    if (!kv_ndi_library_path(folder, path))
        return kv_ndi_status_no_executable_path;
    if (const kv_ndi_status_e status = kv_ndi_open_runtime(path, m_runtime); status != kv_ndi_status_ready)
        return status;
    if (!m_runtime.table->is_supported_CPU())
        return kv_ndi_status_cpu_not_supported;
    if (!m_runtime.table->initialize())
        return kv_ndi_status_cannot_initialize;
    const ndi_rt_find_create_t finder_settings{true, nullptr, nullptr};
    m_finder = m_runtime.table->find_create_v2(&finder_settings);
    return m_finder != nullptr ? kv_ndi_status_ready : kv_ndi_status_no_finder;
}

kv_ndi_manager_t::~kv_ndi_manager_t()
{
    // The loop uses both the finder and the function table, so it must have ended before either
    // goes away. The finder is then destroyed ahead of the runtime that made it, and the library
    // is closed last.
    stop_discovery();
    if (m_runtime.table != nullptr)
    {
        if (m_finder != nullptr)
            m_runtime.table->find_destroy(m_finder);
        // initialize() succeeded exactly when we got past the CPU check and it said so.
        if (m_init_status == kv_ndi_status_ready || m_init_status == kv_ndi_status_no_finder)
            m_runtime.table->destroy();
    }
    kv_ndi_close_runtime(m_runtime);
    m_initialized = false;
}

void kv_ndi_manager_t::start_discovery()
{
    // Assigning to a std::thread that is still joinable would terminate the program, so a repeated
    // call does nothing.
    if (m_initialized && !m_thread.joinable())
        m_thread = std::thread([this] { ndi_loop(); });
}

void kv_ndi_manager_t::stop_discovery()
{
    // The flag is not cleared again, so discovery cannot be resumed after this. A second call
    // finds nothing to join, which lets a subclass destructor and the base destructor both call
    // it. The join may have to wait for a runtime call to reach its timeout.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void kv_ndi_manager_t::ndi_sources_changed(const kv_ndi_source_map_t&) {}
void kv_ndi_manager_t::ndi_receiver_name_changed(const std::string&, const std::string&, const unsigned&,
                                                 const unsigned&)
{}

kv_ndi_source_map_t kv_ndi_manager_t::sources() const
{
    std::lock_guard lock(m_sources_mutex);
    return m_sources;
}

bool kv_ndi_manager_t::update_source_format(const std::string& name, uint32_t channels, uint32_t sample_rate,
                                            uint32_t buffer_size, uint32_t& old_channels)
{
    // One lock covers the lookup and the writes, so a discovery pass cannot replace the map
    // between them.
    std::lock_guard lock(m_sources_mutex);
    const auto it = m_sources.find(name);
    if (it == m_sources.end())
        return false;
    old_channels = it->second.channels;
    it->second.channels = channels;
    it->second.sample_rate = sample_rate;
    it->second.buffer_size = buffer_size;
    return true;
}

void kv_ndi_manager_t::ndi_loop()
{
    shared::set_thread_name("ndi_manager_loop");
    while (!m_stop)
    {
        // The one-second timeout bounds how long a stop request goes unnoticed while the network
        // is quiet.
        if (!m_initialized)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        else if (m_runtime.table->find_wait_for_sources(m_finder, 1000))
            discovery_pass();
    }
}

void kv_ndi_manager_t::discovery_pass()
{
    uint32_t count = 0;
    const ndi_rt_source_t* current = m_runtime.table->find_get_current_sources(m_finder, &count);
    // Copy the runtime's list first: its pointers last only until its next query.
    std::vector<kv_ndi_source_descriptor_t> listed;
    for (uint32_t i = 0; current != nullptr && i < count; ++i)
        listed.push_back({current[i].p_ndi_name != nullptr ? current[i].p_ndi_name : "",
                          current[i].p_url_address != nullptr ? current[i].p_url_address : ""});

    kv_ndi_source_map_t fresh;
    for (const auto& descriptor : listed)
    {
        if (m_stop)
            return;
        kv_ndi_source_t entry;
        const bool probed = probe(descriptor.runtime_descriptor(), entry);
        entry.source = descriptor;
        entry.name = descriptor.ndi_name;
        if (probed)
        {
            bool known = false;
            kv_ndi_source_t stored;
            {
                std::lock_guard lock(m_sources_mutex);
                if (const auto it = m_sources.find(entry.name); it != m_sources.end())
                {
                    known = true;
                    stored = it->second;
                }
            }
            auto* events = format_events();
            if (known && events != nullptr)
            {
                if (stored.channels != entry.channels)
                    events->ndi_receiver_channels_changed(entry.name, stored.channels, entry.channels);
                if (stored.sample_rate != entry.sample_rate)
                    events->ndi_receiver_sample_rate_changed(entry.name, stored.sample_rate, entry.sample_rate);
                if (stored.buffer_size != entry.buffer_size)
                    events->ndi_receiver_buffer_size_changed(entry.name, stored.buffer_size, entry.buffer_size);
            }
        }
        fresh.emplace(entry.name, std::move(entry)); // a name listed twice keeps its first entry
    }
    {
        std::lock_guard lock(m_sources_mutex);
        m_sources = fresh;
    }
    if (!m_stop)
        ndi_sources_changed(fresh);
}

bool kv_ndi_manager_t::probe(const ndi_rt_source_t& source, kv_ndi_source_t& entry)
{
    const auto& rt = m_runtime.table;
    const auto settings = kv_ndi_receiver_settings(source);
    for (int attempt = 0; attempt < k_probe_attempts && !m_stop; ++attempt)
    {
        ndi_rt_recv_t receiver = rt->recv_create_v3(&settings);
        if (receiver == nullptr)
            continue;
        ndi_rt_frame_type_e type = ndi_rt_frame_type_none;
        do
        {
            ndi_rt_audio_frame_v3_t frame{};
            type = rt->recv_capture_v3(receiver, nullptr, &frame, nullptr, 1000);
            if (type == ndi_rt_frame_type_audio)
            {
                entry.channels = static_cast<uint32_t>(std::max(frame.no_channels, 0));
                entry.sample_rate = static_cast<uint32_t>(std::max(frame.sample_rate, 0));
                entry.buffer_size = static_cast<uint32_t>(std::max(frame.no_samples, 0));
                rt->recv_free_audio_v3(receiver, &frame);
            }
        } while (type != ndi_rt_frame_type_none && type != ndi_rt_frame_type_audio && type != ndi_rt_frame_type_error &&
                 !m_stop);
        rt->recv_destroy(receiver);
        if (type == ndi_rt_frame_type_audio)
            return true;
    }
    entry = kv_ndi_source_t{};
    return false;
}

kv_ndi_receiver_handle_t kv_ndi_manager_t::create_receiver_instance(const std::string& name)
{
    if (!m_initialized)
        return {};
    kv_ndi_source_descriptor_t descriptor;
    {
        std::lock_guard lock(m_sources_mutex);
        const auto it = m_sources.find(name);
        if (it == m_sources.end())
            return {};
        // Copied out so that the lock is not held during the runtime call, and kept in a local so
        // that the source's strings last until the receiver is created.
        descriptor = it->second.source;
    }
    const auto settings = kv_ndi_receiver_settings(descriptor.runtime_descriptor());
    auto receiver = std::make_shared<kv_ndi_runtime_receiver_t>();
    // Creation can fail, so a non-empty result may still hold a null handle that callers have to
    // check.
    receiver->handle = m_runtime.table->recv_create_v3(&settings);
    return receiver;
}

void kv_ndi_manager_t::delete_receiver_instance(kv_ndi_receiver_handle_t receiver)
{
    if (!m_initialized || receiver == nullptr)
        return;
    // shared_from_this() requires that a shared_ptr owns this manager; it throws otherwise.
    shared::run_in_background([self = shared_from_this(), receiver = std::move(receiver)] {
        if (receiver->handle != nullptr)
            self->runtime().recv_destroy(receiver->handle);
        receiver->handle = nullptr;
    });
}

void kv_ndi_manager_t::send_metadata_message(const kv_ndi_sender_handle_t& sender, const nlohmann::json& object)
{
    if (!m_initialized || sender == nullptr || sender->handle == nullptr)
        return;
    try
    {
        std::string text = metadata_message_text(object);
        // The frame points into text, which therefore has to live until the send call returns. An
        // exception while building the text is logged below and does not reach the caller.
        ndi_rt_metadata_frame_t frame{static_cast<int>(text.size()), NDI_RT_TIMECODE_SYNTHESIZE, text.data()};
        m_runtime.table->send_send_metadata(sender->handle, &frame);
    }
    catch (const std::exception& e)
    {
        lgr_err(lgr_area_ndi, "kv_ndi_manager_t::send_metadata_message unable to send metadata: %s", e.what());
    }
}
