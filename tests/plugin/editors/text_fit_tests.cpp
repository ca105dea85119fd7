#include "editor_fixture.h"
#include "shown_texts.h"

#include "../../ndi/client/client_fixture.h"
#include "gui/text_rules.h"
#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

#include <functional>
#include <string>
#include <vector>

// Every text of both windows fits its widget at its font in every state the product can
// show: measured with the font's own string width against the widget's content width.
namespace
{
// One state a window can show: its description and how to bring it about.
struct state_t
{
    std::string name;
    std::function<void()> show;
    // The one widget the state changes, checked alone; none: the whole window.
    juce::Component* changed = nullptr;
};

const std::vector<double> k_host_rates{8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
const std::vector<unsigned> k_frame_sizes{1, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
const std::vector<std::string> k_names{"QUELBAR Transmitter", "QUELBAR Transmitter 99", "QUELBAR Transmitter Lite",
                                       "QUELBAR Transmitter Lite 99"};

// The gain from -144 to +12 dB in the display's 0.1 dB steps, and the mute button off
// and on: the same widgets in both windows.
std::vector<state_t> gain_and_mute_states(editor_base_t& editor)
{
    std::vector<state_t> states;
    for (int tenths = -1440; tenths <= 120; ++tenths)
    {
        const double db = tenths / 10.0;
        const auto show = [&editor, db] { editor.set_volume(db); };
        states.push_back({"gain " + gain_text(db).toStdString(), show, &editor.widgets().volume});
    }
    for (const bool on : {false, true})
        states.push_back({on ? "muted" : "not muted",
                          [&editor, on] { editor.widgets().mute.setToggleState(on, juce::dontSendNotification); }});
    return states;
}

// Shows each state in turn and collects every text that does not fit; the widths go
// into the failure message.
std::vector<std::string> cut_texts(juce::Component& window, const std::vector<state_t>& states)
{
    std::vector<std::string> cut;
    for (const auto& state : states)
    {
        state.show();
        for (const auto& text : texts_that_do_not_fit(state.changed != nullptr ? *state.changed : window))
            cut.push_back(state.name + ": " + text);
    }
    return cut;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

using transmitter_text_fit_test = editor_test_t<transmitter::plugin_processor_t, transmitter::plugin_editor_t>;

class receiver_text_fit_test : public editor_test_t<receiver::plugin_processor_t, receiver::plugin_editor_t>
{
protected:
    // Picks the source in the list, as the user does, once it is on the network; what
    // went wrong, or nothing once its format has reached the window. Generous bounds: a
    // loaded machine is slow to discover and to connect.
    std::string pick(const std::string& full_name)
    {
        if (!pump_messages_until([&] { return m_processor->ndi_client()->sources().count(full_name) > 0; }, 60000))
            return "not discovered";
        auto& sources = m_editor->components().sources;
        const auto listed_id = [&] {
            for (int i = 0; i < sources.getNumItems(); ++i)
                if (sources.getItemText(i).toStdString() == full_name)
                    return sources.getItemId(i);
            return 0;
        };
        m_editor->update_gui();
        if (!pump_messages_until([&] { return listed_id() != 0; }, 30000))
            return "not in the list";
        sources.setSelectedId(listed_id(), juce::sendNotificationSync);
        if (!pump_messages_until([&] { return label_text("audio_parameters") != " "; }, 60000))
            return "no format after the pick";
        return {};
    }
};

TEST_F(transmitter_text_fit_test, every_text_fits_in_every_state)
{
    prepare();
    open_editor();
    auto& name = m_editor->components().name;
    auto& format = m_editor->widgets().format;
    std::vector<state_t> states{{"default", [] {}}};
    for (const auto& text : k_names)
        states.push_back({"name " + text, [&name, text] { name.setText(text, false); }});
    for (const int frame_size : transmitter::k_ndi_latencies)
        states.push_back({"latency " + std::to_string(frame_size), [this, frame_size] {
                              m_processor->choose_ndi_latency(frame_size);
                              m_editor->update_gui();
                              settle();
                          }});
    for (int channels = 1; channels <= 16; ++channels)
        for (const double rate : k_host_rates)
        {
            const auto text = transmitter::format_line_text(channels, rate);
            states.push_back({"format " + text.toStdString(), [&format, text] { format.setText(text); }, &format});
        }
    for (auto& state : gain_and_mute_states(*m_editor))
        states.push_back(std::move(state));
    auto& hint = m_editor->components().latency_hint;
    for (const char* text :
         {transmitter::plugin_editor_t::s_latency_too_small_text, transmitter::plugin_editor_t::s_latency_hint_text})
        states.push_back({std::string("hint ") + text, [&hint, text] { hint.setText(text); }, &hint});

    const auto cut = cut_texts(*m_editor, states);
    EXPECT_TRUE(cut.empty()) << joined(cut);
    EXPECT_EQ(m_editor->components().latency.getText(), "16384 samples") << "the last latency state was shown";
}

TEST_F(transmitter_text_fit_test, widest_format_reaches_the_window_through_the_host)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::discreteChannels(16));
    layout.outputBuses.add(juce::AudioChannelSet::discreteChannels(16));
    ASSERT_TRUE(m_processor->setBusesLayout(layout));
    prepare(11025.0);
    open_editor();
    EXPECT_EQ(label_text("audio_parameters"), "16 ch | 11.025 kHz");
    EXPECT_EQ(joined(texts_that_do_not_fit(*m_editor)), "");
}

TEST_F(receiver_text_fit_test, every_text_fits_in_every_state)
{
    auto client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    // The longest default sender name, made unique with this process's number.
    auto sender = start_sender(client, unique_name("QUELBAR Transmitter Lite"), 16, 11025, 16384);
    prepare();
    open_editor();
    auto& format = m_editor->widgets().format;
    std::vector<state_t> states{{"default", [] {}}};
    states.push_back({"the sender picked", [&] { EXPECT_EQ(pick(sender->m_full_name), ""); }});
    for (unsigned channels = 1; channels <= 16; ++channels)
        for (const double rate : k_host_rates)
            for (const unsigned frame_size : k_frame_sizes)
            {
                const auto text =
                    receiver::format_line_text("STUDIO (Bass)", channels, static_cast<unsigned>(rate), frame_size);
                states.push_back({"format " + text, [&format, text] { format.setText(text); }, &format});
            }
    states.push_back({"dropouts", [&format] { format.setText(receiver::plugin_editor_t::s_dropouts_text); }, &format});
    states.push_back(
        {"link too slow", [&format] { format.setText(receiver::plugin_editor_t::s_link_too_slow_text); }, &format});
    states.push_back(
        {"no sources", [&format] { format.setText(receiver::plugin_editor_t::s_no_sources_text); }, &format});
    for (auto& state : gain_and_mute_states(*m_editor))
        states.push_back(std::move(state));

    const auto cut = cut_texts(*m_editor, states);
    EXPECT_TRUE(cut.empty()) << joined(cut);
    EXPECT_EQ(m_editor->components().sources.getText().toStdString(), sender->m_full_name);
    sender->stop();
}
TEST_F(receiver_text_fit_test, a_format_line_wider_than_its_label_is_drawn_smaller_not_cut)
{
    prepare();
    open_editor();
    auto& format = m_editor->widgets().format;
    const float designed = format.getFont().getHeight();
    // A sender of another make may carry more channels at a higher rate in frames far
    // larger than the latency choices here.
    format.setText(receiver::format_line_text("FAR (Other Make)", 64, 352800, 4294967295u));
    ASSERT_GT(text_width(format.getFont().withHeight(designed), format.getText()),
              static_cast<float>(format.content_area().getWidth()))
        << "too wide at the designed size";
    EXPECT_LT(format.getFont().getHeight(), designed);
    EXPECT_EQ(joined(texts_that_do_not_fit(format)), "");

    format.setText(receiver::format_line_text("FAR (Other Make)", 2, 48000, 1024));
    EXPECT_FLOAT_EQ(format.getFont().getHeight(), designed) << "a line that fits is back at the designed size";
}
} // namespace
