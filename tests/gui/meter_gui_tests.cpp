/*
 * Renders meter_gui_t and compares pixels with the colours of a layout record. The tests write
 * levels into a meter_info_t that the meter shares, and the next render shows them. Size, channel
 * count and captured drawing area have to agree, so set_channels() sets all three together. On the
 * 104 pixel wide meter a level in dB lands at x = 82 + level, and the expected pixel positions
 * follow from that.
 */
#include "gui/layout.h"
#include "gui/meter_gui.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// With a meter 104 pixels wide the stripes are 84 pixels long from x 10: one pixel per
// dB, −72 dB at x 10, −6 dB at x 76, 0 dB at x 82, +12 dB at x 94.
constexpr int s_width = 104;
constexpr int s_row = 15; // inside the first stripe (y 14 to 17)

// A record of its own, independent of ly() and g_layout. It is built on the first call and lives
// to the end of the program, so references to it stay valid.
const layout_t& look()
{
    static const layout_t layout;
    return layout;
}

class meter_gui_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_info = std::make_shared<mtr::meter_info_t>();
        m_meter.use_editor_look(look());
        m_meter.m_info = m_info;
        // Comes last because set_channels() writes through m_info and sizes the meter from the
        // look.
        set_channels(1);
    }

    void set_channels(int n)
    {
        m_info->set_channel_count(n);
        m_meter.setSize(s_width, meter_gui_t::height_for_channels(look(), n));
        // Must follow setSize(), because it captures the bounds of that moment as the drawing
        // area; the other way round the meter would draw into its old area.
        m_meter.enable_optimized_drawing(true);
    }

    // Takes the record's lock for both writes, so callers must not hold it already. Many tests
    // pass a hold of -80, below the -72 dB end of the scale, to keep the peak line away from the
    // pixels they read.
    void set_levels(int channel, float level_db, float hold_db)
    {
        std::lock_guard lock(m_info->m_lock);
        m_info->m_channels[static_cast<size_t>(channel)].level_db = level_db;
        m_info->m_channels[static_cast<size_t>(channel)].hold_db = hold_db;
    }

    std::shared_ptr<mtr::meter_info_t> m_info;
    meter_gui_t m_meter;
};

TEST(meter_gui_t, height_grows_by_6_pixels_per_further_channel)
{
    // The height is 12 + 6 per channel: 12 with none, 18 with one, 60 with 8 and 108 with 16.
    for (const auto& [channels, height] : {std::pair{0, 12}, {1, 18}, {2, 24}, {8, 60}, {16, 108}})
        EXPECT_EQ(meter_gui_t::height_for_channels(look(), channels), height) << channels;
}

TEST_F(meter_gui_test, editors_marks_are_the_eight_scale_levels)
{
    ASSERT_EQ(m_meter.m_marks.size(), 8u);
    const float levels[] = {12, 0, -12, -24, -36, -48, -60, -72};
    const char* labels[] = {"", "0", "-12 ", "-24 ", "-36 ", "-48 ", "-60 ", "-72 "};
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(m_meter.m_marks[i].level, levels[i]);
        EXPECT_EQ(m_meter.m_marks[i].label, labels[i]);
        EXPECT_TRUE(m_meter.m_marks[i].visible);
        // Index 1 is the 0 dB mark, the only one that runs through the stripes, has its own colour
        // and shifts its label by half a pixel.
        EXPECT_EQ(m_meter.m_marks[i].through, i == 1);
        EXPECT_EQ(m_meter.m_marks[i].colour, i == 1 ? look().zero_mark : look().grey);
        EXPECT_EQ(m_meter.m_marks[i].label_offset, i == 1 ? 0.5f : 0.0f);
    }
}

TEST_F(meter_gui_test, bar_length_and_colour_follow_the_fixed_scale)
{
    const auto blue = look().blue, orange = look().orange, red = look().red, track = look().meter_track;
    struct case_t
    {
        float level;
        std::vector<std::pair<int, juce::Colour>> pixels;
    };
    // A bar ends at x = 82 + level: -6 ends at 76, so 75 is blue and 77 is track; -3 ends at 79,
    // so 77 is orange and 80 is track. Levels beyond the scale are clamped: -90 looks like -72 and
    // 30 looks like 12.
    const case_t cases[] = {
        {-72.0f, {{12, track}, {50, track}, {80, track}, {90, track}}},
        {-90.0f, {{12, track}, {75, track}, {93, track}}},
        {-6.0f, {{12, blue}, {74, blue}, {75, blue}, {77, track}, {90, track}}},
        {-3.0f, {{12, blue}, {74, blue}, {77, orange}, {80, track}}},
        {12.0f, {{12, blue}, {74, blue}, {77, orange}, {80, orange}, {84, red}, {93, red}}},
        {30.0f, {{12, blue}, {77, orange}, {84, red}, {93, red}}},
    };
    for (const auto& c : cases)
    {
        set_levels(0, c.level, -80.0f);
        const auto image = render(m_meter);
        for (const auto& [x, colour] : c.pixels)
            EXPECT_EQ(image.getPixelAt(x, s_row), colour) << "level " << c.level << " at x " << x;
    }
}

