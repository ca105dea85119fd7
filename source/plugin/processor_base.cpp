#include "plugin/processor_base.h"

#include "audio/device_buffer2.h"
#include "audio/scale_samples.h"
#include "shared/config.h"
#include "shared/host_helpers.h"
#include "shared/juce_user_message.h"
#include "shared/logging_startup.h"
#include "shared/user_message.h"
#include "ndi/ndi_runtime_loader.h"
#include "plugin/saved_state.h"

#include <cmath>

bool processor_base_t::happened_lately(int64_t when_ns)
{
    constexpr int64_t k_remembered_ns = 30'000'000'000;
    // Zero is tested first: soon after the clock's start, now minus 0 could itself be under 30
    // seconds.
    return when_ns != 0 && device_buffer2_t::now_ns() - when_ns < k_remembered_ns;
}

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
    processorLayoutsChanged(); // the framework's call from its constructor reached only its own
}

void processor_base_t::processorLayoutsChanged()
{
    m_input_channels = getTotalNumInputChannels();
    m_output_channels = getTotalNumOutputChannels();
}

bool is_bus_layout_accepted(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, int max_channels)
{
    // Whole channel sets are compared, not just sizes, so equal counts with different speakers are
    // refused. With both buses missing the sets are equal and empty, which passes.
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
    // addParameter takes ownership, so the raw pointers are kept before release() empties the
    // unique_ptrs.
    m_gain = gain.get();
    m_mute = mute.get();
    addParameter(gain.release());
    addParameter(mute.release());

    m_gain->m_on_change = [this](float db) {
        m_volume.store(gain_db_to_linear(db));
        notify_parameters_gui();
    };
    m_mute->m_on_change = [this](bool on) {
        // The parameter already holds the new value here, so set_bool_parameter returns at its
        // equality check instead of entering this callback again.
        set_bool_parameter(*m_mute, on);
        notify_parameters_gui();
    };
}

void processor_base_t::set_events(processor_events_t* events)
{
    // Waits for a notification in progress, so once set_events(nullptr) returns, no call is still
    // inside the old editor. The mutex is not recursive: an editor's update methods must not call
    // back into this or the notify methods.
    std::lock_guard lock(m_events_mutex);
    m_events = events;
}

void processor_base_t::notify_gui()
{
    std::lock_guard lock(m_events_mutex);
    if (m_events != nullptr)
        m_events->update_gui();
}

void processor_base_t::notify_parameters_gui()
{
    std::lock_guard lock(m_events_mutex);
    if (m_events != nullptr)
        m_events->update_parameters_gui();
}

void processor_base_t::set_gain_db(float db)
{
    // setValueNotifyingHost takes the normalised 0..1 value: 0 dB becomes 144 / 156, about 0.923.
    m_gain->setValueNotifyingHost(m_gain->convertTo0to1(juce::jlimit(k_gain_min_db, k_gain_max_db, db)));
}

void processor_base_t::apply_gain_ramp(float* const* channels, int channel_count, int samples, int sample_rate)
{
    // A change of 1.0 in linear gain takes a quarter of a second: at 48000 Hz the step is 1 /
    // 12000. Without a valid rate the step is 1.0.
    const double step = sample_rate > 0 ? 1.0 / (0.25 * sample_rate) : 1.0;
    const double target = m_volume.load();
    double gain = m_current_gain;
    if (std::abs(gain - target) <= step)
    {
        // Steady: the same gain for every sample, which the compiler can scale a channel
        // at a time in vector registers; at unity there is nothing to do.
        gain = std::max(target, 0.0);
        m_current_gain = gain;
        if (gain != 1.0)
            for (int c = 0; c < channel_count; ++c)
                scale_samples(channels[c], samples, gain);
        return;
    }
    for (int i = 0; i < samples; ++i)
    {
        // A remainder of one step or less lands exactly on the target, so the gain does not swing
        // around it and the next call takes the steady path unless the target has moved.
        if (std::abs(gain - target) > step)
            gain += gain < target ? step : -step;
        else
            gain = target;
        gain = std::max(gain, 0.0);
        for (int c = 0; c < channel_count; ++c)
            channels[c][i] = static_cast<float>(static_cast<double>(channels[c][i]) * gain);
    }
    m_current_gain = gain;
}

void processor_base_t::report_runtime_status(kv_ndi_status_e status) const
{
    if (status == kv_ndi_status_ready)
        return;
    shared::show_user_message(
        {m_edition.error_title, std::string(kv_ndi_status_message(status)) + ".\nThe plugin will not work.", false});
}

void processor_base_t::getStateInformation(juce::MemoryBlock& block)
{
    nlohmann::json state = {{"is_muted", m_mute->get()}, {"volume", static_cast<double>(m_gain->get())}};
    save_state(state);
    write_saved_state(state, block);
}

void processor_base_t::setStateInformation(const void* data, int size)
{
    if (const auto text = read_saved_state_text(data, size))
    {
        // The order is mute, name, volume, then after_restore(). An exception skips the steps
        // after it, but values already restored stay.
        try
        {
            const auto state = nlohmann::json::parse(*text, nullptr, true, false);
            if (const auto muted = saved_bool(state, "is_muted"))
                set_bool_parameter(*m_mute, *muted);
            restore_name(state);
            if (const auto volume = saved_number(state, "volume", true))
                if (!juce::approximatelyEqual(static_cast<float>(*volume), m_gain->get()))
                    set_gain_db(static_cast<float>(*volume));
            after_restore();
        }
        catch (const std::exception& e)
        {
            log_restore_error(e);
        }
    }
    notify_gui();
}
