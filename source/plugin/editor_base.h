#pragma once

#include "gui/combobox.h"
#include "gui/component.h"
#include "gui/image.h"
#include "gui/label.h"
#include "gui/layout.h"
#include "gui/look_and_feel.h"
#include "gui/meter_gui.h"
#include "gui/redraw.h"
#include "gui/refresh_pacer.h"
#include "gui/text_button.h"
#include "plugin/processor_base.h"
#include "plugin/processor_events.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The release shown in both editors' header.
inline constexpr const char* k_plugin_version = "1.27.20250131";

// dB rounded half away from zero to one decimal, then clamped to -144..+12.
double round_and_clamp_gain_db(double db);
// "+5 dB", "0 dB", "-6.5 dB" for a value already rounded.
juce::String gain_text(double db);
// 48000 -> "48", 44100 -> "44.1", 0 -> "0": kHz without trailing zeros.
std::string rate_khz_text(double sample_rate);

// What the two editors share: the window frame with its header, the gain display and
// mute button, the format line, the meter, the refreshes asked for from any thread and
// run on the message thread, the drag and typed gain, and the teardown order.
class editor_base_t : public juce::AudioProcessorEditor,
                      public block_t,
                      public juce::Label::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener,
                      public processor_events_t,
                      public juce::Timer
{
public:
    struct frame_sizes_t
    {
        int version_width; // "plugin version" label
        int product_width; // "plugin_type" label
        int format_width;  // "audio_parameters" label
    };

    // The widgets both editors hold, in the order they are built; "mute_group" is held
    // by "latency_group" alone.
    struct shared_widgets_t
    {
        shared_widgets_t(layout_t& layout, const juce::String& product_name, frame_sizes_t sizes);

        image_t logo{"halvorsonic_logo"};
        label_t version{"plugin version", {}};
        label_t product{"plugin_type", {}};
        label_t format{"audio_parameters", {}};
        component_t latency_group{"latency_group"};
        mouse_listener_t volume_slider{"volume_slider"};
        label_t volume{"volume_lbl", {}};
        text_button_t mute{"mute_btn"};
        meter_gui_t meter{"meter"};
    };

    ~editor_base_t() override;

    // Any thread: only queue the refresh for the message thread.
    void update_gui() final;
    void update_parameters_gui() final;
    // What paces the window's refreshes, for whoever waits for one it asked for.
    const refresh_pacer_t& full_refresh_pacer() const { return m_full_refresh_pacer; }
    const refresh_pacer_t& parameter_refresh_pacer() const { return m_parameter_refresh_pacer; }

    // Runs a refresh on the message thread: an exception it throws is logged, and
    // reaches neither the other refreshes nor the host's message loop.
    static void run_queued(const std::function<void()>& fn);

    // Shows dB (rounded, clamped) on the gain display; returns the value shown.
    double set_volume(double db);
    // The current gain in dB: the gain parameter's own value.
    double current_gain_db() const;
    // Sets the gain to db (rounded, clamped) as the user's change.
    void apply_gain(double db);

    void labelTextChanged(juce::Label*) override {}
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden(juce::Label* label, juce::TextEditor& editor) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

    shared_widgets_t& widgets() { return m_widgets; }
    lf_ndi_t& look_and_feel() { return m_look_and_feel; }

    static constexpr const char* s_initial_format_text = "2ch | 48kHz";
    static constexpr int s_position_interval_ms = 1000;

protected:
    editor_base_t(processor_base_t& processor, std::shared_ptr<mtr::meter_info_t> meter_info,
                  const juce::String& product_name, frame_sizes_t sizes);

    // The last steps of each editor's constructor, once its own widgets exist.
    void finish_construction();
    // The first step of each editor's destructor: no refresh reaches it from now on,
    // and the open lists of own_boxes close.
    void detach(const std::vector<combobox_t*>& own_boxes);

    // The window's rows, from the header down.
    virtual void layout() = 0;
    virtual void add_own_listeners() = 0;
    // On the message thread.
    virtual void full_refresh() = 0;
    // Once a second, after the position check.
    virtual void position_tick() {}
    void parameter_refresh();

    void add_header_row();
    void add_row(block_t& row, int spacing);
    // Meter and window height for n channel stripes.
    void size_for_channels(int channels);
    bool is_muted() const;

    // Counts this editor among the module's open ones while it lives.
    struct layout_share_t
    {
        layout_share_t() : m_record(acquire_layout()) {}
        ~layout_share_t() { release_layout(); }
        layout_share_t(const layout_share_t&) = delete;
        layout_share_t& operator=(const layout_share_t&) = delete;
        std::shared_ptr<layout_t> m_record;
    };

    processor_base_t& m_processor_base;
    std::shared_ptr<mtr::meter_info_t> m_meter_info;
    layout_share_t m_layout_share;
    std::shared_ptr<layout_t> m_layout = m_layout_share.m_record;
    lf_ndi_t m_look_and_feel;
    shared_widgets_t m_widgets;

private:
    // The gain display's mouse: press and release frame a host gesture, a drag moves
    // the gain, an Alt-click resets it.
    void gain_press(const juce::MouseEvent& e);
    void gain_release(const juce::MouseEvent& e);
    void gain_drag(const juce::MouseEvent& e);
    void gain_click(const juce::MouseEvent& e);
    void end_gain_gesture();

    // A refresh already waiting reads the newest state when it runs; the pacers merge
    // the requests that come in between, however fast other threads send them.
    refresh_pacer_t m_full_refresh_pacer{[this] { run_queued([this] { full_refresh(); }); }};
    refresh_pacer_t m_parameter_refresh_pacer{[this] { run_queued([this] { parameter_refresh(); }); }};
    juce::Point<int> m_screen_position;
    float m_drag_last_y = 0.0f;
    int m_drag_direction = 0;
    float m_drag_speed = 0.0f;
    bool m_gesture_open = false;
    bool m_detached = false;
};
