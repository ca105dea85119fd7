#include "gui/layout.h"

#include "gui/embedded_fonts.h"
#include "gui/system_fonts.h"

#include <algorithm>

// The look's typefaces are Apple's; where the system lacks one, a built-in face stands in.
std::string normal_font = "Avenir";
std::string extra_font = "Arial Unicode MS";
std::string bold_font = "Black";

std::shared_ptr<layout_t> g_layout;
int32_t g_layout_num = 0;

namespace
{
juce::Font make_font(const std::string& typeface, const std::string& style, float height, float point_height)
{
    return juce::Font(installed_font_options(typeface, style, height)).withPointHeight(point_height);
}
} // namespace

const std::vector<std::string>& available_font_families()
{
    // Every font is made after this call: the built-in faces are registered before the
    // first one, and again after the framework restarted.
    register_embedded_fonts();
    static const auto families = system_font_families();
    return families;
}

juce::FontOptions installed_font_options(const std::string& designed, const std::string& style, float height)
{
    // A font of a family the system does not have gets no typeface, and measuring it
    // then crashes; the system's default sans-serif keeps the editor working.
    const auto& families = available_font_families();
    const auto typeface = face_in_use(designed, families);
    if (std::find(families.begin(), families.end(), typeface) != families.end())
        return juce::FontOptions(typeface, style, height);
    const bool bold = style == "Bold" || style == "Black";
    return juce::FontOptions(juce::Font::getDefaultSansSerifFontName(), height,
                             bold ? juce::Font::bold : juce::Font::plain);
}

layout_t::layout_t()
    : font_title(make_font(extra_font, "Regular", 12.0f, 13.32f)),
      font_meter(make_font(extra_font, "Regular", 9.0f, 9.99f)),
      font_small(make_font(normal_font, bold_font, 8.5f, 9.52f))
{}

std::shared_ptr<layout_t> ly()
{
    if (g_layout != nullptr)
        return g_layout;
    auto layout = std::make_shared<layout_t>();
    // The look is drawn with the faces in use; each missing one is named to the user
    // once, and the editor goes on with what the system substitutes.
    const auto& families = available_font_families();
    report_missing_typefaces({face_in_use(normal_font, families), face_in_use(extra_font, families)}, families);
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
