#include "editor_fixture.h"

#include "../../ndi/client/client_fixture.h"
#include "ndi/ndi_names.h"
#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

namespace
{
class receiver_editor_test : public editor_test_t<receiver::plugin_processor_t, receiver::plugin_editor_t>
{
protected:
    combobox_t& sources_box() { return m_editor->components().sources; }
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (int i = 0; i < sources_box().getNumItems(); ++i)
            names.push_back(sources_box().getItemText(i).toStdString());
        return names;
    }
    // Waits (turning the message loop) until the list holds every name containing part.
    bool wait_listed(const std::vector<std::string>& parts)
    {
        // Each part may match a different entry, and entries matching no part are ignored, so
        // foreign sources on the network do no harm. The list is read anew on each try, for up to
        // 20 seconds.
        return pump_messages_until(
            [&] {
                const auto names = listed();
                return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                    return std::any_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return name.find(part) != std::string::npos; });
                });
            },
            20000);
    }
    // Gives the id of the first entry containing part. Zero means no match; it cannot be a real
    // entry, because a combo box reserves id 0 for nothing selected.
    int id_of(const std::string& part)
    {
        for (int i = 0; i < sources_box().getNumItems(); ++i)
            if (sources_box().getItemText(i).toStdString().find(part) != std::string::npos)
                return sources_box().getItemId(i);
        return 0;
    }
};

TEST(receiver_format_line, reads_channels_rate_and_frame_size)
{
    struct case_t
    {
        const char* dev_name;
        unsigned channels, rate, frame_size;
        const char* line;
    };
    // The rate is shown in kHz without trailing zeros: 44100 gives 44.1 and 48000 gives 48. Only a
    // frame size of exactly 1 takes the singular, so 11 and 21 stay plural. A zero in any of the
    // three numbers gives a single space, as does the name None, which is matched with its
    // capital: none still counts as a device.
    for (const auto& c : {
             case_t{"STUDIO (Bass)", 2, 44100, 1024, "2 ch | 44.1 kHz |  Network Latency 1024 samples"},
             case_t{"STUDIO (Bass)", 2, 48000, 4096, "2 ch | 48 kHz |  Network Latency 4096 samples"},
             case_t{"STUDIO (Bass)", 24, 96000, 128, "24 ch | 96 kHz |  Network Latency 128 samples"},
             case_t{"STUDIO (Bass)", 1, 48000, 1, "1 ch | 48 kHz |  Network Latency 1 sample"},
             case_t{"STUDIO (Bass)", 1, 48000, 11, "1 ch | 48 kHz |  Network Latency 11 samples"},
             case_t{"STUDIO (Bass)", 1, 48000, 21, "1 ch | 48 kHz |  Network Latency 21 samples"},
             case_t{"STUDIO (Bass)", 0, 0, 0, " "},
             case_t{"STUDIO (Bass)", 0, 0, 1024, " "},
             case_t{"STUDIO (Bass)", 2, 0, 1024, " "},
             case_t{"STUDIO (Bass)", 2, 48000, 0, " "},
             case_t{"None", 2, 48000, 1024, " "},
             case_t{"none", 2, 48000, 1024, "2 ch | 48 kHz |  Network Latency 1024 samples"},
         })
        EXPECT_EQ(receiver::format_line_text(c.dev_name, c.channels, c.rate, c.frame_size), c.line) << c.frame_size;
}

