#include "plugin/transmitter/plugin_editor.h"

#include "gui/message_bubble.h"
#include "ndi/ndi_names.h"
#include "plugin/transmitter/latency_choices.h"
#include "plugin/transmitter/plugin_processor.h"
#include "shared/logger.h"

#include <algorithm>

namespace transmitter
{
namespace
{
editor_base_t::frame_sizes_t frame_sizes()
{
    return {200, 240, 100};
}

std::shared_ptr<image_t> make_edit_icon()
{
    auto icon = std::make_shared<image_t>("edit_img");
    icon->setSize(14, 13);
    icon->add_image("edit_svg");
    icon->type = juce::Justification::left;
    icon->set_margin(10, 0, 0, 0);
    // A click on the pencil is a click into the name field.
    icon->setInterceptsMouseClicks(false, false);
    icon->m_placement = placement_t::fill;
    return icon;
}
} // namespace

juce::String format_line_text(int channels, double sample_rate)
{
    return juce::String(channels) + " ch | " + rate_khz_text(sample_rate) + " kHz";
}

plugin_editor_t::components_t::components_t(layout_t& layout, editor_base_t::shared_widgets_t& shared,
                                            const juce::String& product_name)
{
    name.setFont(layout.font_title);
    name.setColour(juce::TextEditor::textColourId, layout.grey);
    name.setColour(juce::TextEditor::backgroundColourId, layout.black);
    name.setJustification(juce::Justification::centred);
    name.m_text_justification = juce::Justification::centred;
    name.radius = 5.0f;
    name.corners = 15;
    // Room on the left for the pencil.
    name.padding_t::set_padding(24, 0, 0, 0);
    name.setBorder(juce::BorderSize<int>(0, 24, 0, 0));
    name.setSize(layout.content_width, 27);
    name.setText(product_name, false);
    name.add_child_block(make_edit_icon());

    latency_caption.copy_parameters(&shared.version);
    latency_caption.setColour(juce::Label::textColourId, layout.grey_dark);
    latency_caption.setText("Network Latency");
    latency_caption.setJustificationType(juce::Justification::centred);
    latency_caption.setSize(88, 13);
    // A click here takes the focus from the name field, which then takes its text.
    latency_caption.setWantsKeyboardFocus(true);

    latency.m_font = std::make_shared<juce::Font>(layout.font_small);
    latency.setColour(juce::ComboBox::textColourId, layout.combo_text);
    latency.setColour(juce::ComboBox::backgroundColourId, layout.control_background);
    latency.radius = 5.0f;
    latency.corners = 15;
    latency.padding_t::set_padding(2, 0, 0, 0);
    latency.setSize(95, 22);
    latency.add_arrow("arrow_svg");
    for (const int frame_size : k_ndi_latencies)
        latency.addItem(juce::String(frame_size) + " samples", latency_item_id(frame_size));
    latency.setSelectedId(latency_item_id(k_default_ndi_latency), juce::dontSendNotification);
    latency.make_current_submenu_sequence_ticked(nullptr);

    latency_hint.copy_parameters(&latency_caption);
    latency_hint.setText(plugin_editor_t::s_latency_hint_text);
    latency_hint.setJustificationType(juce::Justification::centred);
    latency_hint.setSize(layout.width, 13);

    for (auto* label : {&latency_caption, &latency_hint})
        label->shrink_to_fit();

    latency_caption.m_placement = placement_t::horizontal;
    latency_caption.m_spacing = 0;
    shared.latency_group.add_child_block(&latency_caption);
    latency.m_placement = placement_t::horizontal;
    latency.m_spacing = 5;
    shared.latency_group.add_child_block(&latency);
}

plugin_editor_t::plugin_editor_t(plugin_processor_t& processor)
    : editor_base_t(processor, processor.m_meter_info, processor.edition().product_name, frame_sizes()),
      m_processor(processor), m_components(*m_layout, m_widgets, processor.edition().product_name)
{
    finish_construction();
}

// The listeners come off here because m_components is destroyed right after this body, before the
// base class and its shared widgets.
plugin_editor_t::~plugin_editor_t()
{
    detach({&m_components.latency});
    m_components.name.removeListener(this);
    m_components.latency.removeListener(this);
}

void plugin_editor_t::layout()
{
    add_header_row();
    add_row(m_components.name, 20);
    add_row(m_widgets.format, 11);
    add_row(m_widgets.latency_group, 10);
    add_row(m_components.latency_hint, 10);
    add_row(m_widgets.meter, 10);
}

void plugin_editor_t::add_own_listeners()
{
    m_components.name.addListener(this);
    m_components.latency.addListener(this);
}

void plugin_editor_t::full_refresh()
{
    lgr_dbg(lgr_area_editor, "plugin_editor_t::update_gui\n");
    m_widgets.mute.setToggleState(is_muted(), juce::dontSendNotification);
    // What the user is typing stays until the field hands it over.
    if (!m_components.name.hasKeyboardFocus(true))
        m_components.name.setText(m_processor.dev_name(), false);
    select_latency(m_processor.ndi_latency());
    set_volume(current_gain_db());

    const auto sender = m_processor.transmitter();
    const int channels = std::min(sender != nullptr ? sender->channels() : m_processor.stream_channels(), 16);
    m_widgets.format.setText(format_line_text(channels, m_processor.sample_rate()));
    size_for_channels(channels);
}

void plugin_editor_t::position_tick()
{
    const char* hint = m_processor.is_latency_too_small_here() ? s_latency_too_small_text : s_latency_hint_text;
    // The text is set only when it differs, so a tick that changes nothing leaves the label alone.
    if (m_components.latency_hint.getText() != hint)
        m_components.latency_hint.setText(hint);
}

void plugin_editor_t::select_latency(int frame_size)
{
    // A restored size the list does not offer leaves the last choice shown.
    const int id = latency_item_id(frame_size);
    if (id == 0)
        return;
    m_components.latency.setSelectedId(id, juce::dontSendNotification);
    m_components.latency.make_current_submenu_sequence_ticked(nullptr);
}

void plugin_editor_t::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &m_components.latency && m_processor.choose_ndi_latency(latency_of_item(box->getSelectedId())))
        update_gui();
}

