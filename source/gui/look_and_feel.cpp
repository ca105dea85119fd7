#include "gui/look_and_feel.h"

#include "gui/label.h"
#include "gui/text_button.h"
#include "gui/text_editor.h"

#include <cmath>

namespace
{
// The area left after an inset on every side.
juce::Rectangle<int> inset_area(int width, int height, int inset)
{
    if (inset <= 0)
        return {0, 0, width, height};
    // A size of 100 by 40 with inset 4 gives 4, 4, 92, 32; an inset above half the size gives an
    // empty area, not a negative one.
    return {inset, inset, juce::jmax(width - 2 * inset, 0), juce::jmax(height - 2 * inset, 0)};
}

// The thin outline over a widget: its corners a little tighter than the body's.
void stroke_outline(juce::Graphics& g, const block_t& block, juce::Rectangle<float> area, float thickness,
                    juce::Colour colour)
{
    // A stroke straddles its path, so moving the path in by half the thickness keeps it inside
    // area: 2 thick on a width of 100 runs from 1 to 99 and covers 0 to 100.
    const juce::Rectangle<float> r(area.getX() + thickness / 2, area.getY() + thickness / 2,
                                   juce::jmax(area.getWidth() - thickness, 0.0f),
                                   juce::jmax(area.getHeight() - thickness, 0.0f));
    g.setColour(colour);
    g.strokePath(block.get_outline_path(r, 0.9f * block.radius), juce::PathStrokeType(thickness));
}

// A button's colour in its state: the colour of the on or off id, or, while disabled, the
// disabled colour set for that state (a toggle may have one for each).
juce::Colour state_colour(const text_button_t& b, int on_id, int off_id, juce::Colour disabled_on,
                          juce::Colour disabled_off)
{
    const bool toggled = b.getToggleState();
    if (!b.isEnabled())
    {
        const auto disabled = b.m_toggle_disabled_colours && toggled ? disabled_on : disabled_off;
        if (!is_unset(disabled))
            return disabled;
    }
    return b.findColour(toggled ? on_id : off_id);
}

} // namespace

lf_normal_t::lf_normal_t()
{
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::TabbedButtonBar::tabOutlineColourId, juce::Colour(0x00000000));
}

void lf_normal_t::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                       bool highlighted, bool down)
{
    auto* b = dynamic_cast<text_button_t*>(&button);
    if (b == nullptr)
    {
        juce::LookAndFeel_V4::drawButtonBackground(g, button, background, highlighted, down);
        return;
    }
    const auto base = state_colour(*b, juce::TextButton::buttonOnColourId, juce::TextButton::buttonColourId,
                                   b->m_disabled_background_on, b->m_disabled_background);

    const int inset = juce::jmax(static_cast<int>(std::ceil(b->m_shadow_inset)), b->m_shadow_size);
    const auto body = inset_area(b->getWidth(), b->getHeight(), inset);
    const auto path = b->get_outline_path(body);
    if (b->m_shadow_size > 0 && b->m_shadow != nullptr)
        b->m_shadow->drawForPath(g, path);
    g.setColour(base);
    g.fillPath(path);

    if (b->m_outline_thickness != 0.0f)
        stroke_outline(g, *b, b->getLocalBounds().toFloat(), b->m_outline_thickness, b->m_outline_colour);

    if (juce::Component::getCurrentlyFocusedComponent() == b)
    {
        const juce::Rectangle<float> ring(static_cast<float>(body.getX()) + 0.5f,
                                          static_cast<float>(body.getY()) + 0.5f,
                                          static_cast<float>(juce::jmax(body.getWidth() - 1, 0)),
                                          static_cast<float>(juce::jmax(body.getHeight() - 1, 0)));
        g.setColour(is_unset(b->m_focus_colour) ? combobox_t::focus_ring_colour(base) : b->m_focus_colour);
        g.strokePath(b->get_outline_path(ring, -1.0f), juce::PathStrokeType(0.5f));
    }
}

juce::Colour lf_normal_t::interaction_colour(juce::Colour colour, bool highlighted, bool down)
{
    const float amount = highlighted ? 0.3f : (down ? 0.5f : 0.0f);
    if (amount == 0.0f)
        return colour;
    // Dark colours are lightened and bright ones darkened, so the change shows at either end:
    // brightness 0.6 is darkened, black is lightened.
    return colour.getBrightness() <= 0.5f ? colour.brighter(amount) : colour.darker(amount);
}

void lf_normal_t::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    auto* b = dynamic_cast<text_button_t*>(&button);
    if (b == nullptr)
    {
        juce::LookAndFeel_V2::drawButtonText(g, button, highlighted, down);
        return;
    }
    const auto colour = state_colour(*b, juce::TextButton::textColourOnId, juce::TextButton::textColourOffId,
                                     b->m_disabled_text_on, b->m_disabled_text);
    g.setColour(interaction_colour(colour, highlighted, down));
    g.setFont(b->m_font);
    g.drawText(b->getButtonText(), b->content_area(b->getLocalBounds()).toFloat(), juce::Justification::centred, true);
}

