#pragma once

#include "plugin/editor_base.h"

#include <chrono>
#include <optional>
#include <string>

namespace receiver
{
class plugin_processor_t;

// The format line under the source list: " " while no source is chosen or its format is
// not known yet, otherwise channels, rate and frame size
// ("2 ch | 44.1 kHz |  Network Latency 1024 samples").
std::string format_line_text(const std::string& dev_name, unsigned channels, unsigned sample_rate, unsigned frame_size);

// The line under the source list: the dropout hint while the stream drops out here,
// else where to look when the list has held nothing but "None" for a while, else the
// format line.
std::string line_under_sources(bool link_too_slow, bool dropping_out, bool no_sources_for_a_while,
                               const std::string& format_text);

// The receiver's window: the list of sources on the network, the chosen stream's
// format, the gain and mute controls and the meter.
class plugin_editor_t : public editor_base_t
{
public:
    // The widgets of this editor besides the shared ones, in the order they are built.
    struct components_t
    {
        components_t(layout_t& layout, editor_base_t::shared_widgets_t& shared);

        label_t sources_caption{"ndi_sources_lbl", {}};
        combobox_t sources{"ndi_dev_name"};
    };

    explicit plugin_editor_t(plugin_processor_t& processor);
    ~plugin_editor_t() override;

    void comboBoxChanged(juce::ComboBox* box) override;

    components_t& components() { return m_components; }

    static constexpr const char* s_no_source = "None";
    // In place of the format line while the stream drops out here.
    static constexpr const char* s_dropouts_text = "Dropouts here: choose a larger latency at the Transmitter";
    // In its place while the network carries less than the stream needs: no latency cures it.
    static constexpr const char* s_link_too_slow_text = "The network delivers less than the stream needs";
    // In place of the blank line once the list has stayed empty for s_no_sources_after:
    // the usual cause is a sender on another network, which multicast does not reach.
    static constexpr const char* s_no_sources_text = "No sources found. Other networks: quelbar network add HOST";
    static constexpr std::chrono::seconds s_no_sources_after{5};

private:
    void layout() override;
    void add_own_listeners() override;
    void full_refresh() override;
    void position_tick() override;
    void rebuild_source_list(const std::string& dev_name);
    void show_format_or_dropouts();

    plugin_processor_t& m_processor;
    components_t m_components;
    // The list was not rebuilt while its popup was open (ids must keep their names
    // until the user has picked).
    bool m_list_stale = false;
    juce::String m_format_text; // what the format line shows while nothing drops out
    // Since when the list has held no source (discovery reports within a second or two).
    std::optional<std::chrono::steady_clock::time_point> m_no_sources_since;
};
} // namespace receiver