// Runs on Return and on loss of focus, so it must cope with being called twice for one edit. The
// second call finds the field equal to the stored name and returns before touching the sender.
void plugin_editor_t::check_name(juce::TextEditor&)
{
    const std::string current = m_processor.dev_name();
    std::string text = m_components.name.getText().toStdString();
    if (text.find_first_not_of(' ') == std::string::npos)
    {
        text = current;
        m_components.name.setText(current, false);
    }
    if (text == current)
        return;

    if (m_processor.transmitter() == nullptr)
        m_processor.create_ndi_transmitter(false);
    const std::string free_name = m_processor.free_ndi_name(text);
    // free_ndi_name() hands a free name back unchanged, so any difference means the typed one was
    // taken.
    const bool used = free_name != text;
    m_processor.set_dev_name(free_name);
    m_processor.create_ndi_transmitter(false);
    if (used)
        show_name_used();
    // The name the sender really took (the network may have moved it on once more).
    m_components.name.setText(m_processor.dev_name(), false);
}

void plugin_editor_t::show_name_used()
{
    // A bubble with this text that is still up is not stacked with a second one.
    if (!message_t::is_showing(s_name_used_text))
        new message_t(s_name_used_text, &m_components.name, false, {}, juce::Colour(s_name_used_colour));
}

void plugin_editor_t::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &m_components.name)
        check_name(editor);
    // Giving up the focus leads to textEditorFocusLost(), which calls check_name() again; by then
    // the field holds the stored name. Fields other than the name only lose the focus here.
    editor.giveAwayKeyboardFocus();
}

void plugin_editor_t::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == &m_components.name)
        check_name(editor);
    // Setting the caret to where it already is looks idle, but it clears any selected text.
    editor.setCaretPosition(editor.getCaretPosition());
    editor.giveAwayKeyboardFocus();
}
} // namespace transmitter
