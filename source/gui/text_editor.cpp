#include "gui/text_editor.h"

#include "gui/text_rules.h"

text_editor_t::text_editor_t(const juce::String& name)
    : juce::TextEditor(name), block_t(static_cast<juce::Component&>(*this))
{
    setIndents(1, 1);
    // Text typed by the user is fitted like text set by the owner.
    addListener(this);
}

text_editor_t::~text_editor_t()
{
    removeListener(this);
}

juce::Rectangle<int> text_editor_t::content_area() const
{
    return padding_t::content_area(getLocalBounds());
}

void text_editor_t::paint(juce::Graphics& g)
{
    juce::TextEditor::paint(g);
}

void text_editor_t::setText(const juce::String& text, bool sendTextChangeMessage)
{
    juce::TextEditor::setText(m_prefix + text, sendTextChangeMessage);
    // Fitted directly, because with sendTextChangeMessage false no listener call would do it.
    adjust_font_size_height();
}

juce::String text_editor_t::getText() const
{
    return value_after_prefix(juce::TextEditor::getText(), m_prefix);
}

void text_editor_t::textEditorTextChanged(juce::TextEditor&)
{
    adjust_font_size_height();
}

void text_editor_t::focusGained(juce::Component::FocusChangeType cause)
{
    if (m_on_focus)
        m_on_focus(cause);
    juce::TextEditor::focusGained(cause);
}

void text_editor_t::adjust_font_size_height()
{
    if (const auto font = fitted_font(getFont(), m_max_font_height, getText(), content_area().getWidth()))
        applyFontToAllText(*font);
}

juce::Rectangle<int> text_editor_t::text_box(int tw, int fh) const
{
    const auto a = content_area();
    const int x0 = a.getX(), y0 = a.getY(), w = a.getWidth(), h = a.getHeight();
    switch (m_text_justification)
    {
    case juce::Justification::left:
        return {x0, y0 + (h - fh) / 2, tw, fh};
    case juce::Justification::topLeft:
        return {x0, y0, tw, fh};
    case juce::Justification::centredTop:
        return {x0 + (w - tw) / 2, y0, tw, fh};
    case juce::Justification::centredBottom:
        return {x0 + (w - tw) / 2, y0 + h - fh, tw, fh};
    case juce::Justification::centred:
        return {x0 + (w - tw) / 2, y0 + (h - fh) / 2, tw, fh};
    default:
        return {};
    }
}

void text_editor_t::paintOverChildren(juce::Graphics& g)
{
    const auto a = content_area();
    getLookAndFeel().drawTextEditorOutline(g, a.getWidth(), a.getHeight(), *this);

    const auto value = getText();
    const auto text = value.isEmpty() ? m_placeholder : value;
    const auto font = getFont();
    const int tw = static_cast<int>(text_width(font, text));
    const int fh = static_cast<int>(font.getHeight());
    const auto outline_colour = findColour(juce::TextEditor::outlineColourId);

    if (m_outline)
    {
        g.setColour(outline_colour);
        g.strokePath(get_outline_path(juce::Rectangle<int>(a.getX() - 1, a.getY(), juce::jmax(a.getWidth(), -2) + 2,
                                                           juce::jmax(a.getHeight(), 0)),
                                      m_outline_radius),
                     juce::PathStrokeType(m_outline_thickness));
    }
    if (text.isEmpty())
        return;

    const auto box = text_box(tw, fh);
    if (m_placeholder.isNotEmpty() && value.isEmpty())
    {
        g.setColour(m_placeholder_colour);
        g.setFont(font);
        g.drawText(m_placeholder, box, juce::Justification(m_text_justification), true);
    }
    if (m_text_frame)
    {
        g.setColour(outline_colour);
        g.strokePath(
            get_outline_path(juce::Rectangle<int>(box.getX() - 2, box.getY(), tw + 4, fh), m_text_frame_radius),
            juce::PathStrokeType(m_text_frame_thickness));
    }
}
