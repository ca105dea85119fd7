#include "plugin/editor_base.h"

#include "shared/logger.h"
#include "shared/type_name.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace
{
constexpr float k_pixels_per_db = 15.0f;
constexpr float k_min_gain_step_db = 0.1f;
constexpr juce::uint32 k_popup_highlight = 0xFFFEE618;
constexpr juce::uint32 k_popup_highlight_text = 0xFF000000;

// The display the pointer is on, or else the one whose centre is nearest (the later
// one on a tie).
const juce::Displays::Display* display_at(juce::Point<int> point)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    for (const auto& display : displays)
        if (display.totalArea.contains(point))
            return &display;
    const juce::Displays::Display* nearest = nullptr;
    int best = 0;
    for (const auto& display : displays)
    {
        const int distance = display.totalArea.getCentre().getDistanceSquaredFrom(point);
        if (nearest == nullptr || distance <= best)
        {
            nearest = &display;
            best = distance;
        }
    }
    return nearest;
}

// Held against the screen edge in the drag's direction, the pointer cannot move on.
bool pointer_held_at_edge(juce::Point<int> point, int direction)
{
    const auto* display = display_at(point);
    if (display == nullptr)
        return false;
    // A positive direction means the gain is rising, so the pointer moves up, towards smaller y.
    // The bottom test subtracts one because getBottom lies just past the last row.
    if (direction > 0)
        return point.y <= display->totalArea.getY();
    if (direction < 0)
        return point.y >= display->totalArea.getBottom() - 1;
    return false;
}
} // namespace

double round_and_clamp_gain_db(double db)
{
    // NaN would pass through both the rounding and the clamp, so it is replaced first.
    if (std::isnan(db))
        return 0.0;
    // Rounds to tenths, then clamps: -3.14 becomes -31.4, -31 and finally -3.1.
    db = std::round(10.0 * db) / 10.0;
    db = std::clamp(db, static_cast<double>(k_gain_min_db), static_cast<double>(k_gain_max_db));
    return db + 0.0; // no "-0 dB"
}

juce::String gain_text(double db)
{
    return (db > 0.0 ? "+" : "") + juce::String(db) + " dB";
}

std::string rate_khz_text(double sample_rate)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", sample_rate / 1000.0);
    std::string rate(text);
    // Zeros go before the point, so zeros of the whole part survive: 44100 gives "44.100000" and
    // then "44.1", while 48000 gives "48.000000", "48." and "48".
    while (!rate.empty() && rate.back() == '0')
        rate.pop_back();
    while (!rate.empty() && rate.back() == '.')
        rate.pop_back();
    return rate;
}