void lf_normal_t::fillTextEditorBackground(juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // A label's inline editor takes the label's content area and justification.
    if (auto* label = dynamic_cast<label_t*>(editor.getParentComponent()))
    {
        editor.setBounds(label->content_area());
        if (editor.getJustificationType() != label->getJustificationType())
            editor.setJustification(label->getJustificationType());
    }
    // The inline editor of a label_t is a plain JUCE editor and gets no fill here; label_t::paint
    // has already filled the background behind it.
    if (auto* field = dynamic_cast<text_editor_t*>(&editor))
    {
        g.setColour(field->findColour(juce::TextEditor::backgroundColourId));
        g.fillPath(field->get_outline_path());
    }
}

// Left empty so that JUCE's standard editor outline is not drawn.
void lf_normal_t::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) {}

void lf_normal_t::drawComboBox(juce::Graphics& g, int width, int height, bool down, int button_x, int button_y,
                               int button_w, int button_h, juce::ComboBox& box)
{
    auto* c = dynamic_cast<combobox_t*>(&box);
    if (c == nullptr)
    {
        juce::LookAndFeel_V4::drawComboBox(g, width, height, down, button_x, button_y, button_w, button_h, box);
        return;
    }
    const auto area = inset_area(width, height, static_cast<int>(std::ceil(c->m_inset)));
    g.setColour(c->findColour(juce::ComboBox::backgroundColourId, true));
    g.fillPath(c->get_outline_path(area));

    if (c->m_outline_thickness != 0.0f)
        stroke_outline(g, *c, area.toFloat(), c->m_outline_thickness, c->m_outline_colour);

    if (c->m_arrow == nullptr)
        return;
    // Capped so that gap cannot become negative. Without an inset, height 40 and arrow height 10
    // give gap 15, rest 25 and an arrow box 10 high.
    const int arrow_height = juce::jmin(c->m_arrow_height, height);
    // The box ends at the right edge and the arrow sits at the box's left, so the margin stays
    // free on the right: arrow 12 plus margin 8 gives a box 20 wide.
    const int box_width = juce::jmin(c->m_arrow_width + c->m_arrow_margin, width, area.getWidth());
    const int gap = (height - arrow_height) / 2;
    const int top = juce::jmin(area.getHeight(), gap);
    const int rest = area.getHeight() - top;
    const int bottom = juce::jmin(rest, gap);
    const juce::Rectangle<int> arrow(area.getRight() - box_width, area.getY() + top, box_width, rest - bottom);
    c->m_arrow->drawWithin(g, arrow.toFloat(), juce::RectanglePlacement::xLeft, 1.0f);
}

juce::Font lf_normal_t::getComboBoxFont(juce::ComboBox& box)
{
    if (auto* c = dynamic_cast<combobox_t*>(&box))
        return c->get_font();
    return juce::LookAndFeel_V4::getComboBoxFont(box);
}

juce::Label* lf_normal_t::createComboBoxTextBox(juce::ComboBox& box)
{
    // The box text is never squeezed.
    auto* label = juce::LookAndFeel_V2::createComboBoxTextBox(box);
    if (label->getMinimumHorizontalScale() != 1.0f)
    {
        label->setMinimumHorizontalScale(1.0f);
        label->repaint();
    }
    return label;
}

void lf_normal_t::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // A box 120 wide with left padding 8 and right padding 24 gets a label at x 8, 88 wide.
    if (auto* c = dynamic_cast<combobox_t*>(&box))
        label.setBounds(c->padding_t::left, c->padding_t::top,
                        juce::jmax(box.getWidth() - (c->padding_t::right + c->padding_t::left), 0),
                        juce::jmax(box.getHeight() - (c->padding_t::bottom + c->padding_t::top), 0));
    else
        label.setBounds(1, 1, juce::jmax(box.getWidth() - 30, 0), juce::jmax(box.getHeight() - 2, 0));
    const auto font = getComboBoxFont(box);
    if (label.getFont() != font)
        label.setFont(font);
}

juce::PopupMenu::Options lf_normal_t::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    // For any other kind of box the cast yields null, which clears the box remembered from an
    // earlier menu.
    m_combobox = dynamic_cast<combobox_t*>(&box);
    return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu(box, label);
}

void lf_normal_t::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    auto* c = dynamic_cast<combobox_t*>(&box);
    if (c == nullptr)
    {
        juce::LookAndFeel_V4::drawComboBoxTextWhenNothingSelected(g, box, label);
        return;
    }
    // Forced to full opacity, where the stock drawing fades this text.
    g.setColour(c->findColour(juce::ComboBox::textColourId).withAlpha(1.0f));
    g.setFont(label.getLookAndFeel().getLabelFont(label));
    const auto area = c->content_area(getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()));
    g.drawText(c->getTextWhenNothingSelected(), area.toFloat(), label.getJustificationType(), true);
}

lf_ndi_t::~lf_ndi_t() = default;

juce::Path lf_ndi_t::getTickShape(float)
{
    // The height argument is ignored. JUCE's stock tick drawing scales the shape to its target, so
    // the 15 by 15 size matters less than the round form.
    juce::Path dot;
    dot.addEllipse(0.0f, 0.0f, 15.0f, 15.0f);
    return dot;
}
