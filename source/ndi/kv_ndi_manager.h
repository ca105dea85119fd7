#pragma once

#include "ndi/kv_ndi_types.h"
#include "ndi/ndi_runtime_loader.h"
#include "ndi/source_format_events.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A runtime receiver or sender, shared by the threads that use it. Destroying one is
// an explicit runtime call (delete_receiver_instance, the sender's stop).
struct kv_ndi_runtime_receiver_t
{
    ndi_rt_recv_t handle = nullptr;
};
struct kv_ndi_runtime_sender_t
{
    ndi_rt_send_t handle = nullptr;
};
using kv_ndi_receiver_handle_t = std::shared_ptr<kv_ndi_runtime_receiver_t>;
using kv_ndi_sender_handle_t = std::shared_ptr<kv_ndi_runtime_sender_t>;

// The owner of the network runtime in one plug-in instance: loads it, keeps the
// finder, runs the discovery thread and the map of sources with their probed format.
class kv_ndi_manager_t : public std::enable_shared_from_this<kv_ndi_manager_t>
{
public:
    // Loads the runtime from folder; failures leave the object complete but not
    // initialised, with the failing status.
    explicit kv_ndi_manager_t(const std::string& folder);
    virtual ~kv_ndi_manager_t();

    kv_ndi_manager_t(const kv_ndi_manager_t&) = delete;
    kv_ndi_manager_t& operator=(const kv_ndi_manager_t&) = delete;

    virtual void ndi_sources_changed(const kv_ndi_source_map_t& sources);
    virtual void ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name,
                                           const unsigned& old_channels, const unsigned& new_channels);

    // The listener for format changes of known sources, or none (the default). Set it
    // before discovery starts; it must outlive discovery and every receiving object.
    void set_format_events(source_format_events_t* events) { m_format_events = events; }
    source_format_events_t* format_events() const { return m_format_events.load(); }

    bool is_initialized() const { return m_initialized.load(); }
    kv_ndi_status_e init_status() const { return m_init_status; }

    // The function table; only to be called while is_initialized().
    const ndi_rt_table_t& runtime() const { return *m_runtime.table; }

    // A copy of the source map.
    kv_ndi_source_map_t sources() const;

    // Lets the receiving thread write a format change into its source's entry.
    // Returns false when the name is not in the map; old_channels gets the stored count.
    bool update_source_format(const std::string& name, uint32_t channels, uint32_t sample_rate, uint32_t buffer_size,
                              uint32_t& old_channels);

    // A runtime receiver for a discovered source; empty when not initialised or unknown.
    kv_ndi_receiver_handle_t create_receiver_instance(const std::string& name);

    // Destroys a runtime receiver later on a background thread; the job keeps this
    // manager (and so the runtime) alive until it has run.
    void delete_receiver_instance(kv_ndi_receiver_handle_t receiver);

    // Sends one metadata message (a JSON object, wrapped and encoded) on a sender.
    void send_metadata_message(const kv_ndi_sender_handle_t& sender, const nlohmann::json& object);

protected:
    // Starts the discovery thread once the object is fully built (virtual calls from
    // the thread must reach the final class). Called by the owner's factory.
    void start_discovery();
    // Ends the discovery thread; a subclass calls it first in its destructor.
    void stop_discovery();

private:
    // Opens, checks and starts the runtime and creates the finder; returns how far it got.
    kv_ndi_status_e init(const std::string& folder);
    void ndi_loop();
    void discovery_pass();
    // Up to five attempts to capture one audio frame; false leaves the defaults.
    bool probe(const ndi_rt_source_t& source, kv_ndi_source_t& entry);

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_stop{false};
    kv_ndi_runtime_t m_runtime;
    ndi_rt_find_t m_finder = nullptr;
    std::thread m_thread;
    kv_ndi_source_map_t m_sources;
    mutable std::mutex m_sources_mutex;
    kv_ndi_status_e m_init_status = kv_ndi_status_not_started;
    std::atomic<source_format_events_t*> m_format_events{nullptr};
};

// The receiver settings every runtime receiver of the plug-ins is created with.
ndi_rt_recv_create_v3_t kv_ndi_receiver_settings(const ndi_rt_source_t& source);
