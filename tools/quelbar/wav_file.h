#pragma once

#include <memory>
#include <string>
#include <vector>

// WAV files through JUCE's audio formats: 32-bit float, so what is written is
// exactly what was received.

// Reads the whole file as planar float; throws std::runtime_error with the path.
std::vector<std::vector<float>> read_wav_file(const std::string& path, double& sample_rate);

// Writes blocks as they come; the file is complete when the object goes.
class wav_writer_t
{
public:
    // Throws std::runtime_error when the file cannot be created.
    wav_writer_t(const std::string& path, double sample_rate, int channels);
    ~wav_writer_t();

    void write(const float* const* channels, int samples);
    int channels() const { return m_channels; }

private:
    struct impl_t;
    std::unique_ptr<impl_t> m_impl;
    int m_channels;
};
