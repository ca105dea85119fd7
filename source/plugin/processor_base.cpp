#include "plugin/processor_base.h"

#include "shared/config.h"
#include "shared/host_helpers.h"
#include "shared/juce_user_message.h"
#include "shared/logging_startup.h"

juce::AudioProcessor::BusesProperties processor_base_t::stereo_in_out()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

processor_base_t::processor_base_t(const shared::edition_t& edition, channel_rule_t rule)
    : juce::AudioProcessor(stereo_in_out()), m_edition(edition), m_channel_rule(rule)
{
    m_instance_id = std::to_string(shared::next_plugin_instance());
    shared::use_native_message_boxes();
    const config_t config = shared::load_config(shared::data_folders_for(edition));
    m_log_target = config.lgr_file;
    shared::start_logging(config, edition, std::stoll(m_instance_id));
}

bool is_bus_layout_accepted(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, int max_channels)
{
    return input.size() <= max_channels && output == input;
}

bool processor_base_t::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    int limit = m_channel_rule.max_channels;
    if (m_channel_rule.two_in_ableton && shared::is_ableton(m_host_type))
        limit = std::min(limit, 2);
    // A missing bus reads as the empty set.
    return is_bus_layout_accepted(layouts.getMainInputChannelSet(), layouts.getMainOutputChannelSet(), limit);
}

void processor_base_t::add_host_parameters(std::function<void()> mute_text_hook)
{
    auto gain = make_gain_parameter();
    auto mute = make_mute_parameter(std::move(mute_text_hook));
    m_gain = gain.get();
    m_mute = mute.get();
    addParameter(gain.release());
    addParameter(mute.release());

    m_gain->m_on_change = [this](float db) {
        m_volume.store(gain_db_to_linear(db));
        notify_parameters_gui();
    };
    m_mute->m_on_change = [this](bool on) {
        set_bool_parameter(*m_mute, on);
        notify_parameters_gui();
    };
}

void processor_base_t::notify_parameters_gui()
{
    if (auto* events = m_events.load())
        events->update_parameters_gui();
}
