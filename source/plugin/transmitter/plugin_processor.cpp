#include "plugin/transmitter/plugin_processor.h"

#include "plugin/transmitter/plugin_editor.h"

#include "ndi/ndi_metadata.h"
#include "ndi/ndi_names.h"
#include "quelbar/ndi_runtime_api.h"
#include "plugin/saved_state.h"
#include "shared/logger.h"

#include <chrono>
#include <thread>

namespace transmitter
{
// Static, so it covers every instance in the process: two of them cannot search for a free name at
// the same moment and settle on the same one. It is not recursive, so nothing that holds it may
// call create_ndi_transmitter(), set_dev_name() or set_ndi_latency().
std::mutex plugin_processor_t::s_ndi_tr_mx;

plugin_processor_t::plugin_processor_t(const transmitter_edition_t& edition)
    : processor_base_t(edition.edition, edition.channels), m_dev_name(edition.edition.product_name),
      m_max_stream_channels(edition.channels.max_channels)
{
    m_meter_info = std::make_shared<mtr::meter_info_t>();
    m_ndi_client = kv_ndi_client_t::create(NDI_RT_DEFAULT_DIR);
    report_runtime_status(m_ndi_client->init_status());

    // Give discovery about a second to see the senders already on the network, so the
    // first sender name chosen is really free.
    for (int ask = 0; ask < 21 && m_ndi_client->is_initialized(); ++ask)
    {
        if (!m_ndi_client->get_active_transmitters_list().empty())
            break;
        // At most 21 sleeps of 50 ms, 1050 ms in all, during which the constructing thread is
        // blocked. The first sender seen ends the wait, and a runtime that failed to initialise
        // skips it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    add_host_parameters();
}

plugin_processor_t::~plugin_processor_t()
{
    auto transmitter = m_transmitter.exchange(nullptr);
    transmitter.reset(); // stops the sending thread, destroys the runtime sender
    m_ndi_client->shutdown();
    m_ndi_client.reset();
}

// A six-channel track in an edition limited to two channels streams two.
int plugin_processor_t::stream_channels() const
{
    return std::min(input_channels(), m_max_stream_channels);
}

std::string plugin_processor_t::dev_name() const
{
    std::lock_guard lock(m_name_mutex);
    return m_dev_name;
}

// Callers hold s_ndi_tr_mx as well. That is why code under that mutex reads m_dev_name directly,
// while readers without it go through dev_name().
void plugin_processor_t::store_dev_name(const std::string& name)
{
    std::lock_guard lock(m_name_mutex);
    m_dev_name = name;
}

void plugin_processor_t::set_dev_name(const std::string& name)
{
    std::lock_guard serialise(s_ndi_tr_mx);
    store_dev_name(name);
}

bool plugin_processor_t::choose_ndi_latency(int frame_size)
{
    if (latency_item_id(frame_size) == 0 || frame_size == m_ndi_latency.load())
        return false;
    {
        std::lock_guard serialise(s_ndi_tr_mx);
        m_ndi_latency = frame_size;
    }
    create_ndi_transmitter(true);
    return true;
}

std::shared_ptr<kv_ndi_transmitter_client_t> plugin_processor_t::transmitter() const
{
    return m_transmitter.get();
}

bool plugin_processor_t::is_latency_too_small_here() const
{
    return happened_lately(m_last_late_frame_ns.load(std::memory_order_relaxed));
}

bool plugin_processor_t::is_ndi_name_used(const std::string& name) const
{
    auto discovered = m_ndi_client->get_active_transmitters_list();
    // This instance's own sender is on the network too. Were its name left in the list, each
    // re-creation would find its own name taken and move on to another.
    if (const auto own = transmitter(); own != nullptr && !own->m_full_name.empty())
        std::erase(discovered, own->m_full_name);
    return is_ndi_name_taken(discovered, kv_ndi_transmitter_client_t::names_waiting_list(), name, m_instance_id);
}

// Returns the name unchanged when it is free, which check_name() in the editor relies on to tell
// whether it was in use. The answer holds against other instances only while s_ndi_tr_mx is held.
std::string plugin_processor_t::free_ndi_name(std::string name) const
{
    while (is_ndi_name_used(name))
        increment_last_number(name);
    return name;
}

void plugin_processor_t::prepareToPlay(double sample_rate, int block_size)
{
    m_sample_rate = sample_rate;
    m_block_size = block_size;
    // The rate and block size are stored first because the new sender is set up from them. An
    // existing sender keeps its name across a re-prepare; only the first one searches for a free
    // name.
    create_ndi_transmitter(transmitter() != nullptr);
    notify_gui();
}

void plugin_processor_t::create_ndi_transmitter(bool keep_name)
{
    std::lock_guard serialise(s_ndi_tr_mx);
    lgr_dbg(lgr_area_audio, "%s>>>>> plugin_processor_t::create_ndi_transmitter - m_dev_name=%s", m_instance_id.c_str(),
            m_dev_name.c_str());
    if (!keep_name)
        store_dev_name(free_ndi_name(m_dev_name));

    kv_ndi_audio_device_t device;
    device.name = device.ndi_name = m_dev_name;
    device.channels = stream_channels();
    device.sample_rate = static_cast<int32_t>(m_sample_rate.load());
    device.frame_size = m_ndi_latency;

    auto old_transmitter = transmitter();
    if (old_transmitter != nullptr)
    {
        // Tell the old sender's receivers where the stream goes before it stops.
        if (old_transmitter->is_sender_created() && m_ndi_client->is_initialized())
        {
            const auto new_full_name =
                renamed_full_name(old_transmitter->m_full_name, old_transmitter->name(), m_dev_name);
            m_ndi_client->send_metadata_message(
                old_transmitter->sender(), make_rename_object(new_full_name, static_cast<uint32_t>(device.channels)));
        }
        old_transmitter->stop();
    }

    // The old object goes before the new one registers its name in the waiting list.
    m_transmitter.exchange(nullptr);
    old_transmitter.reset();

    auto fresh = std::make_shared<kv_ndi_transmitter_client_t>(device, m_ndi_client, m_instance_id);
    fresh->m_device_buffer.set_source_param(device.channels, m_block_size.load());
    fresh->m_device_buffer.set_sink_param(device.channels, device.frame_size);
    fresh->start();
    m_transmitter.exchange(fresh);
    if (m_meter_info != nullptr)
    {
        m_meter_info->set_channel_count(device.channels);
        m_meter_info->set_sample_rate(m_sample_rate.load());
    }
}

void plugin_processor_t::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // While the sender is being swapped the track still passes through, unsent.
    const auto playing = m_transmitter.play();
    const int samples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    float* const* data = buffer.getArrayOfWritePointers();

    if (m_mute->get())
        buffer.clear();
    apply_gain_ramp(data, channels, samples,
                    static_cast<int>(m_sample_rate.load())); // the host may re-prepare meanwhile
    if (m_meter_info != nullptr)
        mtr::update_meters(*m_meter_info, data, channels, 0, samples);

    if (playing.busy())
    {
        count_callback_fallback();
        return;
    }
    kv_ndi_transmitter_client_t* transmitter = playing.get();
    // While the buffer's format changes the block goes unsent.
    if (transmitter != nullptr && !transmitter->m_device_buffer.try_push(data, channels, samples))
        count_callback_fallback();
    // Passed on for the editor, which must not take the audio callback's lock to ask.
    m_last_late_frame_ns.store(transmitter != nullptr ? transmitter->last_late_frame_ns() : 0,
                               std::memory_order_relaxed);
}

juce::AudioProcessorEditor* plugin_processor_t::createEditor()
{
    return new plugin_editor_t(*this);
}

void plugin_processor_t::save_state(nlohmann::json& state) const
{
    state["dev_name"] = dev_name();
    state["ndi_latency"] = m_ndi_latency.load();
}

void plugin_processor_t::restore_name(const nlohmann::json& state)
{
    // Hosts restore on any thread, while the editor or the host may re-create the sender.
    std::lock_guard serialise(s_ndi_tr_mx);
    if (const auto name = saved_string(state, "dev_name"))
        store_dev_name(*name);
    if (const auto latency = saved_number(state, "ndi_latency", false))
    {
        // A frame size outside what the editor offers would make a sender that cannot
        // work, or one that takes unbounded memory.
        if (*latency >= k_ndi_latencies.front() && *latency <= k_ndi_latencies.back())
            m_ndi_latency = static_cast<int>(*latency);
        else
            lgr_err(lgr_area_editor, "plugin_processor_t::load_settings() - invalid ndi_latency %g ignored", *latency);
    }
}

void plugin_processor_t::after_restore()
{
    if (transmitter() == nullptr)
        create_ndi_transmitter(false);
    {
        // The inner scope frees the mutex before the call below, which locks it again; holding it
        // across that call would deadlock.
        std::lock_guard serialise(s_ndi_tr_mx);
        store_dev_name(free_ndi_name(m_dev_name));
    }
    create_ndi_transmitter(false);
}
} // namespace transmitter
