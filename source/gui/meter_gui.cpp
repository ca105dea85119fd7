#include "gui/meter_gui.h"

#include "gui/layout.h"

#include <algorithm>

namespace
{
constexpr float s_floor_db = -72.0f;
constexpr float s_range_db = 84.0f;
constexpr int s_label_room = 10;

struct levels_t
{
    float level_db = s_floor_db;
    float hold_db = s_floor_db;
};

// A channel the record does not hold (its list shorter than its count) shows as silent.
levels_t read_levels(mtr::meter_info_t& info, int channel)
{
    // The size check and both reads share one lock, so the list cannot shrink in between and the
    // level and hold belong to the same moment.
    std::lock_guard lock(info.m_lock);
    if (channel < 0 || channel >= static_cast<int>(info.m_channels.size()))
        return {};
    const auto& entry = info.m_channels[static_cast<size_t>(channel)];
    return {entry.level_db, entry.hold_db};
}
} // namespace

meter_gui_t::meter_gui_t(const juce::String& name)
    : component_t(name), redraw_client_t(static_cast<juce::Component&>(*this))
{}

meter_gui_t::~meter_gui_t()
{
    stopTimer();
}

float meter_gui_t::level_fraction(float level_db)
{
    // 0 dB gives 72 / 84 = 0.857 and -6 dB gives 66 / 84 = 0.786. Levels above +12 dB stop at 1,
    // while those below -72 dB turn negative, so the bar and the peak line clamp them at 0.
    return std::min((level_db - s_floor_db) / s_range_db, 1.0f);
}

int meter_gui_t::height_for_channels(const layout_t& layout, int channels)
{
    // meter_height already covers the first channel, so one channel adds nothing and zero channels
    // take one step away.
    return layout.meter_height +
           (channels - 1) * (2 * layout.meter_stripe_inset + layout.meter_stripe_height + layout.meter_stripe_gap);
}

void meter_gui_t::add_level_mark(float level, juce::Colour colour, bool through, std::string label, float label_offset)
{
    m_marks.push_back({level, colour, through, true, std::move(label), 0.0f, label_offset});
}

void meter_gui_t::use_editor_look(const layout_t& layout)
{
    m_threshold = -6.0;
    m_colour_background = layout.background;
    m_colour_low = layout.blue;
    m_colour_mid = layout.orange;
    m_colour_high = layout.red;
    m_colour_track = layout.meter_track;
    m_colour_peak = layout.grey_mid;
    m_stripe_inset = layout.meter_stripe_inset;
    m_stripe_gap = layout.meter_stripe_gap;
    m_scale_height = layout.meter_scale_height;
    m_scale_font = layout.font_meter;
    m_scale_colour = layout.grey;
    // Clearing first lets the look be applied again without doubling the marks.
    m_marks.clear();
    add_level_mark(12.0f, layout.grey, false, "", 0.0f);
    add_level_mark(0.0f, layout.zero_mark, true, "0", 0.5f);
    // The trailing space counts in the text width that paint_scale centres, which moves the digits
    // half a space to the left.
    for (const float level : {-12.0f, -24.0f, -36.0f, -48.0f, -60.0f, -72.0f})
        add_level_mark(level, layout.grey, false, juce::String(static_cast<int>(level)).toStdString() + " ", 0.0f);
}

void meter_gui_t::timerCallback()
{
    let_idle_channels_fall();
    repaint();
}

void meter_gui_t::let_idle_channels_fall()
{
    if (m_info == nullptr)
        return;
    const uint64_t now = mtr::now_us();
    std::vector<int> idle;
    {
        std::lock_guard lock(m_info->m_lock);
        // The count can be larger than the list, so the smaller of the two bounds the loop.
        const int n = std::min(m_info->m_channel_count, static_cast<int32_t>(m_info->m_channels.size()));
        for (int j = 0; j < n; ++j)
        {
            const uint64_t last = m_info->m_channels[static_cast<size_t>(j)].last_time;
            // An audio block can stamp a time later than now, and the unsigned difference would
            // then wrap to a huge value and look idle; now > last prevents that. A time of 0 is
            // skipped too.
            if (last != 0 && now > last && now - last > s_idle_after_us)
                idle.push_back(j);
        }
    }
    // The indices are collected first so that update_meters is called without m_lock held.
    for (const int j : idle)
        mtr::update_meters(*m_info, nullptr, 1, j, 1);
}

juce::Rectangle<int> meter_gui_t::drawing_area() const
{
    // The captured rectangle does not follow a resize; enable_optimized_drawing has to be called
    // again to renew it.
    return m_optimized ? m_dirty : getLocalBounds();
}

