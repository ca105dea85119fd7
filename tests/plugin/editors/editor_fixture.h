#pragma once

#include "gui/embedded_fonts.h"
#include "gui/gui_test_support.h"
#include "gui/layout.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// The processors' per-user folders and our runtime, with the test display kept for
// the windows.
class editor_environment_t
{
public:
    editor_environment_t() { setenv("DISPLAY", m_display.c_str(), 1); }

private:
    static std::string display()
    {
        const char* value = std::getenv("DISPLAY");
        return value != nullptr ? value : "";
    }
    std::string m_display = display();
    processor_environment_t m_processor_environment;
};

// The editors are tested with the faces built into the plug-ins, also where the system
// has the designed ones, so that every machine measures and draws the same text.
class built_in_fonts_t
{
public:
    built_in_fonts_t()
    {
        for (const auto& face : embedded_faces())
        {
            if (face.stands_in_for == m_normal)
                normal_font = face.family;
            if (face.stands_in_for == m_extra)
                extra_font = face.family;
        }
    }
    ~built_in_fonts_t()
    {
        normal_font = m_normal;
        extra_font = m_extra;
    }

private:
    const std::string m_normal = normal_font;
    const std::string m_extra = extra_font;
};

// A component by its name anywhere below root (root excluded), or null.
inline juce::Component* find_named(juce::Component& root, const juce::String& name)
{
    for (auto* child : root.getChildren())
    {
        if (child->getName() == name)
            return child;
        if (auto* found = find_named(*child, name))
            return found;
    }
    return nullptr;
}

// A real processor with its real editor; messages the user would see are recorded.
template <typename processor_t, typename editor_t>
class editor_test_t : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_available()) << "run under xvfb-run";
        m_processor = create_processor();
        // The processor installs native boxes; the tests keep them off the screen.
        m_messages.emplace();
    }
    // The processor under test; a fixture of another edition makes its own.
    virtual std::unique_ptr<processor_t> create_processor() { return std::make_unique<processor_t>(); }
    void TearDown() override
    {
        m_editor.reset();
        m_processor.reset();
        m_messages.reset();
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
    }

    void prepare(double rate = 48000.0, int block = 512)
    {
        m_processor->setRateAndBufferSizeDetails(rate, block);
        m_processor->prepareToPlay(rate, block);
    }
    // The host's editor, after its first refresh ran.
    editor_t& open_editor()
    {
        auto* created = m_processor->createEditor();
        m_editor.reset(dynamic_cast<editor_t*>(created));
        if (m_editor == nullptr)
        {
            delete created;
            ADD_FAILURE() << "createEditor made another kind of editor";
            std::abort();
        }
        settle();
        return *m_editor;
    }
    // Runs the message loop until the queued refreshes have run, also one that waits out
    // its pacer's pause, which grows with how long the last refresh took (slow builds).
    // Requests that keep coming while it waits are not waited for.
    void settle()
    {
        bool done = false;
        juce::MessageManager::callAsync([&done] { done = true; });
        pump_messages_until([&] { return done; });
        if (m_editor != nullptr)
            for (const auto* pacer : {&m_editor->full_refresh_pacer(), &m_editor->parameter_refresh_pacer()})
                if (pacer->is_waiting())
                {
                    const auto runs = pacer->runs();
                    pump_messages_until([&] { return pacer->runs() != runs || !pacer->is_waiting(); });
                }
        pump_messages_until([] { return false; }, 20);
    }
    juce::Component& named(const juce::String& name)
    {
        auto* found = find_named(*m_editor, name);
        if (found == nullptr)
        {
            ADD_FAILURE() << "no component " << name;
            std::abort();
        }
        return *found;
    }
    juce::String label_text(const juce::String& name) { return dynamic_cast<juce::Label&>(named(name)).getText(); }

    editor_environment_t m_environment;
    built_in_fonts_t m_fonts;
    std::unique_ptr<processor_t> m_processor;
    std::optional<user_message_capture_t> m_messages;
    std::unique_ptr<editor_t> m_editor;
};

struct placed_t
{
    const char* name;
    int x, y, width, height; // in the parent component
};