TEST_F(receiver_editor_test, stereo_window_places_every_widget)
{
    prepare();
    open_editor();
    EXPECT_EQ(m_editor->getWidth(), 329);
    EXPECT_EQ(m_editor->getHeight(), 227);
    // Bounds are relative to each widget's parent, not to the window. That is why mute_btn can
    // stand at 53, 4 while mute_group, at 0, 0, also has a small offset.
    for (const placed_t& p : {placed_t{"halvorsonic_logo", 10, 0, 40, 40}, placed_t{"plugin version", 55, 0, 180, 40},
                              placed_t{"plugin_type", 0, 0, 180, 18}, placed_t{"ndi_sources_lbl", 15, 68, 110, 13},
                              placed_t{"ndi_dev_name", 20, 92, 289, 22}, placed_t{"audio_parameters", 39, 125, 250, 13},
                              placed_t{"latency_group", 20, 148, 289, 22}, placed_t{"mute_group", 0, 0, 102, 22},
                              placed_t{"volume_lbl", 0, 5, 48, 13}, placed_t{"mute_btn", 53, 4, 41, 14},
                              placed_t{"meter", 20, 180, 289, 24}})
        EXPECT_EQ(named(p.name).getBounds(), juce::Rectangle<int>(p.x, p.y, p.width, p.height)) << p.name;
    EXPECT_EQ(label_text("plugin_type"), "QUELBAR Receiver");
    EXPECT_EQ(label_text("plugin version"), "ver: 1.27.20250131");
    EXPECT_EQ(label_text("ndi_sources_lbl"), "QUELBAR Sources");
    EXPECT_FALSE(m_editor->isResizable());
    EXPECT_EQ(&m_editor->getLookAndFeel(), &m_editor->look_and_feel());
    EXPECT_EQ(m_editor->look_and_feel().findColour(juce::PopupMenu::highlightedBackgroundColourId),
              juce::Colour(0xFFFEE618));
    EXPECT_EQ(m_editor->look_and_feel().findColour(juce::PopupMenu::highlightedTextColourId), juce::Colour(0xFF000000));
    for (const char* absent : {"network_latency", "latency_label", "latency_hint_label", "edit_img"})
        EXPECT_EQ(find_named(*m_editor, absent), nullptr) << absent;
}

TEST_F(receiver_editor_test, eight_output_channels_give_a_taller_meter_and_window)
{
    // The meter takes 12 px plus 6 px for each output channel, and the window is 203 px taller
    // than the meter. Eight channels give 12 + 48 = 60 and 60 + 203 = 263, where stereo gives 24
    // and 227.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::discreteChannels(8));
    layout.outputBuses.add(juce::AudioChannelSet::discreteChannels(8));
    ASSERT_TRUE(m_processor->setBusesLayout(layout));
    prepare();
    open_editor();
    EXPECT_EQ(m_editor->getHeight(), 263);
    EXPECT_EQ(named("meter").getBounds(), juce::Rectangle<int>(20, 180, 289, 60));
}

TEST_F(receiver_editor_test, no_output_channels_give_a_meter_of_the_scale_alone)
{
    // With both buses disabled the channel part of the meter vanishes: 12 px remain, and the
    // window is 12 + 203 = 215 px high.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::disabled());
    ASSERT_TRUE(m_processor->setBusesLayout(layout));
    prepare();
    open_editor();
    EXPECT_EQ(m_editor->getHeight(), 215);
    EXPECT_EQ(named("meter").getBounds(), juce::Rectangle<int>(20, 180, 289, 12));
}

TEST(receiver_line_under_sources, a_slow_link_then_dropouts_then_where_to_look_then_the_format)
{
    using receiver::line_under_sources;
    using editor = receiver::plugin_editor_t;
    const std::string format = "2 ch | 48 kHz |  Network Latency 1024 samples";
    struct case_t
    {
        bool too_slow, dropping_out, no_sources_for_a_while;
        std::string format_text, line;
    };
    for (const auto& c :
         {case_t{false, false, false, " ", " "}, case_t{false, false, true, " ", editor::s_no_sources_text},
          case_t{false, true, true, " ", editor::s_dropouts_text},
          case_t{false, true, false, format, editor::s_dropouts_text}, case_t{false, false, false, format, format},
          // A stream still playing while discovery lost it: its format says more.
          case_t{false, false, true, format, format},
          // A link that cannot carry the stream drops out too; no latency cures that.
          case_t{true, true, false, format, editor::s_link_too_slow_text},
          case_t{true, false, false, format, editor::s_link_too_slow_text}})
        EXPECT_EQ(line_under_sources(c.too_slow, c.dropping_out, c.no_sources_for_a_while, c.format_text), c.line)
            << c.too_slow << c.dropping_out << c.no_sources_for_a_while << c.format_text;
}

// Puts this thread, and the threads it starts from now on (the runtime's), in a network
// namespace of its own with loopback up: no other process's sources reach it. Root only.
bool in_a_network_of_its_own()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up;
}

