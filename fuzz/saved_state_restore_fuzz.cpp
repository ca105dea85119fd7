// Feeds arbitrary blocks to both processors' setStateInformation, as a host does with
// whatever a project file holds. Nothing may crash, and whatever was accepted must
// come back out as a state that restores to itself: the parameters in range, the
// name a string, and save → restore → save giving the same bytes.
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_processor.h"
#include "plugin/saved_state.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
std::filesystem::path g_home;

void remove_home()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "saved_state_restore_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string saved_text(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto text = read_saved_state_text(block.getData(), static_cast<int>(block.getSize()));
    if (!text)
        fail("a saved state does not read back", std::to_string(block.getSize()) + " bytes");
    return *text;
}

void check_round_trip(processor_base_t& processor)
{
    const std::string first = saved_text(processor);
    nlohmann::json state;
    try
    {
        state = nlohmann::json::parse(first);
    }
    catch (const std::exception& e)
    {
        fail("a saved state is not JSON", first + " (" + e.what() + ")");
    }
    const auto volume = state.value("volume", std::nan(""));
    if (!(volume >= -144.0 && volume <= 12.0) || !state.value("is_muted", nlohmann::json()).is_boolean() ||
        !state.value("dev_name", nlohmann::json()).is_string())
        fail("a saved state holds a value out of range", first);

    juce::MemoryBlock block;
    processor.getStateInformation(block);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    const std::string second = saved_text(processor);
    if (second != first)
        fail("restoring a saved state changed it", first + " became " + second);
}

// One instance of each, made once: constructing a processor starts logging and
// discovery, far too slow to repeat per input.
struct processors_t
{
    juce::ScopedJuceInitialiser_GUI juce;
    transmitter::plugin_processor_t transmitter;
    receiver::plugin_processor_t receiver;
};
processors_t* g_processors = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Logs and settings in a scratch folder; no runtime, so no network and no display
    // (the "will not work" notice goes to standard error once per processor).
    char pattern[] = "/tmp/quelbar-state-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 0;
    g_home = pattern;
    std::atexit(remove_home);
    setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_home / "state").c_str(), 1);
    setenv("QUELBAR_NDI_RUNTIME_DIR", (g_home / "no-runtime").c_str(), 1);
    setenv("DISPLAY", "", 1);
    g_processors = new processors_t; // lives until the process exits
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_processors == nullptr || size > static_cast<size_t>(INT32_MAX))
        return 0;
    for (processor_base_t* processor : {static_cast<processor_base_t*>(&g_processors->transmitter),
                                        static_cast<processor_base_t*>(&g_processors->receiver)})
    {
        processor->setStateInformation(data, static_cast<int>(size));
        check_round_trip(*processor);
    }
    return 0;
}