TEST_F(meter_gui_test, colour_changes_with_hard_edges_at_minus_6_and_0_db)
{
    set_levels(0, 12.0f, -80.0f);
    const auto image = render(m_meter);
    const auto blue = look().blue, orange = look().orange, red = look().red;
    for (int x = 11; x < 93; ++x)
    {
        if (x == 81 || x == 82)
            continue; // the 0 dB line
        const auto pixel = image.getPixelAt(x, s_row);
        EXPECT_TRUE(pixel == blue || pixel == orange || pixel == red) << "no blend at x " << x;
        // Columns 75 and 76, next to the -6 dB edge, fall back to the pixel itself, so either
        // colour passes there; the check above still rules out a blend. From 77 to 80 orange is
        // required, and from 83 on red.
        const auto expected = x < 75 ? blue : (x > 76 && x < 81 ? orange : (x > 82 ? red : pixel));
        EXPECT_EQ(pixel, expected) << "x " << x;
    }
}

TEST_F(meter_gui_test, peak_line_sits_at_the_hold_level_and_at_the_right_end_above_12_db)
{
    set_levels(0, -72.0f, -71.5f); // x 10.5: fills column 10
    auto image = render(m_meter);
    EXPECT_EQ(image.getPixelAt(10, s_row), look().grey_mid);
    EXPECT_EQ(image.getPixelAt(12, s_row), look().meter_track);

    set_levels(0, -72.0f, 40.0f); // clamped to the end of the stripe: x 94
    image = render(m_meter);
    // The line is one pixel wide and centred on x 94, so it covers 93.5 to 94.5 and fills only
    // half of column 93. That gives an even mix of track and line colour, compared with a
    // tolerance of 8.
    const auto half = look().meter_track.interpolatedWith(look().grey_mid, 0.5f);
    EXPECT_LE(colour_distance(image.getPixelAt(93, s_row), half), 8);
    EXPECT_EQ(image.getPixelAt(91, s_row), look().meter_track);
}

TEST_F(meter_gui_test, zero_db_mark_crosses_every_stripe_and_marks_are_recorded)
{
    set_levels(0, -72.0f, -80.0f);
    const auto image = render(m_meter);
    // The mark is centred on x 82 and so covers half of column 81 and half of column 82.
    const auto half = look().meter_track.interpolatedWith(look().zero_mark, 0.5f);
    EXPECT_LE(colour_distance(image.getPixelAt(81, s_row), half), 8);
    EXPECT_LE(colour_distance(image.getPixelAt(82, s_row), half), 8);
    // Painting records the positions, so they are read after render().
    EXPECT_FLOAT_EQ(m_meter.m_marks[1].x_position, 82.0f);
    EXPECT_FLOAT_EQ(m_meter.m_marks[0].x_position, 94.0f);
    EXPECT_FLOAT_EQ(m_meter.m_marks[7].x_position, 10.0f);
}

TEST_F(meter_gui_test, two_channels_give_two_4_pixel_stripes_at_y_14_and_20)
{
    set_channels(2);
    ASSERT_EQ(m_meter.getHeight(), 24);
    set_levels(0, 12.0f, -80.0f);
    set_levels(1, -72.0f, -80.0f);
    const auto image = render(m_meter);
    for (int y = 14; y < 24; ++y)
    {
        // Rows 14 to 17 are the first stripe, 18 and 19 the gap, 20 to 23 the second stripe. At x
        // 50 the full bar is blue and the silent one shows the track.
        const auto expected = y < 18 ? look().blue : (y < 20 ? look().background : look().meter_track);
        EXPECT_EQ(image.getPixelAt(50, y), expected) << "y " << y;
    }
    EXPECT_EQ(image.getPixelAt(50, 13), look().background);
}

TEST_F(meter_gui_test, no_channels_shows_only_the_background_and_the_scale)
{
    // Changes the record only, not through set_channels(), so the meter keeps its one-channel
    // height and rows 14 to 17 exist to be checked.
    m_info->set_channel_count(0);
    const auto image = render(m_meter);
    int scale_pixels = 0;
    for (int x = 0; x < s_width; ++x)
    {
        for (int y = 14; y < 18; ++y)
            EXPECT_EQ(image.getPixelAt(x, y), look().background) << x << "," << y;
        for (int y = 0; y < 14; ++y)
            scale_pixels += image.getPixelAt(x, y) != look().background;
    }
    // A loose lower bound, because the exact number of text pixels depends on the font.
    EXPECT_GT(scale_pixels, 20);
}

