#include "quelbar/plugin_state.h"

#include <cstring>
#include <string>
#include <utility>

namespace
{
using json = nlohmann::json;

constexpr const char* k_component_element = "IComponent";
// An LV2 host keeps the state as a Turtle preset: the framework's wrapper stores the
// plug-in's bytes, in its own Base64, as the string value of this property.
constexpr const char* k_lv2_state_property = ":StateString>";

// Where the quoted Base64 text of an LV2 preset starts and how long it is; npos when the
// text holds none.
std::pair<size_t, size_t> lv2_state_text(const std::string& preset)
{
    const auto property = preset.find(k_lv2_state_property);
    if (property == std::string::npos)
        return {std::string::npos, 0};
    const auto open = preset.find('"', property);
    const auto close = open == std::string::npos ? open : preset.find('"', open + 1);
    if (close == std::string::npos)
        return {std::string::npos, 0};
    return {open + 1, close - open - 1};
}

std::string as_text(const void* data, size_t size)
{
    return {static_cast<const char*>(data), size};
}

// The plug-in's bytes inside the host's state; empty when the state has none.
juce::MemoryBlock component_bytes(const juce::MemoryBlock& host_state)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(host_state.getData(), static_cast<int>(host_state.getSize())))
    {
        if (auto* component = xml->getChildByName(k_component_element))
            bytes.fromBase64Encoding(component->getAllSubText());
        return bytes;
    }
    const auto preset = as_text(host_state.getData(), host_state.getSize());
    if (const auto [at, length] = lv2_state_text(preset); at != std::string::npos)
        bytes.fromBase64Encoding(juce::String(preset.substr(at, length)));
    return bytes;
}

bool is_host_state(const void* data, size_t size)
{
    return juce::AudioProcessor::getXmlFromBinary(data, static_cast<int>(size)) != nullptr ||
           lv2_state_text(as_text(data, size)).first != std::string::npos;
}
} // namespace

json plugin_state_json(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock host_state;
    instance.getStateInformation(host_state);
    const juce::MemoryBlock bytes = component_bytes(host_state);
    // Fewer than 8 bytes cannot hold the length field, and the subtraction below relies on this
    // check not to wrap around.
    if (bytes.getSize() < 8)
        return nullptr;
    uint64_t length = 0;
    std::memcpy(&length, bytes.getData(), 8);
    const auto* text = static_cast<const char*>(bytes.getData()) + 8;
    // The framework's private data follows the plug-in's text: the length says where it ends.
    const json object = json::parse(text, text + std::min<uint64_t>(length, bytes.getSize() - 8), nullptr, false);
    // Parsing was told not to throw, so malformed text arrives here as a discarded value and
    // becomes null, the same answer as for no state.
    return object.is_discarded() ? json(nullptr) : object;
}

juce::MemoryBlock plugin_state_bytes(const json& object)
{
    const std::string text = object.dump();
    // The length is stored in the machine's byte order, as plugin_state_json reads it. An empty
    // object dumps as {}, which gives 8 + 2 = 10 bytes.
    const uint64_t length = text.size();
    juce::MemoryBlock bytes(&length, 8);
    bytes.append(text.data(), text.size());
    return bytes;
}

void restore_plugin_state(juce::AudioPluginInstance& instance, const void* data, size_t size)
{
    if (is_host_state(data, size))
    {
        instance.setStateInformation(data, static_cast<int>(size));
        return;
    }
    // The plug-in's own bytes go where the host keeps them, in the host's current state.
    juce::MemoryBlock host_state;
    instance.getStateInformation(host_state);
    auto preset = as_text(host_state.getData(), host_state.getSize());
    if (const auto [at, length] = lv2_state_text(preset); at != std::string::npos)
    {
        preset.replace(at, length, juce::MemoryBlock(data, size).toBase64Encoding().toStdString());
        instance.setStateInformation(preset.data(), static_cast<int>(preset.size()));
        return;
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary(host_state.getData(), static_cast<int>(host_state.getSize()));
    if (xml == nullptr)
        throw std::runtime_error("the plug-in has no state to restore into");
    auto* component = xml->getChildByName(k_component_element);
    if (component == nullptr)
        component = xml->createNewChildElement(k_component_element);
    component->deleteAllTextElements();
    component->addTextElement(juce::MemoryBlock(data, size).toBase64Encoding());
    juce::MemoryBlock updated;
    juce::AudioProcessor::copyXmlToBinary(*xml, updated);
    instance.setStateInformation(updated.getData(), static_cast<int>(updated.getSize()));
}
