#pragma once

#include "ndi/kv_ndi_client.h"
#include "ndi/kv_ndi_transmitter.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Records what the client reports, in order.
struct events_recorder_t : ndi_events_t
{
    void create_receiver(const kv_ndi_source_map_t& sources) override
    {
        std::function<void(const kv_ndi_source_map_t&)> hook;
        {
            std::lock_guard lock(mutex);
            maps.push_back(sources);
            calls.push_back("sources");
            // The hook is copied under the lock and called after its release, since it may itself
            // lock this mutex, which is not recursive. It runs on the thread that made the report.
            hook = on_sources;
        }
        if (hook)
            hook(sources);
    }
    void ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name) override
    {
        // Renames go only into their own list, so their order against the other calls is not
        // recorded.
        std::lock_guard lock(mutex);
        renames.emplace_back(old_name, new_name);
    }
    // The newest entry whose full name contains part, as last reported.
    std::optional<kv_ndi_source_t> latest(const std::string& part)
    {
        // Searches back from the newest map, so a source missing from the latest report is still
        // found in an older one. A result does not show that the sender is still there;
        // is_listed() answers that. Do not call this with the mutex held.
        std::lock_guard lock(mutex);
        for (auto map = maps.rbegin(); map != maps.rend(); ++map)
            for (const auto& [name, source] : *map)
                if (name.find(part) != std::string::npos)
                    return source;
        return std::nullopt;
    }

    std::mutex mutex;
    std::vector<kv_ndi_source_map_t> maps;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> renames;
    // Set this with the mutex held, as a report may be reading it on another thread.
    std::function<void(const kv_ndi_source_map_t&)> on_sources;
};

// A client that records what it reports, the format changes (it listens to its own)
// among the map reports. It owns its recorder, so no report can outlive it.
class recording_client_t : public kv_ndi_client_t, public source_format_events_t
{
public:
    recording_client_t() : kv_ndi_client_t(QUELBAR_RUNTIME_DIR, &recorder), m_recorder(recorder)
    {
        set_format_events(this);
    }
    static std::shared_ptr<recording_client_t> create()
    {
        auto client = std::make_shared<recording_client_t>();
        client->start_discovery();
        return client;
    }
    ~recording_client_t() override { shutdown(); }

    events_recorder_t recorder;

    void ndi_receiver_channels_changed(const std::string& name, const unsigned& from, const unsigned& to) override
    {
        record("channels " + name + " " + std::to_string(from) + "->" + std::to_string(to));
    }
    void ndi_receiver_sample_rate_changed(const std::string& name, const unsigned& from, const unsigned& to) override
    {
        record("sample_rate " + name + " " + std::to_string(from) + "->" + std::to_string(to));
    }
    void ndi_receiver_buffer_size_changed(const std::string& name, const unsigned& from, const unsigned& to) override
    {
        record("buffer_size " + name + " " + std::to_string(from) + "->" + std::to_string(to));
    }

private:
    // Tests compare these lines whole, for example "channels NAME 2->1", so their wording is part
    // of what the tests rely on.
    void record(const std::string& call)
    {
        std::lock_guard lock(m_recorder.mutex);
        m_recorder.calls.push_back(call);
    }
    events_recorder_t& m_recorder;
};

// A sender name no other test running at the same time uses.
inline std::string unique_name(const std::string& base)
{
    // Processes running together have different ids; within one process the base must differ.
    return base + " " + std::to_string(getpid());
}

// Compares the full name exactly, unlike latest(), which accepts a part of it.
inline bool is_listed(const kv_ndi_client_t& client, const std::string& full_name)
{
    const auto names = client.get_active_transmitters_list();
    return std::find(names.begin(), names.end(), full_name) != names.end();
}

// A started sender object of the transmitter plug-in, sending silence until audio is
// pushed into its buffer.
inline std::shared_ptr<kv_ndi_transmitter_client_t> start_sender(const std::shared_ptr<kv_ndi_client_t>& client,
                                                                 const std::string& name, int channels, int rate,
                                                                 int frame_size)
{
    kv_ndi_audio_device_t device{name, name, channels, rate, frame_size};
    auto sender = std::make_shared<kv_ndi_transmitter_client_t>(device, client, "test");
    // Both sides of the buffer are set up before start(). The caller must keep the returned
    // pointer, since letting go of the last one ends the stream.
    sender->m_device_buffer.set_source_param(channels, 512);
    sender->m_device_buffer.set_sink_param(channels, frame_size);
    sender->start();
    return sender;
}