void meter_gui_t::paint(juce::Graphics& g)
{
    if (m_info == nullptr)
        return;
    const auto area = drawing_area();
    g.setColour(m_colour_background);
    g.fillRect(area);

    auto stripes = area;
    int width = 0;
    if (m_scale_height != 0)
    {
        m_bar_offset = s_label_room;
        stripes.removeFromTop(std::clamp(m_scale_height, 0, area.getHeight()));
        // This leaves 10 pixels at each end for labels centred on the outer marks: an area of 200
        // gives 180. The inner maximum keeps a narrow area from going negative, so 15 gives 0.
        width = std::max(area.getWidth() - s_label_room, s_label_room) - s_label_room;
        paint_scale(g, area, width);
    }
    else
    {
        width = std::max(area.getWidth() - 2 * m_bar_offset, 0);
    }

    int n = 0;
    {
        std::lock_guard lock(m_info->m_lock);
        n = m_info->m_channel_count;
    }
    if (n <= 0 || stripes.isEmpty())
        return;
    const int h = stripes.getHeight();
    // With 24 pixels, 3 channels and a gap of 2, each stripe gets (24 - 4) / 3 = 6. The 2 pixels
    // left over are split, so the first stripe starts 1 pixel down.
    const int s = (h - (n - 1) * m_stripe_gap) / n;
    // When the channels do not fit, each stripe is still drawn one pixel high.
    const int used = std::max(s, 1);
    int y = stripes.getY() + (h - ((n - 1) * m_stripe_gap + s * n)) / 2;
    for (int j = 0; j < n; ++j, y += used + m_stripe_gap)
        paint_meter_hstripe(g, j, y, width, used);
}

void meter_gui_t::paint_scale(juce::Graphics& g, const juce::Rectangle<int>& area, int stripe_width)
{
    const float tick_bottom = static_cast<float>(m_scale_height - 2);
    const float tick_top = tick_bottom - static_cast<float>(m_scale_height / 2 - 3);
    g.setFont(m_scale_font);
    for (auto& mark : m_marks)
    {
        if (!mark.visible)
            continue;
        const float x = static_cast<float>(area.getX() + m_bar_offset) +
                        level_fraction(mark.level) * static_cast<float>(stripe_width);
        g.setColour(m_scale_colour);
        g.drawLine(x, static_cast<float>(area.getY()) + tick_bottom, x, static_cast<float>(area.getY()) + tick_top);
        const juce::String text =
            mark.label.empty() ? juce::String(static_cast<double>(mark.level)) : juce::String(mark.label);
        const int text_width = juce::GlyphArrangement::getStringWidthInt(m_scale_font, text);
        const int x0 = static_cast<int>(x + mark.label_offset - static_cast<float>(text_width) / 2.0f);
        g.drawText(text, juce::Rectangle<int>(x0, area.getY(), text_width, m_scale_height / 2),
                   juce::Justification::centredLeft, true);
    }
}

void meter_gui_t::paint_meter_hstripe(juce::Graphics& g, int channel, int y, int width, int height)
{
    const auto x0 = static_cast<float>(drawing_area().getX() + m_bar_offset);
    const auto top = static_cast<float>(y + m_stripe_inset);
    const auto h = static_cast<float>(std::max(height - 2 * m_stripe_inset, 1));
    const auto w = static_cast<float>(width);
    const auto levels = read_levels(*m_info, channel);

    const float bar = std::clamp(level_fraction(levels.level_db) * w, 0.0f, w);
    g.setColour(m_colour_track);
    // The track is filled only to the right of the bar.
    g.fillRect(juce::Rectangle<float>(x0 + bar, top, w - bar, h));

    if (bar > 0.0f)
    {
        // The colour follows the position along the stripe, with hard edges at the
        // threshold and at 0 dB.
        juce::ColourGradient gradient(m_colour_low, x0, top, m_colour_high, x0 + w, top, false);
        const double threshold = level_fraction(static_cast<float>(m_threshold));
        const double zero = level_fraction(0.0f);
        // The gradient spans the whole stripe, not the bar, so a given level has the same colour
        // however long the bar is. Two colours at one position make the hard edge, and the one
        // added first applies to its left, so the order of these calls matters.
        gradient.addColour(threshold, m_colour_low);
        gradient.addColour(threshold, m_colour_mid);
        gradient.addColour(zero, m_colour_mid);
        gradient.addColour(zero, m_colour_high);
        g.setGradientFill(gradient);
        g.fillRect(juce::Rectangle<float>(x0, top, bar, h));
    }

    // A hold level beyond the scale keeps its line at the nearest end of the stripe.
    const float peak = std::max(std::min(level_fraction(levels.hold_db) * w, w), 0.0f);
    g.setColour(m_colour_peak);
    g.drawLine(x0 + peak, top, x0 + peak, top + h);

    // Drawn last, so the marks lie over the bar and the peak line.
    paint_meter_marks(g, x0, top, width, h);
}

void meter_gui_t::paint_meter_marks(juce::Graphics& g, float x0, float top, int width, float height)
{
    const auto inset = static_cast<float>(m_stripe_inset);
    for (auto& mark : m_marks)
    {
        const float x = x0 + level_fraction(mark.level) * static_cast<float>(width);
        mark.x_position = x;
        g.setColour(mark.colour);
        if (mark.through)
        {
            g.drawLine(x, top - inset, x, top + height + inset);
        }
        else if (inset > 0.0f)
        {
            // A mark that does not go through is drawn only in the insets above and below the bar,
            // so with no inset there is nothing to draw.
            g.drawLine(x, top - inset, x, top);
            g.drawLine(x, top + height, x, top + height + inset);
        }
    }
}
