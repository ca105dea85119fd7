#include "plugin/receiver/plugin_processor.h"

#include "plugin/receiver/plugin_editor.h"

#include "ndi/ndi_names.h"
#include "quelbar/ndi_runtime_api.h"
#include "plugin/saved_state.h"
#include "shared/logger.h"

#include <chrono>
#include <thread>

namespace receiver
{
namespace
{
constexpr int k_max_channels = 16;
} // namespace

plugin_processor_t::plugin_processor_t() : processor_base_t(shared::k_receiver_edition, {k_max_channels, true})
{
    m_meter_info = std::make_shared<mtr::meter_info_t>();
    m_playback = std::make_unique<drift_corrected_playback_t>();
    // Discovery starts once the client is ours: its first report may come at once, from
    // its own thread, and the choice of source it makes reads the client.
    m_ndi_client = std::make_shared<kv_ndi_client_t>(NDI_RT_DEFAULT_DIR, this);
    report_runtime_status(m_ndi_client->init_status());
    // The receiver's mute text also refreshes the editor's parameter controls.
    add_host_parameters([this] { notify_parameters_gui(); });
    m_ndi_client->start_discovery();
}

plugin_processor_t::~plugin_processor_t()
{
    std::lock_guard serialise(m_receiver_mutex);
    const auto receiver = m_receiver.exchange(nullptr);
    if (receiver != nullptr)
        receiver->stop();
    m_ndi_client->shutdown(); // no more calls into this processor from discovery
    m_ndi_client.reset();
    set_events(nullptr);
    // A call still under way finds the mutex held and returns: its last touch of this
    // object is its count going down.
    while (m_calls_in_flight.load(std::memory_order_acquire) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void plugin_processor_t::publish_stream_format(uint32_t sample_rate, uint32_t frame_size)
{
    m_stream_format.store(static_cast<uint64_t>(sample_rate) << 32 | frame_size, std::memory_order_release);
}

plugin_processor_t::connection_t plugin_processor_t::connection() const
{
    return {dev_name(), m_receiver.get()};
}

bool plugin_processor_t::is_dropping_out_here() const
{
    return happened_lately(m_last_dropout_ns.load(std::memory_order_relaxed));
}

bool plugin_processor_t::is_link_too_slow() const
{
    const auto receiver = m_receiver.get();
    return receiver != nullptr && receiver->link_too_slow();
}

std::string plugin_processor_t::dev_name() const
{
    std::lock_guard lock(m_state_mutex);
    return m_dev_name;
}

std::string plugin_processor_t::requested_dev_name() const
{
    std::lock_guard lock(m_state_mutex);
    return m_requested_dev_name;
}

kv_ndi_source_map_t plugin_processor_t::current_sources() const
{
    return m_ndi_client->sources();
}

void plugin_processor_t::prepareToPlay(double sample_rate, int block_size)
{
    m_sample_rate = sample_rate;
    m_block_size = block_size;
    create_receiver(current_sources());
}

void plugin_processor_t::set_dev_name(const std::string& name)
{
    {
        std::lock_guard lock(m_state_mutex);
        if (name == m_dev_name)
            return;
        m_dev_name = m_requested_dev_name = name;
    }
    create_receiver(current_sources());
}

void plugin_processor_t::ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name)
{
    // Follow the sender under its new name at the next choice of source.
    std::lock_guard lock(m_state_mutex);
    if (old_name == m_dev_name)
        m_requested_dev_name = new_name;
}

bool plugin_processor_t::keep_or_release_receiver(const kv_ndi_source_map_t& sources)
{
    const std::shared_ptr<kv_ndi_receiver_client_t> receiver = m_receiver.get();
    const std::string dev_name = this->dev_name();
    if (receiver == nullptr)
        return false;
    const auto entry = sources.find(receiver->source_name());
    const bool stays = entry != sources.end() &&
                       (dev_name.empty() || receiver->source_name().find(dev_name) != std::string::npos) &&
                       receiver->frame_size() == entry->second.buffer_size;
    if (!stays)
    {
        m_receiver.exchange(nullptr);
        receiver->stop(); // from its own thread this does not wait
        return false;
    }
    auto& buffer = receiver->m_device_buffer;
    const device_buffer2_t::param_t source = buffer.source_param();
    const device_buffer2_t::param_t sink = buffer.sink_param();
    // The stream's channel count or the track's may have changed (a source that was
    // listed before it sent anything had none): the buffer follows, at the cost of one
    // short gap while its delay fills again.
    const auto frame_size = static_cast<int32_t>(receiver->frame_size());
    const int32_t channels =
        stream_channels_for(receiver->channels() != 0 ? receiver->channels() : entry->second.channels);
    const int32_t sink_block =
        source_block_for(receiver->sample_rate() != 0 ? receiver->sample_rate() : entry->second.sample_rate);
    // A new rate also starts the buffer anew: samples of the old rate must not play at
    // the new one's ratio.
    const auto published_rate = static_cast<uint32_t>(m_stream_format.load(std::memory_order_acquire) >> 32);
    const bool new_rate = receiver->sample_rate() != 0 && receiver->sample_rate() != published_rate;
    if (source.buffer_size != frame_size || sink.buffer_size != sink_block || source.channels != channels ||
        sink.channels != channels || new_rate)
    {
        lgr_msg(lgr_area_audio, "Receiving '%s' as %d channels, %d-sample frames, %d source samples a block",
                receiver->source_name().c_str(), channels, frame_size, sink_block);
        buffer.set_source_param(channels, frame_size);
        buffer.set_sink_param(channels, sink_block);
    }
    return true;
}

int32_t plugin_processor_t::stream_channels_for(uint32_t source_channels) const
{
    // The track itself never has more than k_max_channels (its layouts are refused).
    return std::min(output_channels(), static_cast<int>(std::min<uint32_t>(source_channels, k_max_channels)));
}

int32_t plugin_processor_t::source_block_for(uint32_t source_rate) const
{
    return drift_corrected_playback_t::source_block(source_rate, m_sample_rate.load(), m_block_size.load());
}

void plugin_processor_t::connect(const kv_ndi_source_t& entry)
{
    auto receiver = std::make_shared<kv_ndi_receiver_client_t>(entry.name, m_ndi_client);
    lgr_dbg(lgr_area_audio, "Start receiveing first NDI source available '%s'\n", entry.name.c_str());
    receiver->set_frame_size(entry.buffer_size);
    const int channels = stream_channels_for(entry.channels);
    receiver->m_device_buffer.set_source_param(channels, static_cast<int32_t>(entry.buffer_size));
    receiver->m_device_buffer.set_sink_param(channels, source_block_for(entry.sample_rate));
    // Published before the object: the callback plays it with this format from the start.
    publish_stream_format(entry.sample_rate, entry.buffer_size);
    m_receiver.exchange(receiver);
    if (!receiver->start())
    {
        // Nothing receives: let the next report or choice try again.
        m_receiver.exchange(nullptr);
    }
}

void plugin_processor_t::create_receiver(const kv_ndi_source_map_t&)
{
    lgr_dbg(lgr_area_audio, "%s>>>>> plugin_processor_t::create_receiver - m_dev_name=%s", m_instance_id.c_str(),
            dev_name().c_str());
    // Calls come from discovery, from the receiving thread (a format change), from the
    // host and from the editor. One at a time chooses; a call that finds another under way
    // leaves its request for that one to carry out when it is done, with the map as it is
    // by then, rather than wait (a receiving thread that waited here could be the one the
    // choice is stopping) or be lost until the network changes again.
    struct in_flight_t
    {
        explicit in_flight_t(std::atomic<int>& count) : m_count(count)
        {
            m_count.fetch_add(1, std::memory_order_acq_rel);
        }
        ~in_flight_t() { m_count.fetch_sub(1, std::memory_order_acq_rel); } // the last touch of this object
        std::atomic<int>& m_count;
    } in_flight(m_calls_in_flight);
    m_choice_requested = true;
    while (m_choice_requested.load())
    {
        std::unique_lock serialise(m_receiver_mutex, std::try_to_lock);
        if (!serialise.owns_lock())
            return;
        if (!m_choice_requested.exchange(false))
            return;
        choose_receiver(current_sources());
    }
}

void plugin_processor_t::choose_receiver(const kv_ndi_source_map_t& sources)
{
    const bool kept = keep_or_release_receiver(sources);
    std::string selection;
    {
        std::lock_guard lock(m_state_mutex);
        if (m_requested_dev_name != "None")
            m_dev_name = m_requested_dev_name;
        selection = m_dev_name;
    }
    double connected_rate = 0.0;
    if (!kept && selection != "None" && !sources.empty())
    {
        if (const kv_ndi_source_t* chosen = select_ndi_source(sources, selection))
        {
            const kv_ndi_source_t entry = *chosen;
            {
                std::lock_guard lock(m_state_mutex);
                m_dev_name = m_requested_dev_name = entry.name;
            }
            connect(entry);
            connected_rate = entry.sample_rate;
        }
        else
        {
            std::lock_guard lock(m_state_mutex);
            m_dev_name = "None";
        }
    }
    if (m_meter_info != nullptr)
    {
        m_meter_info->set_channel_count(output_channels());
        m_meter_info->set_sample_rate(connected_rate);
    }
    m_stream_channels = output_channels();
    prepare_playback(sources);
    notify_gui();
}

void plugin_processor_t::prepare_playback(const kv_ndi_source_map_t& sources)
{
    // Whatever the audio callback will need for the stream as it is now is made here, off
    // the audio thread: the callback only takes it over.
    const auto receiver = connection().receiver;
    if (receiver == nullptr)
        return;
    uint32_t source_rate = receiver->sample_rate();
    if (const auto entry = sources.find(receiver->source_name()); source_rate == 0 && entry != sources.end())
        source_rate = entry->second.sample_rate;
    drift_corrected_playback_t::format_t format;
    format.source_rate = source_rate;
    format.host_rate = m_sample_rate.load();
    format.frame_size = static_cast<int32_t>(receiver->frame_size());
    format.channels = m_stream_channels.load();
    format.samples = m_block_size.load();
    m_playback->prepare(format);
    // The buffer is configured for this format by now (keep_or_release_receiver, connect).
    publish_stream_format(source_rate, receiver->frame_size());
}

void plugin_processor_t::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int samples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    buffer.clear();
    float* const* data = buffer.getArrayOfWritePointers();
    const int stream_channels = std::min(m_stream_channels.load(), channels);
    const double host_rate = m_sample_rate.load(); // the host may re-prepare meanwhile

    // While a choice of source swaps the receiving object the block stays silent.
    const auto playing = m_receiver.play();
    if (playing.busy())
        count_callback_fallback();
    else if (kv_ndi_receiver_client_t* receiver = playing.get())
    {
        if (playing.generation() != m_playing_generation)
        {
            m_playing_generation = playing.generation();
            m_playback->restart();
        }
        const uint64_t stream_format = m_stream_format.load(std::memory_order_acquire);
        drift_corrected_playback_t::format_t format;
        format.source_rate = static_cast<double>(stream_format >> 32);
        format.host_rate = host_rate;
        format.frame_size = static_cast<int32_t>(stream_format & 0xffffffffu);
        format.channels = stream_channels;
        format.samples = samples;
        if (stream_channels > 0)
        {
            // The buffer's format may be changing: its pulls then play silence.
            auto& device_buffer = receiver->m_device_buffer;
            const uint32_t busy_pulls = device_buffer.busy_pulls();
            m_playback->play(device_buffer, data, format, device_buffer2_t::now_ns());
            if (device_buffer.busy_pulls() != busy_pulls)
                count_callback_fallback();
            // Passed on for the editor, which must not take the audio callback's lock to ask.
            m_last_dropout_ns.store(device_buffer.last_dropout_ns(), std::memory_order_relaxed);
        }
    }
    if (m_mute->get())
        buffer.clear();
    else
        apply_gain_ramp(data, stream_channels, samples, static_cast<int>(host_rate));
    if (m_meter_info != nullptr)
        mtr::update_meters(*m_meter_info, data, channels, 0, samples);
}

juce::AudioProcessorEditor* plugin_processor_t::createEditor()
{
    return new plugin_editor_t(*this);
}

void plugin_processor_t::save_state(nlohmann::json& state) const
{
    // A source chosen but not on the network at the moment (its machine off, its DAW not
    // open yet) is still the choice: the session must find it again, not save "None".
    std::lock_guard lock(m_state_mutex);
    state["dev_name"] = m_dev_name == "None" ? m_requested_dev_name : m_dev_name;
}

void plugin_processor_t::restore_name(const nlohmann::json& state)
{
    const auto name = saved_string(state, "dev_name");
    if (!name)
        return;
    bool changed = false;
    {
        std::lock_guard lock(m_state_mutex);
        m_requested_dev_name = *name;
        changed = *name != m_dev_name;
    }
    if (changed)
        set_dev_name(*name);
    std::lock_guard lock(m_state_mutex);
    m_dev_name = *name;
}
} // namespace receiver