editor_base_t::shared_widgets_t::shared_widgets_t(layout_t& layout, const juce::String& product_name,
                                                  frame_sizes_t sizes)
{
    logo.setSize(layout.logo_size, layout.row_height);
    logo.add_image("logo_svg");
    logo.type = juce::Justification::left;

    version.setFont(layout.font_small);
    version.setColour(juce::Label::textColourId, layout.grey);
    version.setJustificationType(juce::Justification::bottomLeft);
    version.setSize(sizes.version_width, layout.row_height);
    version.setText(juce::String("ver: ") + k_plugin_version);

    product.setFont(layout.font_title);
    product.setColour(juce::Label::textColourId, layout.white);
    product.type = juce::Justification::topLeft;
    product.setSize(sizes.product_width, 18);
    product.setText(product_name);
    product.m_placement = placement_t::fill;
    // The product title is laid out inside the version label, so adding the version to a row
    // brings the title with it.
    version.add_child_block(&product);

    format.copy_parameters(&version);
    format.setFont(layout.font_small);
    format.setColour(juce::Label::textColourId, layout.grey_dark);
    format.setJustificationType(juce::Justification::centred);
    format.setSize(sizes.format_width, 13);
    format.setText(s_initial_format_text);

    latency_group.setSize(layout.content_width, 22);

    volume.setFont(layout.font_small);
    volume.setColour(juce::Label::textColourId, layout.grey);
    volume.setJustificationType(juce::Justification::centred);
    volume.set_padding(2, 0, 0, 1);
    volume.setSize(48, 13);
    volume.setText("0.0 dB");
    // Typed on double click; leaving the field keeps what was typed.
    volume.setEditable(false, true, false);

    mute.setButtonText("MUTE");
    mute.m_font = layout.font_small;
    mute.setColour(juce::TextButton::buttonColourId, layout.background);
    mute.setColour(juce::TextButton::buttonOnColourId, layout.mute_on);
    mute.setColour(juce::TextButton::textColourOffId, layout.black);
    mute.setColour(juce::TextButton::textColourOnId, layout.white);
    mute.radius = 2.0f;
    mute.corners = 15;
    mute.setSize(41, 14);

    auto mute_group = std::make_shared<component_t>("mute_group");
    mute_group->m_background = layout.control_background;
    mute_group->radius = 2.0f;
    mute_group->corners = 15;
    mute_group->setSize(102, 22);
    volume.m_placement = placement_t::horizontal;
    volume.m_spacing = 0;
    mute_group->add_child_block(&volume);
    mute.m_placement = placement_t::horizontal;
    mute.m_spacing = 5;
    mute_group->add_child_block(&mute);
    mute_group->m_placement = placement_t::horizontal;
    mute_group->m_spacing = 0;
    latency_group.add_child_block(mute_group);

    meter.use_editor_look(layout);
    meter.setOpaque(true);
    meter.setSize(299, layout.meter_height);

    // A text wider than its label (a long name, a wide format line) is drawn smaller,
    // never cut.
    for (auto* label : {&version, &product, &format, &volume})
        label->shrink_to_fit();
}

editor_base_t::editor_base_t(processor_base_t& processor, std::shared_ptr<mtr::meter_info_t> meter_info,
                             const juce::String& product_name, frame_sizes_t sizes)
    : juce::AudioProcessorEditor(processor), block_t(static_cast<juce::Component&>(*this)), m_processor_base(processor),
      m_meter_info(std::move(meter_info)), m_widgets(*m_layout, product_name, sizes)
{
    m_look_and_feel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(k_popup_highlight));
    m_look_and_feel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(k_popup_highlight_text));
    setLookAndFeel(&m_look_and_feel);
}

editor_base_t::~editor_base_t()
{
    // Does nothing when detach has already run. Otherwise it is the last chance to disconnect, and
    // it has no list of combo boxes to close.
    detach({});
}

void editor_base_t::finish_construction()
{
    // Only until the first refresh, which sizes the window for the stream.
    setSize(m_layout->width, 540);
    layout();
    setResizable(false, false);
    setWantsKeyboardFocus(true);

    m_widgets.meter.enable_optimized_drawing(true);

    auto& volume = m_widgets.volume;
    volume.addListener(this);
    // The volume label reports to two listeners: this editor for text editing, and volume_slider
    // for the raw mouse events that drive the gain drag.
    volume.addMouseListener(&m_widgets.volume_slider, false);
    m_widgets.volume_slider.m_on_mouse_down = [this](const juce::MouseEvent& e) { gain_press(e); };
    m_widgets.volume_slider.m_on_mouse_up = [this](const juce::MouseEvent& e) { gain_release(e); };
    m_widgets.volume_slider.m_on_mouse_drag = [this](const juce::MouseEvent& e) { gain_drag(e); };
    volume.m_on_click = [this](const juce::MouseEvent& e) { gain_click(e); };
    m_widgets.mute.addListener(this);
    add_own_listeners();

    m_widgets.meter.m_info = m_meter_info;
    m_widgets.meter.startTimer(meter_gui_t::s_repaint_interval_ms);
    startTimer(s_position_interval_ms);

    update_gui();
    // Registered last, so that a refresh asked for by the processor finds the widgets, listeners
    // and timers in place.
    m_processor_base.set_events(this);
}

