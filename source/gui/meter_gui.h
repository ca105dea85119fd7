#pragma once

#include "audio/meter.h"
#include "gui/component.h"
#include "gui/redraw.h"

#include <memory>
#include <string>
#include <vector>

struct layout_t;

// The level meter: one thin stripe per channel under a band of scale labels, drawn
// from the processor's level record on a fixed −72 … +12 dB scale.
class meter_gui_t : public juce::Timer, public component_t, public redraw_client_t
{
public:
    struct level_mark
    {
        float level = 0.0f;
        juce::Colour colour;
        bool through = false;
        bool visible = true;
        std::string label;
        float x_position = 0.0f;
        float label_offset = 0.0f;
    };

    explicit meter_gui_t(const juce::String& name = "meter");
    ~meter_gui_t() override;

    // Repaints, and lets the levels of channels that no audio reaches keep falling.
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

    void add_level_mark(float level, juce::Colour colour, bool through, std::string label, float label_offset);
    // The editors' colours, sizes, font, threshold and the eight scale marks.
    void use_editor_look(const layout_t& layout);

    // The meter's height for a number of channels: one 4-pixel stripe and 2-pixel gap
    // more per channel; 12 pixels, the scale alone, for none.
    static int height_for_channels(const layout_t& layout, int channels);

    // Fraction of a stripe's width at which level sits (no lower clamp).
    static float level_fraction(float level_db);

    // The editors repaint the meter at 25 frames per second.
    static constexpr int s_repaint_interval_ms = 40;
    // A channel no block has reached for this long counts as idle.
    static constexpr uint64_t s_idle_after_us = 100000;

    std::shared_ptr<mtr::meter_info_t> m_info;
    double m_threshold = -6.0;
    juce::Colour m_colour_background;
    juce::Colour m_colour_low;
    juce::Colour m_colour_mid;
    juce::Colour m_colour_high;
    juce::Colour m_colour_track;
    juce::Colour m_colour_peak;
    std::vector<level_mark> m_marks;
    int m_stripe_inset = 0;
    int m_stripe_gap = 2;
    int m_scale_height = 14;
    juce::Font m_scale_font{juce::FontOptions()};
    juce::Colour m_scale_colour;
    int m_bar_offset = 0;

private:
    juce::Rectangle<int> drawing_area() const;
    void paint_scale(juce::Graphics& g, const juce::Rectangle<int>& area, int stripe_width);
    void paint_meter_hstripe(juce::Graphics& g, int channel, int y, int width, int height);
    void paint_meter_marks(juce::Graphics& g, float x0, float top, int width, float height);
    void let_idle_channels_fall();
};
