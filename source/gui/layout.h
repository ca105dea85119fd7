#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Typeface and style names the look relies on (module-wide, set when the module loads).
extern std::string normal_font;
extern std::string extra_font;

extern std::string bold_font;

// The families the font engine can draw, built-in faces included (read once per module).
const std::vector<std::string>& available_font_families();
// Font options for the face in use for a designed typeface (see face_in_use) and a
// style, or for the system's default sans-serif when neither is available.
juce::FontOptions installed_font_options(const std::string& designed, const std::string& style, float height);

// The one record of editor sizes, colours and fonts of a plug-in module.
struct layout_t
{
    layout_t();

    int width = 329;
    int height = 221;
    int header_gap = 18;
    int logo_size = 40;
    int row_height = 40;
    int content_width = 289;
    int meter_stripe_height = 4;
    int meter_stripe_inset = 0;
    int meter_stripe_gap = 2;
    int meter_scale_height = 14;
    int meter_height = 18;

    juce::Colour background{0xFF272728};
    juce::Colour white{0xFFFFFFFF};
    juce::Colour black{0xFF000000};
    juce::Colour orange{0xFFFF7B23};
    juce::Colour red{0xFFE10006};
    juce::Colour blue{0xFF00A3FF};
    juce::Colour mute_on{0xFFE21D64};
    juce::Colour grey{0xFF999999};
    juce::Colour grey_mid{0xFF8E8E8E};
    juce::Colour grey_dark{0xFF545151};
    juce::Colour combo_text{0xFF999999};
    juce::Colour control_background{0xFF1E1E1E};
    juce::Colour meter_track{0xFF303030};
    juce::Colour zero_mark{0xFFA11447};

    juce::Font font_title;
    juce::Font font_meter;
    juce::Font font_small;
};

// Shared by all open editors of the module; empty while none is open.
extern std::shared_ptr<layout_t> g_layout;
// Open editors of the module.
extern int32_t g_layout_num;

// The module's layout record, created (and its typefaces checked) on first use.
std::shared_ptr<layout_t> ly();

// An editor's share of the record: the constructor takes one, the destructor gives it
// back; when the last editor gives it back the record is dropped, so the next editor
// builds and checks a fresh one.
std::shared_ptr<layout_t> acquire_layout();
void release_layout();
