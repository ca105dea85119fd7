/*
 * Checks the detection of one host from its type and path, and looks up embedded pictures by
 * resource name, including names that must not be found.
 */
#include "shared/host_helpers.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{
TEST(is_ableton, recognises_live_by_type_or_by_path)
{
    using host = juce::PluginHostType;
    struct case_t
    {
        host::HostType type;
        const char* path;
        bool expected;
    };
    // Versions 7 and 11 are recognised by type alone. The generic type and version 6 also need
    // "ableton" in the path, in either case. For other hosts the path does not count.
    const case_t cases[] = {
        {host::AbletonLive11, "/usr/bin/some-host", true},
        {host::AbletonLive7, "", true},
        {host::AbletonLiveGeneric, "/opt/Live/Live", false},
        {host::AbletonLiveGeneric, "/Applications/ABLETON Live Suite.app", true},
        {host::AbletonLive6, "/Applications/Live 6.app", false},
        {host::AbletonLive6, "/Applications/Ableton Live 6.app", true},
        {host::Reaper, "/Applications/Ableton/REAPER.app", false},
        {host::UnknownHost, "/home/me/ableton/host", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shared::is_ableton(c.type, c.path), c.expected) << c.type << " " << c.path;
}

TEST(embedded_pictures, are_found_by_name_with_their_sizes)
{
    struct case_t
    {
        const char* name;
        int size;
    };
    // The sizes are exact byte counts, so an edited picture needs its number changed here.
    for (const case_t c : {case_t{"arrow_svg", 148}, case_t{"logo_svg", 347}, case_t{"edit_svg", 347}})
    {
        // Starts at a value no lookup should leave behind.
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(std::string(data, 4), "<svg") << c.name;
        // Each is a picture the framework can draw.
        auto xml = juce::parseXML(juce::String::fromUTF8(data, size));
        ASSERT_NE(xml, nullptr) << c.name;
        EXPECT_NE(juce::Drawable::createFromSVG(*xml), nullptr) << c.name;
    }
    for (const char* unknown : {"arrow.svg", "", static_cast<const char*>(nullptr)})
    {
        // Set to -1 so that the 0 expected below must have been written by the failed lookup.
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(unknown, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}
} // namespace
