#pragma once

#include "ndi/ndi_runtime_loader.h"
#include "plugin/parameters.h"
#include "plugin/processor_events.h"
#include "shared/edition.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>

// The bus rule of both plug-ins: at most max_channels in, and out equal to in.
bool is_bus_layout_accepted(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, int max_channels);

// What the transmitter and receiver processors share: the start-up of configuration
// and logging, the host-facing properties, the bus rule and the two host parameters
// with their change callbacks.
class processor_base_t : public juce::AudioProcessor
{
public:
    struct channel_rule_t
    {
        int max_channels;    // main input limit in every host
        bool two_in_ableton; // Ableton Live takes at most two channels
    };

    processor_base_t(const shared::edition_t& edition, channel_rule_t rule);

    const juce::String getName() const override { return m_edition.product_name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void releaseResources() override {}
    void processorLayoutsChanged() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The main buses' channel counts as the host last set them. The framework's own
    // counts may be read only on the thread that changes the layout; these on any
    // (the editor's, discovery's) while the host changes it on another.
    int input_channels() const { return m_input_channels.load(); }
    int output_channels() const { return m_output_channels.load(); }

    // The saved state: an 8-byte length and compact JSON. A restore never throws to the
    // host; what fails is logged, and the editor is refreshed in every case.
    void getStateInformation(juce::MemoryBlock& block) final;
    void setStateInformation(const void* data, int size) final;

    const shared::edition_t& edition() const { return m_edition; }
    const std::string& instance_id() const { return m_instance_id; }
    const std::string& log_target() const { return m_log_target; }

    audio_parameter_float_t* gain_parameter() const { return m_gain; }
    audio_parameter_bool_t* mute_parameter() const { return m_mute; }
    double target_gain() const { return m_volume.load(); }

    // Registers the open editor (or none). An editor unregisters itself before it goes;
    // refresh requests from other threads never reach an editor being destroyed.
    void set_events(processor_events_t* events);
    void notify_gui();
    void notify_parameters_gui();

    // Sets the gain parameter in dB (clamped to its range) and tells its listeners.
    void set_gain_db(float db);

    // Audio callbacks that found a lock held by another thread (a sender or receiving
    // object being swapped, a buffer changing format) and went on without it instead of
    // waiting: 0 in steady state.
    uint64_t callback_fallbacks() const { return m_callback_fallbacks.load(std::memory_order_relaxed); }

protected:
    static BusesProperties stereo_in_out();

    // Each processor's part of the state: what it writes besides mute and volume, the
    // name (and more) it restores after the mute, and what it does after the volume.
    virtual void save_state(nlohmann::json& state) const = 0;
    virtual void restore_name(const nlohmann::json& state) = 0;
    virtual void after_restore() {}

    // The last step of each processor's constructor: gain, then mute.
    void add_host_parameters(std::function<void()> mute_text_hook = {});

    // Moves m_current_gain towards the target by 1 / (0.25 s) per sample and scales
    // each sample of the given channels by it; the ramp advances with no channels too.
    void apply_gain_ramp(float* const* channels, int channel_count, int samples, int sample_rate);

    // Whether a trouble the window reports (steady clock, ns; 0: none yet) is recent: long
    // enough that a user who glances at the window sees it, short enough that a larger
    // latency clears it soon.
    static bool happened_lately(int64_t when_ns);

    // Shows the runtime's start-up failure to the user; the plug-in carries on.
    void report_runtime_status(kv_ndi_status_e status) const;

    // Audio thread only: one more callback_fallbacks().
    void count_callback_fallback()
    {
        m_callback_fallbacks.store(m_callback_fallbacks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::mutex m_events_mutex;
    processor_events_t* m_events = nullptr;

    const shared::edition_t& m_edition;
    const channel_rule_t m_channel_rule;
    const juce::PluginHostType m_host_type;
    std::string m_instance_id;
    std::string m_log_target;
    std::atomic<int> m_input_channels{0};
    std::atomic<int> m_output_channels{0};
    std::atomic<double> m_volume{1.0};             // linear target gain
    double m_current_gain = 1.0;                   // gain applied to the last sample (audio thread)
    std::atomic<uint64_t> m_callback_fallbacks{0}; // written by the audio thread only
    audio_parameter_float_t* m_gain = nullptr;
    audio_parameter_bool_t* m_mute = nullptr;
};
