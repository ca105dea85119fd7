/*
 * Looks a picture up by name and decodes it; the message helper words the failure.
 */
#include "gui/embedded_picture.h"

#include "gui/programming_error.h"

// The resource table each plug-in links (juce_add_binary_data); only this look-up is used.
namespace BinaryData
{
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);
}

std::unique_ptr<juce::Drawable> load_embedded_picture(const char* name, const std::string& error_text)
{
    int size = 0;
    // A null name skips the look-up and fails like an unknown one. Raising throws, so null data
    // never reaches the decoder.
    const char* data = name != nullptr ? BinaryData::getNamedResource(name, size) : nullptr;
    if (data == nullptr)
        raise_programming_error(error_text);
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

std::string wrong_picture_message(const char* owner, const char* name)
{
    return std::string(owner) + " - file_name:" + (name != nullptr ? name : "(null)") + " is wrong.";
}
