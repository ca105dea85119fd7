#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// WAV files through JUCE's audio formats: 32-bit float, so what is written is
// exactly what was received.

// Reads the whole file as planar float; throws std::runtime_error with the path.
std::vector<std::vector<float>> read_wav_file(const std::string& path, double& sample_rate);

// Reads a file block by block, for recordings too long to hold in memory.
class wav_reader_t
{
public:
    // Throws std::runtime_error with the path when the file is missing or no WAV file.
    explicit wav_reader_t(const std::string& path);
    ~wav_reader_t();

    double sample_rate() const;
    int channels() const;
    int64_t length() const; // samples per channel
    // Reads the next samples (at most `samples`) into one buffer per channel; returns
    // how many were read, 0 at the end.
    int read(float* const* channels, int samples);

private:
    struct impl_t;
    std::unique_ptr<impl_t> m_impl;
};

// Writes blocks as they come; the file is complete when the object goes.
class wav_writer_t
{
public:
    // Throws std::runtime_error when the file cannot be created. With `buffer_seconds`
    // above 0 the file is written on a thread of its own from a FIFO of that length, as
    // a DAW records: a disk that stalls for a moment must not hold up an audio thread.
    wav_writer_t(const std::string& path, double sample_rate, int channels, double buffer_seconds = 0.0);
    ~wav_writer_t();

    // False when the samples did not fit in the FIFO (the disk fell that far behind):
    // they are missing from the file.
    bool write(const float* const* channels, int samples);
    int channels() const { return m_channels; }

private:
    struct impl_t;
    std::unique_ptr<impl_t> m_impl;
    int m_channels;
};
