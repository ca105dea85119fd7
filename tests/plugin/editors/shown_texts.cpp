/*
 * Walks a window's component tree and measures the texts its widgets draw against the width each
 * has for them. shown_texts gathers the entries from the root down, and texts_that_do_not_fit
 * keeps those that are too wide and turns them into readable lines.
 */
#include "shown_texts.h"

#include "gui/text_button.h"
#include "gui/text_editor.h"
#include "gui/text_rules.h"

#include <cstdio>

namespace
{
// A combo box draws its text with a label of its own, which has no name.
std::string widget_name(const juce::Component& component)
{
    // An unnamed child borrows its parent's name: the label inside a box named latency is reported
    // as latency (text). An unnamed root has no parent to ask and gives an empty name.
    if (component.getName().isNotEmpty() || component.getParentComponent() == nullptr)
        return component.getName().toStdString();
    return component.getParentComponent()->getName().toStdString() + " (text)";
}

void add_text(std::vector<shown_text_t>& texts, const juce::Component& widget, const juce::String& text,
              const juce::Font& font, int room)
{
    // Blank texts, such as a format line of one space, are not recorded.
    if (text.trim().isNotEmpty())
        texts.push_back({widget_name(widget), text, text_width(font, text), room});
}

// The text of one widget, when it draws one.
void add_widget_text(juce::Component& widget, std::vector<shown_text_t>& texts)
{
    if (auto* label = dynamic_cast<juce::Label*>(&widget))
        add_text(texts, *label, label->getText(), label->getFont(),
                 label->getBorderSize().subtractedFrom(label->getLocalBounds()).getWidth());
    else if (auto* field = dynamic_cast<text_editor_t*>(&widget))
        // The field keeps an indent on both sides of its text.
        add_text(texts, *field, field->juce::TextEditor::getText(), field->getFont(),
                 field->content_area().getWidth() - 2 * field->getLeftIndent());
    else if (auto* button = dynamic_cast<text_button_t*>(&widget))
        add_text(texts, *button, button->getButtonText(), button->m_font,
                 button->content_area(button->getLocalBounds()).getWidth());
}

// A hidden child is skipped with everything below it. The root itself is measured without a
// visibility check.
void collect(juce::Component& component, std::vector<shown_text_t>& texts)
{
    add_widget_text(component, texts);
    for (auto* child : component.getChildren())
        if (child->isVisible())
            collect(*child, texts);
}

} // namespace

std::vector<shown_text_t> shown_texts(juce::Component& root)
{
    std::vector<shown_text_t> texts;
    collect(root, texts);
    return texts;
}

std::vector<std::string> texts_that_do_not_fit(juce::Component& root)
{
    std::vector<std::string> cut;
    for (const auto& shown : shown_texts(root))
    {
        // A text exactly as wide as its room still fits.
        if (shown.width <= static_cast<float>(shown.room))
            continue;
        // Only the two numbers go through the fixed buffer; the widget name and text are joined as
        // strings, so their length is not limited by it.
        char figures[64];
        std::snprintf(figures, sizeof(figures), "\" is %.1f px wide in %d px", shown.width, shown.room);
        cut.push_back(shown.widget + " \"" + shown.text.toStdString() + figures);
    }
    return cut;
}
