#include "gui/embedded_fonts.h"

#include "shared/logger.h"

#include <quelbar_font_data.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <mutex>

namespace
{
struct embedded_font_file_t
{
    embedded_face_t face;
    const char* data;
    int size;
};

const std::vector<embedded_font_file_t>& font_files()
{
    // Lato Black is nearly as wide as Avenir Black; Liberation Sans has Arial's metrics.
    static const std::vector<embedded_font_file_t> files{
        {{"Lato", "Black", "Avenir"}, quelbar_font_data::LatoBlack_ttf, quelbar_font_data::LatoBlack_ttfSize},
        {{"Liberation Sans", "Regular", "Arial Unicode MS"},
         quelbar_font_data::LiberationSansRegular_ttf,
         quelbar_font_data::LiberationSansRegular_ttfSize},
    };
    return files;
}

bool has_family(const std::vector<std::string>& families, const std::string& family)
{
    return std::find(families.begin(), families.end(), family) != families.end();
}
} // namespace

const std::vector<embedded_face_t>& embedded_faces()
{
    static const std::vector<embedded_face_t> faces = [] {
        std::vector<embedded_face_t> out;
        for (const auto& file : font_files())
            out.push_back(file.face);
        return out;
    }();
    return faces;
}

bool engine_knows(const embedded_face_t& face)
{
    return juce::Font::findAllTypefaceStyles(face.family).contains(juce::String(face.style));
}

int register_embedded_fonts()
{
    // The font engine knows a face from memory only while its typeface lives, and only
    // until the framework shuts down (a host closing every instance of the plug-in);
    // the faces are registered again when the engine has lost them.
    static std::mutex mutex;
    static std::vector<juce::Typeface::Ptr> registered;
    std::lock_guard lock(mutex);
    const auto& faces = embedded_faces();
    if (!registered.empty() && std::all_of(faces.begin(), faces.end(), engine_knows))
        return static_cast<int>(registered.size());
    registered.clear();
    for (const auto& file : font_files())
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor(file.data, static_cast<size_t>(file.size));
        if (typeface == nullptr || !engine_knows(file.face))
        {
            lgr_err(lgr_area_editor, "register_embedded_fonts - the built-in face %s %s could not be registered",
                    file.face.family.c_str(), file.face.style.c_str());
            continue;
        }
        registered.push_back(typeface);
    }
    return static_cast<int>(registered.size());
}

std::string face_in_use(const std::string& designed, const std::vector<std::string>& families)
{
    if (has_family(families, designed))
        return designed;
    for (const auto& face : embedded_faces())
        if (face.stands_in_for == designed && has_family(families, face.family))
            return face.family;
    return designed;
}
