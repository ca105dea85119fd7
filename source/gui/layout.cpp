#include "gui/layout.h"

#include "gui/system_fonts.h"

#include <algorithm>

#if JUCE_MAC
std::string normal_font = "Avenir";
std::string extra_font = "Arial Unicode MS";
std::string bold_font = "Black";
#else
// The look's typefaces are Apple's; elsewhere the nearest common family stands in.
std::string normal_font = "DejaVu Sans";
std::string extra_font = "DejaVu Sans";
std::string bold_font = "Bold";
#endif

std::shared_ptr<layout_t> g_layout;
int32_t g_layout_num = 0;

namespace
{
juce::Font make_font(const std::string& typeface, const std::string& style, float height, float point_height)
{
    return juce::Font(installed_font_options(typeface, style, height)).withPointHeight(point_height);
}
} // namespace

juce::FontOptions installed_font_options(const std::string& typeface, const std::string& style, float height)
{
    // A font of a family the system does not have gets no typeface, and measuring it
    // then crashes; the system's default sans-serif keeps the editor working.
    static const auto families = system_font_families();
    if (std::find(families.begin(), families.end(), typeface) != families.end())
        return juce::FontOptions(typeface, style, height);
    const bool bold = style == "Bold" || style == "Black";
    return juce::FontOptions(juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

layout_t::layout_t()
    : font_title(make_font(extra_font, "Regular", 12.0f, 13.32f)),
      font_meter(make_font(extra_font, "Regular", 9.0f, 9.99f)),
      font_small(make_font(normal_font, bold_font, 8.5f, 9.52f))
{
}

std::shared_ptr<layout_t> ly()
{
    if (g_layout != nullptr)
        return g_layout;
    auto layout = std::make_shared<layout_t>();
    // The look is drawn with both typefaces; each missing one is named to the user,
    // and the editor goes on with what the system substitutes.
    report_missing_typefaces({normal_font, extra_font}, system_font_families());
    g_layout = layout;
    return g_layout;
}

std::shared_ptr<layout_t> acquire_layout()
{
    ++g_layout_num;
    return ly();
}

void release_layout()
{
    if (g_layout_num <= 0)
        return;
    if (--g_layout_num == 0)
        g_layout.reset();
}