TEST_F(receiver_editor_test, an_empty_list_for_a_while_says_where_to_look_and_a_source_ends_it)
{
    // The runtime's discovery thread must be born in the namespace: the fixture's processor
    // started its own outside, so this test makes its processor again inside.
    m_processor.reset();
    const bool isolated = in_a_network_of_its_own();
    m_processor = create_processor();
    prepare();
    open_editor();
    const auto started = std::chrono::steady_clock::now();
    const juce::String hint = receiver::plugin_editor_t::s_no_sources_text;
    // Waited for by the hint alone: a list that held something for a moment (seen under
    // a loaded run) must not end the wait early.
    pump_messages_until([&] { return label_text("audio_parameters") == hint; }, 30000);
    if (!isolated && sources_box().getNumItems() > 1)
        GTEST_SKIP() << "another test's source is on loopback and no network namespace could keep it out (not root)";
    ASSERT_EQ(label_text("audio_parameters"), hint) << "listed: " << ::testing::PrintToString(listed());
    EXPECT_GE(std::chrono::steady_clock::now() - started, receiver::plugin_editor_t::s_no_sources_after - 1s);
    const char* folder = std::getenv("QUELBAR_SCREENSHOT_DIR");
    if (folder != nullptr && *folder != 0)
        EXPECT_TRUE(write_png(render(*m_editor, 2.0f), juce::File(folder).getChildFile("receiver-no-sources.png")));

    auto client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    auto sender = start_sender(client, unique_name("Hint Ends"), 2, 48000, 1024);
    ASSERT_TRUE(wait_listed({"Hint Ends"}));
    EXPECT_TRUE(pump_messages_until([&] { return label_text("audio_parameters") == " "; }, 5000))
        << label_text("audio_parameters");
    sender->stop();
}

TEST_F(receiver_editor_test, with_no_source_chosen_the_list_starts_with_none_selected_and_the_line_is_blank)
{
    prepare();
    open_editor();
    ASSERT_GE(sources_box().getNumItems(), 1);
    EXPECT_EQ(sources_box().getItemText(0), "None");
    EXPECT_EQ(sources_box().getItemId(0), 1);
    EXPECT_EQ(sources_box().getSelectedId(), 1);
    // The blank line is one space, not an empty string, so waits elsewhere compare with the space
    // as well.
    EXPECT_EQ(label_text("audio_parameters"), " ");
}

TEST_F(receiver_editor_test, sources_follow_none_in_natural_order_and_picking_one_connects_it)
{
    auto client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    const std::string base = unique_name("Ed");
    // Bass 10 starts before Bass 9, so the order of starting differs from the order expected in
    // the list.
    auto bass10 = start_sender(client, base + " Bass 10", 2, 44100, 1024);
    auto bass9 = start_sender(client, base + " Bass 9", 2, 44100, 1024);
    auto keys = start_sender(client, base + " Keys", 2, 48000, 512);
    prepare();
    open_editor();
    // The brackets close the match on both sides: a listed name has to hold the whole sender name
    // between them, not just begin with it.
    ASSERT_TRUE(wait_listed({"(" + base + " Bass 10)", "(" + base + " Bass 9)", "(" + base + " Keys)"}));

    const auto names = listed();
    EXPECT_EQ(names.front(), "None");
    // Ids run from 1 without gaps, so an entry's index is its id minus 1. The lookup of the full
    // name below relies on this.
    for (int i = 0; i < sources_box().getNumItems(); ++i)
        EXPECT_EQ(sources_box().getItemId(i), i + 1);
    // None is left out of the sort check because its place at the front is fixed, whatever the
    // names after it.
    const std::vector<std::string> rest(names.begin() + 1, names.end());
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(), compare_ndi_names));
    // Natural order compares 9 and 10 as numbers. A plain character comparison would put Bass 10
    // first, as 1 comes before 9.
    EXPECT_LT(id_of("(" + base + " Bass 9)"), id_of("(" + base + " Bass 10)"));
    EXPECT_LT(id_of("(" + base + " Bass 10)"), id_of("(" + base + " Keys)"));

    // The user's pick goes to the processor, whose refresh selects it and shows its format.
    const int bass9_id = id_of("(" + base + " Bass 9)");
    const auto full_name = sources_box().getItemText(bass9_id - 1).toStdString();
    // The synchronous notification runs the listeners before setSelectedId returns, so dev_name
    // can be checked on the next line without a wait. The format line needs one, as it depends on
    // the connection and a refresh.
    sources_box().setSelectedId(bass9_id, juce::sendNotificationSync);
    EXPECT_EQ(m_processor->dev_name(), full_name);
    ASSERT_TRUE(pump_messages_until(
        [&] { return label_text("audio_parameters") == "2 ch | 44.1 kHz |  Network Latency 1024 samples"; }, 20000))
        << label_text("audio_parameters");
    EXPECT_EQ(sources_box().getText().toStdString(), full_name);

    // Picking None goes the same way back: the name changes at once, the format line turns blank
    // after a refresh.
    sources_box().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(m_processor->dev_name(), "None");
    ASSERT_TRUE(pump_messages_until([&] { return label_text("audio_parameters") == " "; }));
    EXPECT_EQ(sources_box().getSelectedId(), 1);

    for (auto* sender : {bass10.get(), bass9.get(), keys.get()})
        sender->stop();
}

