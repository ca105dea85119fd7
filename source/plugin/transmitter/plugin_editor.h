#pragma once

#include "gui/text_editor.h"
#include "plugin/editor_base.h"

namespace transmitter
{
class plugin_processor_t;

// The format line under the name: channels and rate ("2 ch | 44.1 kHz").
juce::String format_line_text(int channels, double sample_rate);

// The transmitter's window (both editions): the sender name, the stream's format, the
// gain and mute controls, the network latency and the meter.
class plugin_editor_t : public editor_base_t, public juce::TextEditor::Listener
{
public:
    // The widgets of this editor besides the shared ones, in the order they are built.
    struct components_t
    {
        components_t(layout_t& layout, editor_base_t::shared_widgets_t& shared, const juce::String& product_name);

        text_editor_t name{"ndi_dev_name"};
        label_t latency_caption{"latency_label", {}};
        combobox_t latency{"network_latency"};
        label_t latency_hint{"latency_hint_label", {}};
    };

    explicit plugin_editor_t(plugin_processor_t& processor);
    ~plugin_editor_t() override;

    // Takes the typed name: spaces only restore the current one, a name in use moves on
    // to the next free numbered form and says so.
    void check_name(juce::TextEditor& editor);

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void textEditorTextChanged(juce::TextEditor&) override {}
    void comboBoxChanged(juce::ComboBox* box) override;

    components_t& components() { return m_components; }

    static constexpr const char* s_name_used_text = "This name is used";
    static constexpr const char* s_latency_hint_text = "WiFi networks require at least 8000 samples of network latency";
    // Shown instead while this computer keeps the sending thread waiting longer than a
    // frame: every receiver of the stream then drops audio.
    static constexpr const char* s_latency_too_small_text =
        "Dropouts at this latency on this computer: choose a larger one";
    static constexpr juce::uint32 s_name_used_colour = 0xFF00ADFF;

private:
    void layout() override;
    void add_own_listeners() override;
    void full_refresh() override;
    // Once a second: whether this computer keeps up with the chosen latency shows in the
    // hint line.
    void position_tick() override;
    void select_latency(int frame_size);
    void show_name_used();

    plugin_processor_t& m_processor;
    components_t m_components;
};
} // namespace transmitter