TEST_F(meter_gui_test, scale_label_for_12_db_is_centred_on_its_tick)
{
    const auto image = render(m_meter);
    // The tick: rows 8 to 12 at x 94.
    EXPECT_NE(image.getPixelAt(93, 10), look().background);
    EXPECT_EQ(image.getPixelAt(90, 10), look().background);

    // Finds the centre of the label as the mean x weighted by how far each pixel differs from the
    // background. Pixel centres lie at x + 0.5, so equal ink in columns 93 and 94 gives 94.0.
    // Starting at x 88 keeps out the "0" label near x 82, and stopping above row 7 keeps out the
    // tick.
    double sum = 0, weight = 0;
    for (int y = 0; y < 7; ++y)
        for (int x = 88; x < s_width; ++x)
        {
            const double ink = colour_distance(image.getPixelAt(x, y), look().background);
            sum += ink * (x + 0.5);
            weight += ink;
        }
    ASSERT_GT(weight, 0.0);
    EXPECT_NEAR(sum / weight, 94.0, 1.5) << "\"12\" is centred on x 94";
}

TEST_F(meter_gui_test, nothing_is_drawn_without_a_level_record)
{
    m_meter.m_info.reset();
    juce::Image image(juce::Image::ARGB, s_width, 18, true);
    juce::Graphics g(image);
    // Magenta serves as a marker: if paint() drew anything at these points, the colour would be
    // gone.
    g.fillAll(juce::Colours::magenta);
    m_meter.paint(g);
    EXPECT_EQ(image.getPixelAt(50, s_row), juce::Colours::magenta);
    EXPECT_EQ(image.getPixelAt(94, 3), juce::Colours::magenta);
}

TEST_F(meter_gui_test, a_record_shorter_than_its_count_draws_the_missing_channels_silent)
{
    set_channels(2);
    set_levels(0, 12.0f, -80.0f);
    {
        std::lock_guard lock(m_info->m_lock);
        // The count still says 2 while the list holds one entry. The second stripe must then show
        // the bare track and not read past the end of the list.
        m_info->m_channels.resize(1);
    }
    const auto image = render(m_meter);
    EXPECT_EQ(image.getPixelAt(50, 15), look().blue);
    EXPECT_EQ(image.getPixelAt(50, 21), look().meter_track);
}

TEST_F(meter_gui_test, timer_lets_channels_without_audio_fall_and_leaves_fed_ones)
{
    set_channels(2);
    std::vector<float> full(256, 1.0f);
    // Entry j reads the pointer at index j, whatever `first` is: both slots are filled.
    const float* channel[] = {full.data(), full.data()};
    const auto now = mtr::now_us();
    // Samples of 1.0 are full scale, 0 dB. After 5 s without audio, channel 0 has fallen by 5 x
    // 11.8 = 59 dB, which lies inside the limits of -65 and -50 below. Channel 1 was fed just now
    // and must stay near 0 dB.
    mtr::update_meters(*m_info, channel, 1, 0, 256, now - 5000000); // last block 5 s ago
    mtr::update_meters(*m_info, channel, 1, 1, 256, now);           // a block just now
    m_meter.timerCallback();
    // Taken only after the timer callback, which works on the same record.
    std::lock_guard lock(m_info->m_lock);
    EXPECT_LT(m_info->m_channels[0].level_db, -50.0f) << "5 s at 11.8 dB/s";
    EXPECT_GT(m_info->m_channels[0].level_db, -65.0f);
    EXPECT_GT(m_info->m_channels[1].level_db, -5.0f);
}

TEST_F(meter_gui_test, drawing_area_is_the_one_captured_when_optimised_drawing_was_enabled)
{
    set_levels(0, 12.0f, -80.0f);
    m_meter.enable_optimized_drawing(true);
    EXPECT_EQ(m_meter.m_dirty, juce::Rectangle<int>(0, 0, s_width, 18));
    EXPECT_TRUE(m_meter.m_optimized);
    m_meter.setSize(s_width, 24); // sized later: still drawn into the captured area
    const auto image = render(m_meter);
    EXPECT_EQ(image.getPixelAt(50, s_row), look().blue);
    // Row 20 lies inside the new height of 24 but outside the captured 18 rows, so nothing is
    // drawn there.
    EXPECT_EQ(image.getPixelAt(50, 20).getAlpha(), 0);
}
} // namespace