TEST_F(receiver_editor_test, refreshes_never_report_a_pick)
{
    auto client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    const std::string name = unique_name("Quiet Pad");
    auto sender = start_sender(client, name, 2, 48000, 1024);
    prepare();
    open_editor();
    // Counts the change notifications of the box. Filling the list and reselecting an entry during
    // a refresh must stay silent, or the refresh would pass for a pick by the user and could
    // change the processor's source.
    struct pick_counter_t : juce::ComboBox::Listener
    {
        void comboBoxChanged(juce::ComboBox*) override { ++picks; }
        int picks = 0;
    } counter;
    sources_box().addListener(&counter);
    ASSERT_TRUE(wait_listed({"(" + name + ")"}));
    for (int i = 0; i < 5; ++i)
        m_processor->notify_gui();
    settle();
    // The counter is a local object and is destroyed before the editor, so it has to leave the
    // box's listener list first.
    sources_box().removeListener(&counter);
    EXPECT_EQ(counter.picks, 0);
    EXPECT_EQ(m_processor->dev_name(), "None");
    sender->stop();
}

TEST_F(receiver_editor_test, a_chosen_name_not_on_the_network_shows_none_and_no_format)
{
    // A source of the test's own keeps the list from being empty whatever else runs at the
    // same time, so the processor always meets a list without the chosen name: it shows
    // none and keeps asking for the name, which it plays once it comes.
    auto client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    const std::string other_name = unique_name("Other Keys");
    auto other = start_sender(client, other_name, 2, 48000, 1024);
    prepare();
    const std::string gone = unique_name("Gone Drums");
    // This is the bare sender name, while a listed name carries it in brackets. The connection is
    // therefore matched below by searching for the bracketed part, not by equality.
    m_processor->set_dev_name(gone);
    open_editor();
    ASSERT_TRUE(wait_listed({"(" + other_name + ")"}));
    ASSERT_TRUE(pump_messages_until([&] { return m_processor->connection().dev_name == "None"; }, 20000))
        << m_processor->connection().dev_name;
    settle();
    EXPECT_EQ(m_processor->connection().receiver, nullptr);
    // The request and the connection are kept apart: the connection reads None with no receiver,
    // while the requested name survives for the later match.
    EXPECT_EQ(m_processor->requested_dev_name(), gone);
    EXPECT_EQ(sources_box().getSelectedId(), 1);
    EXPECT_EQ(sources_box().getText(), "None");
    EXPECT_EQ(label_text("audio_parameters"), " ");

    auto drums = start_sender(client, gone, 2, 48000, 1024);
    ASSERT_TRUE(pump_messages_until(
        [&] {
            // One copy serves both conditions, so the receiver and the name come from the same
            // reading of the connection.
            const auto connection = m_processor->connection();
            return connection.receiver != nullptr && connection.dev_name.find("(" + gone + ")") != std::string::npos;
        },
        20000))
        << m_processor->connection().dev_name;
    for (auto* sender : {drums.get(), other.get()})
        sender->stop();
}
} // namespace