void editor_base_t::detach(const std::vector<combobox_t*>& own_boxes)
{
    if (m_detached)
        return;
    m_detached = true;
    // Waits for a refresh request under way on another thread; none comes after.
    m_processor_base.set_events(nullptr);
    m_full_refresh_pacer.stop();
    m_parameter_refresh_pacer.stop();
    stopTimer();
    end_gain_gesture();
    m_widgets.volume.removeListener(this);
    m_widgets.volume.removeMouseListener(&m_widgets.volume_slider);
    m_widgets.mute.removeListener(this);
    // An open list closes with the window.
    for (auto* box : own_boxes)
        box->hidePopup();
    setLookAndFeel(nullptr);
}

void editor_base_t::add_header_row()
{
    auto header = std::make_shared<component_t>();
    header->setSize(m_free_area.getWidth(), m_layout->row_height);
    header->m_placement = placement_t::vertical;
    header->m_spacing = m_layout->header_gap / 2;
    header->m_stretch = true;
    header->type = juce::Justification::top;

    m_widgets.logo.m_placement = placement_t::horizontal;
    m_widgets.logo.m_spacing = 10;
    header->add_child_block(&m_widgets.logo);
    m_widgets.version.m_placement = placement_t::horizontal;
    m_widgets.version.m_spacing = 5;
    header->add_child_block(&m_widgets.version);
    add_child_block(header);
}

void editor_base_t::add_row(block_t& row, int spacing)
{
    row.m_placement = placement_t::vertical;
    row.m_spacing = spacing;
    add_child_block(&row);
}

void editor_base_t::size_for_channels(int channels)
{
    // A stream without channels shows the scale alone.
    const int meter_height = meter_gui_t::height_for_channels(*m_layout, std::max(channels, 0));
    auto& meter = m_widgets.meter;
    meter.setSize(m_layout->content_width, meter_height);
    meter.startTimer(meter_gui_t::s_repaint_interval_ms);
    meter.enable_optimized_drawing(true);
    meter.m_info = m_meter_info;
    // The layout height already includes a meter of meter_height, so only the difference counts: a
    // meter 40 pixels taller makes the window 40 pixels taller.
    setSize(m_layout->width, m_layout->height + meter_height - m_layout->meter_height);
}

bool editor_base_t::is_muted() const
{
    // The cast calls getValue through the base class, where it is public. The value is normalised
    // to 0..1, so half and above reads as on.
    return static_cast<const juce::AudioProcessorParameter&>(*m_processor_base.mute_parameter()).getValue() >= 0.5f;
}

void editor_base_t::update_gui()
{
    // Only asks for a refresh; the pacer decides when it runs. update_parameters_gui does the same
    // through its own pacer.
    m_full_refresh_pacer.request();
}

void editor_base_t::update_parameters_gui()
{
    m_parameter_refresh_pacer.request();
}

void editor_base_t::run_queued(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        lgr_err(lgr_area_editor, "plugin_editor_t::handleAsyncUpdate - Exception of type %s says %s",
                shared::readable_type_name(typeid(e)).c_str(), e.what());
    }
    catch (...)
    {
        lgr_err(lgr_area_editor, "plugin_editor_t::handleAsyncUpdate - Exception of type %s says %s", "unknown",
                "nothing");
    }
}

void editor_base_t::parameter_refresh()
{
    m_widgets.mute.setToggleState(is_muted(), juce::dontSendNotification);
    set_volume(current_gain_db());
}

double editor_base_t::set_volume(double db)
{
    const double shown = round_and_clamp_gain_db(db);
    m_widgets.volume.setText(gain_text(shown));
    return shown;
}

double editor_base_t::current_gain_db() const
{
    return m_processor_base.gain_parameter()->get();
}

void editor_base_t::apply_gain(double db)
{
    const auto shown = static_cast<float>(set_volume(db));
    auto* gain = m_processor_base.gain_parameter();
    if (!juce::approximatelyEqual(gain->get(), shown))
        gain->setValueNotifyingHost(gain->convertTo0to1(shown));
}

