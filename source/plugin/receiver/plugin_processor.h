#pragma once

#include "audio/meter.h"
#include "audio/drift_corrected_playback.h"
#include "ndi/kv_ndi_client.h"
#include "ndi/kv_ndi_receiver.h"
#include "ndi/ndi_events.h"
#include "plugin/processor_base.h"
#include "plugin/stream_slot.h"

#include <memory>
#include <mutex>
#include <string>

namespace receiver
{
// The receiver's processor: plays one network source, chosen by name, into the host at
// the host's rate, with gain, mute and meters. The host's own input is discarded.
class plugin_processor_t : public processor_base_t, public ndi_events_t
{
public:
    plugin_processor_t();
    ~plugin_processor_t() override;

    void prepareToPlay(double sample_rate, int block_size) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;

    // The user (or a restore) picks a source by (part of) its name; "None" for none.
    void set_dev_name(const std::string& name);

    void create_receiver(const kv_ndi_source_map_t& sources) override;
    void ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name) override;

    // What the editor shows, read consistently while create_receiver may run elsewhere.
    struct connection_t
    {
        std::string dev_name;
        std::shared_ptr<kv_ndi_receiver_client_t> receiver;
    };
    connection_t connection() const;
    std::string dev_name() const;
    std::string requested_dev_name() const;

    const std::shared_ptr<kv_ndi_client_t>& ndi_client() const { return m_ndi_client; }
    double sample_rate() const { return m_sample_rate.load(); }
    // The stream dropped out here within the last half minute (it came later than this
    // end's delay allows): only a larger latency at the Transmitter cures it.
    bool is_dropping_out_here() const;
    // The network carries less than the stream needs, by the runtime's word.
    bool is_link_too_slow() const;

    std::shared_ptr<mtr::meter_info_t> m_meter_info;

private:
    void save_state(nlohmann::json& state) const override;
    void restore_name(const nlohmann::json& state) override;
    kv_ndi_source_map_t current_sources() const;
    // Keeps the current receiving object or lets it go; returns whether it stays.
    bool keep_or_release_receiver(const kv_ndi_source_map_t& sources);
    void connect(const kv_ndi_source_t& entry);
    // One choice of source, made while holding m_receiver_mutex.
    void choose_receiver(const kv_ndi_source_map_t& sources);
    // Hands the audio callback, ready made, what it needs to play the current stream.
    void prepare_playback(const kv_ndi_source_map_t& sources);
    // Channels received from a source: what both it and the track have. The count the
    // stream itself carries comes first; the map's is a probe's, 0 when it heard nothing.
    int32_t stream_channels_for(uint32_t source_channels) const;
    // Source samples one host block reads from the buffer, at this source rate.
    int32_t source_block_for(uint32_t source_rate) const;

    mutable std::mutex m_state_mutex;            // the names, for readers on other threads
    std::mutex m_receiver_mutex;                 // serialises choices of source, by skipping
    std::atomic<bool> m_choice_requested{false}; // a choice is asked for and not yet made
    std::atomic<double> m_sample_rate{0.0};
    std::atomic<int> m_block_size{0};
    std::atomic<int64_t> m_last_dropout_ns{0}; // the buffer's, as of the last block
    std::atomic<int> m_stream_channels{0};     // channels the audio callback fills and scales
    std::string m_dev_name = "None";
    std::string m_requested_dev_name = "None";
    std::shared_ptr<kv_ndi_client_t> m_ndi_client;
    // The receiving object the audio callback plays, swapped there and only there.
    stream_slot_t<kv_ndi_receiver_client_t> m_receiver;
    // Plays the receiving object's buffer at the host's rate and clock: on the audio
    // thread, apart from prepare(), which choices of source call.
    std::unique_ptr<drift_corrected_playback_t> m_playback;
    uint64_t m_playing_generation = 0; // the audio thread's: the slot's object m_playback follows
    // The stream format the audio callback plays the buffer with (rate << 32 | frame
    // size), published once the buffer holds that format's samples only: the receiving
    // object's own values change when its thread sees a new frame, before that.
    std::atomic<uint64_t> m_stream_format{0};
    void publish_stream_format(uint32_t sample_rate, uint32_t frame_size);
    // create_receiver calls under way: the destructor waits for them to have touched
    // this object for the last time (a receiving thread that stopped itself may still
    // be in one).
    std::atomic<int> m_calls_in_flight{0};
};
} // namespace receiver
