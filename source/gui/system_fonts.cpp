#include "gui/system_fonts.h"

#include "shared/user_message.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

#if JUCE_MAC
#include <CoreText/CoreText.h>
#elif JUCE_LINUX
#include <fontconfig/fontconfig.h>
#endif

namespace
{
#if JUCE_MAC
std::string to_std_string(CFStringRef text)
{
    if (text == nullptr)
        return {};
    const CFIndex length = CFStringGetLength(text);
    // The worst-case UTF-8 size does not count the terminator that CFStringGetCString writes,
    // hence the extra byte.
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(capacity), '\0');
    if (!CFStringGetCString(text, out.data(), capacity, kCFStringEncodingUTF8))
        return {};
    // Cuts the worst-case buffer back to the text before the first zero byte: "Arial" ends up five
    // bytes long.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The family name attribute of every descriptor in the collection of available fonts.
void add_platform_families(std::vector<std::string>& families)
{
    CTFontCollectionRef collection = CTFontCollectionCreateFromAvailableFonts(nullptr);
    if (collection == nullptr)
        return;
    if (CFArrayRef descriptors = CTFontCollectionCreateMatchingFontDescriptors(collection))
    {
        for (CFIndex i = 0; i < CFArrayGetCount(descriptors); ++i)
        {
            auto descriptor = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(descriptors, i));
            if (auto name =
                    static_cast<CFStringRef>(CTFontDescriptorCopyAttribute(descriptor, kCTFontFamilyNameAttribute)))
            {
                families.push_back(to_std_string(name));
                CFRelease(name);
            }
        }
        CFRelease(descriptors);
    }
    CFRelease(collection);
}
#elif JUCE_LINUX
// Every family name fontconfig knows, including the localised ones a font carries.
void add_platform_families(std::vector<std::string>& families)
{
    if (FcInit() == FcFalse)
        return;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects))
    {
        for (int i = 0; i < set->nfont; ++i)
        {
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
                families.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
}
#else
void add_platform_families(std::vector<std::string>&) {}
#endif
} // namespace

std::vector<std::string> system_font_families()
{
    std::vector<std::string> families;
    // The typefaces the font engine has registered, then the system's collection.
    for (const auto& name : juce::Font::findAllTypefaceNames())
        families.push_back(name.toStdString());
    add_platform_families(families);
    // std::unique drops only neighbouring equals, so sorting comes first: Verdana, Arial, Arial
    // becomes Arial, Verdana.
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    return families;
}

int report_missing_typefaces(const std::vector<std::string>& required, const std::vector<std::string>& families)
{
    int missing = 0;
    std::vector<std::string> named;
    for (const auto& name : required)
    {
        // Two roles drawn with the same face make one message, not two identical ones.
        if (std::binary_search(families.begin(), families.end(), name) ||
            std::find(named.begin(), named.end(), name) != named.end())
            continue;
        named.push_back(name);
        ++missing;
        shared::show_user_message(
            {"Font error",
             "The system font \"" + name + "\" is not found, GUI may be incorrect. Please install the font manually.",
             true});
    }
    return missing;
}