void editor_base_t::gain_press(const juce::MouseEvent& e)
{
    m_drag_last_y = e.getMouseDownPosition().toFloat().y;
    // Closes a gesture left open by an earlier press, so that begin and end calls to the host stay
    // paired.
    end_gain_gesture();
    m_processor_base.gain_parameter()->beginChangeGesture();
    m_gesture_open = true;
}

void editor_base_t::gain_release(const juce::MouseEvent&)
{
    end_gain_gesture();
}

void editor_base_t::end_gain_gesture()
{
    if (!m_gesture_open)
        return;
    m_gesture_open = false;
    m_processor_base.gain_parameter()->endChangeGesture();
}

void editor_base_t::gain_drag(const juce::MouseEvent& e)
{
    const float y = e.position.y;
    // Screen y grows downwards, so last minus current is positive for an upward move. Moving up 30
    // pixels gives 30 / 15 = 2 dB.
    const float delta = (m_drag_last_y - y) / k_pixels_per_db;
    m_drag_last_y = y;
    float step = 0.0f;
    if (delta != 0.0f)
    {
        m_drag_direction = delta > 0.0f ? 1 : -1;
        m_drag_speed = 0.0f;
        // The smallest step matches the 0.1 dB rounding: one pixel is about 0.07 dB and is raised
        // to 0.1.
        step = std::max(std::abs(delta), k_min_gain_step_db);
    }
    else
    {
        // Held against the screen's edge the pointer reports no movement; the gain goes
        // on, faster on each event.
        if (!pointer_held_at_edge(e.getScreenPosition(), m_drag_direction))
            return;
        // Successive events at the edge step by 0.5, 1.0, 1.5 dB and so on. Any real movement sets
        // the speed back to zero.
        m_drag_speed += 1.0f;
        step = std::max(std::abs(m_drag_speed * 0.5f), k_min_gain_step_db);
    }
    // The step is added to the processor's present target gain, not to the level at the press, so
    // a change made elsewhere during the drag is kept. From -6.0 dB, 30 pixels up gives -4.0 dB.
    apply_gain(m_drag_direction * static_cast<double>(step) + current_gain_db());
}

// Resets the gain to 0 dB. The flags must match exactly, so a click with Shift held as well, or
// with another button, does nothing.
void editor_base_t::gain_click(const juce::MouseEvent& e)
{
    const int alt_click = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier;
    if (e.mods.getRawFlags() != alt_click)
        return;
    auto* gain = m_processor_base.gain_parameter();
    if (!juce::approximatelyEqual(gain->get(), 0.0f))
        gain->setValueNotifyingHost(gain->convertTo0to1(0.0f));
}

void editor_base_t::editorShown(juce::Label* label, juce::TextEditor& editor)
{
    if (label == &m_widgets.volume)
        editor.setInputRestrictions(5, "+-0123456789.");
}

void editor_base_t::editorHidden(juce::Label* label, juce::TextEditor& editor)
{
    if (label != &m_widgets.volume)
        return;
    const auto typed = editor.getText();
    // An empty field keeps the present gain. Text that holds no number, such as a lone "+", reads
    // as 0 dB.
    apply_gain(typed.isEmpty() ? current_gain_db() : typed.getDoubleValue());
    // The label takes the field's text when it closes: the value as shown, not as typed.
    editor.setText(m_widgets.volume.getText(), false);
}

void editor_base_t::buttonClicked(juce::Button* button)
{
    if (button != &m_widgets.mute)
        return;
    // The toggle is done by hand: the old state is read, the button shows its opposite at once,
    // and the parameter receives that same value.
    const bool was_on = m_widgets.mute.getToggleState();
    m_widgets.mute.setToggleState(!was_on, juce::dontSendNotification);
    set_bool_parameter(*m_processor_base.mute_parameter(), !was_on);
}

void editor_base_t::timerCallback()
{
    const auto position = getScreenPosition();
    // Repaints only when the window has moved on the screen, while position_tick runs on every
    // timer tick.
    if (position != m_screen_position)
    {
        m_screen_position = position;
        repaint();
    }
    position_tick();
}

void editor_base_t::paint(juce::Graphics& g)
{
    g.fillAll(m_layout->background);
}
