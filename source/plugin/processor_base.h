#pragma once

#include "plugin/parameters.h"
#include "plugin/processor_events.h"
#include "shared/edition.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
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
        int max_channels;          // main input limit in every host
        bool two_in_ableton;       // Ableton Live takes at most two channels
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
    void processorLayoutsChanged() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    const shared::edition_t& edition() const { return m_edition; }
    const std::string& instance_id() const { return m_instance_id; }
    const std::string& log_target() const { return m_log_target; }

    audio_parameter_float_t* gain_parameter() const { return m_gain; }
    audio_parameter_bool_t* mute_parameter() const { return m_mute; }
    double target_gain() const { return m_volume.load(); }

    // The open editor, or none; set by createEditor, cleared by the editor.
    std::atomic<processor_events_t*> m_events{nullptr};

protected:
    static BusesProperties stereo_in_out();

    // The last step of each processor's constructor: gain, then mute.
    void add_host_parameters(std::function<void()> mute_text_hook = {});
    void notify_parameters_gui();

    const shared::edition_t& m_edition;
    const channel_rule_t m_channel_rule;
    const juce::PluginHostType m_host_type;
    std::string m_instance_id;
    std::string m_log_target;
    std::atomic<double> m_volume{1.0};   // linear target gain
    double m_current_gain = 1.0;         // gain applied to the last sample (audio thread)
    audio_parameter_float_t* m_gain = nullptr;
    audio_parameter_bool_t* m_mute = nullptr;
};
