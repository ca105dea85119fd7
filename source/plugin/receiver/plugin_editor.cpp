#include "plugin/receiver/plugin_editor.h"

#include "ndi/ndi_names.h"
#include "plugin/receiver/plugin_processor.h"
#include "shared/logger.h"

#include <algorithm>
#include <vector>

namespace receiver
{
namespace
{

editor_base_t::frame_sizes_t frame_sizes()
{
    return {180, 180, 250};
}
} // namespace

std::string format_line_text(const std::string& dev_name, unsigned channels, unsigned sample_rate, unsigned frame_size)
{
    // Until the stream's first frames arrive its format is unknown: zeros would be wrong.
    if (dev_name == plugin_editor_t::s_no_source || channels == 0 || sample_rate == 0 || frame_size == 0)
        return " ";
    const std::string latency =
        " Network Latency " + std::to_string(frame_size) + (frame_size == 1 ? " sample" : " samples");
    return std::to_string(channels) + " ch | " + rate_khz_text(sample_rate) + " kHz | " + latency;
}

std::string line_under_sources(bool link_too_slow, bool dropping_out, bool no_sources_for_a_while,
                               const std::string& format_text)
{
    if (link_too_slow)
        return plugin_editor_t::s_link_too_slow_text;
    if (dropping_out)
        return plugin_editor_t::s_dropouts_text;
    // Only over a blank line: a stream that plays (or is connecting) says more than the hint.
    if (no_sources_for_a_while && format_text == " ")
        return plugin_editor_t::s_no_sources_text;
    return format_text;
}

plugin_editor_t::components_t::components_t(layout_t& layout, editor_base_t::shared_widgets_t& shared)
{
    // The shared version label can be copied from because the base class builds m_widgets before
    // this class builds m_components.
    sources_caption.copy_parameters(&shared.version);
    sources_caption.setText("QUELBAR Sources");
    sources_caption.set_margin(15, 0, 0, 0);
    sources_caption.type = juce::Justification::left;
    sources_caption.setSize(110, 13);
    sources_caption.shrink_to_fit();

    sources.m_font = std::make_shared<juce::Font>(layout.font_small);
    sources.setColour(juce::ComboBox::textColourId, layout.combo_text);
    sources.setColour(juce::ComboBox::backgroundColourId, layout.control_background);
    sources.radius = 5.0f;
    sources.corners = 15;
    sources.padding_t::set_padding(2, 0, 0, 0);
    sources.setSize(layout.content_width, 22);
    sources.add_arrow("arrow_svg");
}

plugin_editor_t::plugin_editor_t(plugin_processor_t& processor)
    : editor_base_t(processor, processor.m_meter_info, processor.edition().product_name, frame_sizes()),
      m_processor(processor), m_components(*m_layout, m_widgets)
{
    finish_construction();
}

plugin_editor_t::~plugin_editor_t()
{
    // This cannot wait for the base destructor: by then m_components and this class's full_refresh
    // are gone, and a refresh still arriving would need both.
    detach({&m_components.sources});
    m_components.sources.removeListener(this);
}

void plugin_editor_t::layout()
{
    add_header_row();
    add_row(m_components.sources_caption, 20);
    add_row(m_components.sources, 10);
    add_row(m_widgets.format, 11);
    add_row(m_widgets.latency_group, 10);
    add_row(m_widgets.meter, 10);
}

void plugin_editor_t::add_own_listeners()
{
    m_components.sources.addListener(this);
}

void plugin_editor_t::full_refresh()
{
    lgr_dbg(lgr_area_editor, "  plugin_editor_t::update_gui\n");
    m_widgets.mute.setToggleState(is_muted(), juce::dontSendNotification);
    // The name and the receiving object as one consistent pair.
    const auto connection = m_processor.connection();
    if (m_components.sources.isPopupActive())
        m_list_stale = true;
    else
        rebuild_source_list(connection.dev_name);
    set_volume(current_gain_db());

    const auto& receiver = connection.receiver;
    m_format_text = format_line_text(connection.dev_name, receiver ? receiver->channels() : 0u,
                                     receiver ? receiver->sample_rate() : 0u, receiver ? receiver->frame_size() : 0u);
    show_format_or_dropouts();
    size_for_channels(m_processor.output_channels());
}

void plugin_editor_t::rebuild_source_list(const std::string& dev_name)
{
    m_list_stale = false;
    std::vector<std::string> names;
    for (const auto& [name, source] : m_processor.ndi_client()->sources())
        if (!name.empty())
            names.push_back(name);
    std::sort(names.begin(), names.end(), compare_ndi_names);
    if (!names.empty())
        m_no_sources_since.reset();
    else if (!m_no_sources_since)
        m_no_sources_since = std::chrono::steady_clock::now();

    auto& box = m_components.sources;
    box.clear(juce::dontSendNotification);
    box.addItem(s_no_source, 1);
    int id = 2;
    for (const auto& name : names)
        box.addItem(juce::String::fromUTF8(name.c_str()), id++);

    int selected = 1;
    for (int index = 0; index < box.getNumItems(); ++index)
        if (box.getItemText(index).toStdString() == dev_name)
        {
            selected = box.getItemId(index);
            break;
        }
    box.setSelectedId(selected, juce::dontSendNotification);
    box.make_current_submenu_sequence_ticked(nullptr);
}

void plugin_editor_t::position_tick()
{
    // update_gui() only queues the refresh; m_list_stale stays set until the rebuild itself clears
    // it.
    if (m_list_stale && !m_components.sources.isPopupActive())
        update_gui();
    // Checked on every tick too, so the dropout text can appear and disappear between full
    // refreshes.
    show_format_or_dropouts();
}

void plugin_editor_t::show_format_or_dropouts()
{
    // The user at this end hears the dropouts, and the cure is at the other end: the
    // window says so rather than leave a glitch unexplained. An empty list gets the
    // same: where to look, rather than nothing.
    const bool no_sources_for_a_while =
        m_no_sources_since && std::chrono::steady_clock::now() - *m_no_sources_since >= s_no_sources_after;
    const juce::String text =
        juce::String::fromUTF8(line_under_sources(m_processor.is_link_too_slow(), m_processor.is_dropping_out_here(),
                                                  no_sources_for_a_while, m_format_text.toStdString())
                                   .c_str());
    if (m_widgets.format.getText() != text)
        m_widgets.format.setText(text);
}

void plugin_editor_t::comboBoxChanged(juce::ComboBox* box)
{
    // The base class is a listener for combo boxes in general, so the sender is checked before its
    // text is taken as a source name.
    if (box != &m_components.sources)
        return;
    m_processor.set_dev_name(box->getText().toStdString());
}
} // namespace receiver
