#include "gui/label.h"

#include "gui/text_rules.h"
#include "shared/logger.h"

// juce::Label is the first base, so the component exists when block_t registers on it and is still
// alive when block_t unregisters.
label_t::label_t(const juce::String& name, const juce::String& text)
    : juce::Label(name, text), block_t(static_cast<juce::Component&>(*this))
{
    setMinimumHorizontalScale(1.0f);
    set_padding(5, 0, 0, 0);
    addMouseListener(&m_mouse_listener, false);
    m_mouse_listener.m_on_mouse_down = [this](const juce::MouseEvent& e) {
        if (m_on_click)
            m_on_click(e);
    };
    // Text typed into the inline editor is fitted like text set by the owner.
    addListener(this);
}

label_t::~label_t()
{
    removeListener(this);
    removeMouseListener(&m_mouse_listener);
}

juce::Rectangle<int> label_t::content_area() const
{
    return padding_t::content_area(getLocalBounds());
}

void label_t::set_padding(int l, int r, int t, int b)
{
    padding_t::set_padding(l, r, t, b);
    // JUCE places its inline editor by the border, so the border must follow the padding; note
    // that BorderSize takes top, left, bottom, right.
    setBorderSize(juce::BorderSize<int>(t, l, b, r));
}

void label_t::setText(const juce::String& text, juce::NotificationType)
{
    juce::Label::setText(m_prefix + text, juce::dontSendNotification);
    // The silent update does not reach labelTextChanged, so the font is fitted here.
    adjust_font_size_height();
}

juce::String label_t::getText(bool) const
{
    return value_after_prefix(juce::Label::getText(false), m_prefix);
}

void label_t::labelTextChanged(juce::Label*)
{
    adjust_font_size_height();
}

void label_t::adjust_font_size_height()
{
    if (const auto font = fitted_font(getFont(), m_max_font_height, getText(), content_area().getWidth()))
        setFont(*font);
}

void label_t::shrink_to_fit()
{
    // A later call takes the height in use at that moment, so after shrinking to 10 the limit
    // becomes 10.
    m_max_font_height = getFont().getHeight();
    adjust_font_size_height();
}

void label_t::paint(juce::Graphics& g)
{
    g.setColour(findColour(juce::Label::backgroundColourId));
    g.fillPath(get_outline_path());
    if (getCurrentTextEditor() != nullptr)
        return;

    const float factor = isEnabled() ? 1.0f : 0.5f;
    const auto colour = findColour(juce::Label::textColourId);
    g.setColour(
        colour.withAlpha(static_cast<juce::uint8>(juce::jmin(255, juce::roundToInt(colour.getAlpha() * factor)))));
    const auto font = getFont();
    g.setFont(font);
    const auto area = content_area();
    const int lines = juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
    g.drawFittedText(juce::Label::getText(false), area, getJustificationType(), lines, getMinimumHorizontalScale());
}

void label_t::paintOverChildren(juce::Graphics& g)
{
    const auto area = content_area();
    const int x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto outline_colour = findColour(juce::Label::outlineColourId);

    if (m_outline)
    {
        const juce::Rectangle<int> box(x0 - 1, y0, juce::jmax(w, -2) + 2, juce::jmax(h, 0));
        g.setColour(outline_colour);
        g.strokePath(
            get_outline_path(box, m_outline_radius),
            juce::PathStrokeType(m_outline_thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    const auto value = getText();
    if (m_placeholder.isNotEmpty() && value.isEmpty())
    {
        g.setColour(m_placeholder_colour);
        g.setFont(getFont());
        g.drawText(m_placeholder, area.toFloat(), getJustificationType(), true);
    }

    if (!m_text_frame || getCurrentTextEditor() != nullptr)
        return;
    const auto text = value.isEmpty() ? m_placeholder : value;
    if (text.isEmpty())
        return;
    const auto frame = text_frame_area(static_cast<int>(text_width(getFont(), text) + 0.5f));
    g.setColour(outline_colour);
    g.strokePath(get_outline_path(frame, m_text_frame_radius), juce::PathStrokeType(m_text_frame_thickness));
}

juce::Rectangle<int> label_t::text_frame_area(int tw) const
{
    const auto area = content_area();
    const int x0 = area.getX(), w = juce::jmax(area.getWidth(), 0);
    const int y = area.getY() + 2, h = juce::jmax(area.getHeight() - 4, 0);
    switch (getJustificationType().getFlags())
    {
    case juce::Justification::left:
        return {x0 - 1, y, tw + 3, h};
    case juce::Justification::centred:
        return {x0 - 1 + ((w + 1) - (tw + 3)) / 2, y, tw + 3, h};
    default:
        return {x0 - 1, y, w + 1, h};
    }
}

void label_t::copy_parameters(label_t* other)
{
    if (other == nullptr)
    {
        lgr_err(lgr_area_editor, "label_t::copy_parameters - no label to copy from, component name: %s",
                getName().toRawUTF8());
        return;
    }
    setColour(juce::Label::textColourId, other->findColour(juce::Label::textColourId));
    setColour(juce::Label::backgroundColourId, other->findColour(juce::Label::backgroundColourId));
    if (getFont() != other->getFont())
        setFont(other->getFont());
    if (getJustificationType() != other->getJustificationType())
        setJustificationType(other->getJustificationType());
    setSize(other->getWidth(), other->getHeight());
    if (other->corners == 0)
    {
        radius = 0.0f;
        corners = 0;
    }
    else
    {
        radius = other->radius;
        corners |= other->corners;
    }
    type = other->type;
    set_margin(other->margin_t::left, other->margin_t::right, other->margin_t::top, other->margin_t::bottom);
    setMinimumHorizontalScale(other->getMinimumHorizontalScale());
    const auto border = other->getBorderSize();
    // set_padding keeps border and padding equal, so the border read from other serves for both.
    set_padding(border.getLeft(), border.getRight(), border.getTop(), border.getBottom());
    bool self = false, children = false;
    other->getInterceptsMouseClicks(self, children);
    setInterceptsMouseClicks(self, children);
    setAlwaysOnTop(other->isAlwaysOnTop());
}
