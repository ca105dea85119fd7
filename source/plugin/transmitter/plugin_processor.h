#pragma once

#include "audio/meter.h"
#include "ndi/kv_ndi_client.h"
#include "ndi/kv_ndi_transmitter.h"
#include "plugin/processor_base.h"
#include "plugin/stream_slot.h"
#include "plugin/transmitter/latency_choices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace transmitter
{
// What the transmitter's editions differ in: names and folders, and the channels they
// take and stream. Each plug-in's entry point passes its own.
struct transmitter_edition_t
{
    const shared::edition_t& edition;
    processor_base_t::channel_rule_t channels;
};

inline constexpr transmitter_edition_t k_full_edition{shared::k_transmitter_edition, {16, true}};
// The Lite edition streams at most two channels.
inline constexpr transmitter_edition_t k_lite_edition{shared::k_transmitter_lite_edition, {2, false}};

// The transmitter's processor (of the edition given): passes the track through with
// gain and mute and publishes it under m_dev_name.
class plugin_processor_t : public processor_base_t
{
public:
    explicit plugin_processor_t(const transmitter_edition_t& edition = k_full_edition);
    ~plugin_processor_t() override;

    void prepareToPlay(double sample_rate, int block_size) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;

    // (Re)creates the sender object; with keep_name false the name first moves to the
    // next free one. Serialised across all instances of the module.
    void create_ndi_transmitter(bool keep_name);
    // Whether another sender (on the network, or of another instance of this module)
    // uses the name. This instance's own running sender does not count, so restoring or
    // re-creating under its current name keeps the name.
    bool is_ndi_name_used(const std::string& name) const;
    // The name itself when it is free, else the first free one counting up its last
    // number.
    std::string free_ndi_name(std::string name) const;

    // The current sender object, or none.
    std::shared_ptr<kv_ndi_transmitter_client_t> transmitter() const;
    // Whether the sending thread was kept waiting longer than a frame in the last half
    // minute: this computer drops audio at the chosen network latency.
    bool is_latency_too_small_here() const;
    // Channels the sender carries: the host's input, at most the edition's limit.
    int stream_channels() const;

    // The sender name as the editor reads it while a re-creation on another thread may
    // move it on, and the editor's change of it (serialised with re-creation).
    std::string dev_name() const;
    void set_dev_name(const std::string& name);
    // The network latency: samples per outgoing frame.
    int ndi_latency() const { return m_ndi_latency.load(); }
    // The user's choice of one of k_ndi_latencies: the sender is re-created at it under
    // its name. Returns whether the latency changed: any other size, or the current one,
    // changes nothing.
    bool choose_ndi_latency(int frame_size);
    const std::shared_ptr<kv_ndi_client_t>& ndi_client() const { return m_ndi_client; }
    double sample_rate() const { return m_sample_rate.load(); }

    std::shared_ptr<mtr::meter_info_t> m_meter_info;
    // Written under s_ndi_tr_mx and m_name_mutex both, so a reader holding either sees
    // a whole name.
    std::string m_dev_name;

    static std::mutex s_ndi_tr_mx;

private:
    void save_state(nlohmann::json& state) const override;
    void restore_name(const nlohmann::json& state) override;
    void after_restore() override;
    // Writes m_dev_name for readers of dev_name().
    void store_dev_name(const std::string& name);

    mutable std::mutex m_name_mutex; // every write of m_dev_name, and dev_name()
    // Written under s_ndi_tr_mx; the editor reads it on the message thread while a
    // restore may write it on another.
    std::atomic<int> m_ndi_latency{k_default_ndi_latency};
    const int m_max_stream_channels;
    std::atomic<double> m_sample_rate{0.0};
    std::atomic<int> m_block_size{0};
    std::shared_ptr<kv_ndi_client_t> m_ndi_client;
    // The sender object the audio callback pushes into, swapped there and only there;
    // the editor and the name checks read it without holding up the callback.
    stream_slot_t<kv_ndi_transmitter_client_t> m_transmitter;
    std::atomic<int64_t> m_last_late_frame_ns{0}; // the sender's, as of the last block
};
} // namespace transmitter
