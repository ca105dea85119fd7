/*
 * Reads and writes WAV files through JUCE, with paths taken relative to the working directory.
 * Whole-file and block reading share one opening helper, which turns a missing or unreadable file
 * into an exception; the block reader then advances a position with each call. The writer either
 * writes on the caller's thread or queues blocks in a FIFO that a disk thread empties, and
 * destroying it finishes the file.
 */
#include "quelbar/wav_file.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <stdexcept>

namespace
{
std::unique_ptr<juce::AudioFormatReader> open_wav_file(const std::string& path)
{
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (!file.existsAsFile())
        throw std::runtime_error("no file " + file.getFullPathName().toStdString());
    juce::WavAudioFormat format;
    // The reader takes over the stream, and the true flag has the format delete it when opening
    // fails, so nothing is left to free here.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        throw std::runtime_error(path + " is not a WAV file");
    return reader;
}
} // namespace

std::vector<std::vector<float>> read_wav_file(const std::string& path, double& sample_rate)
{
    const auto reader = open_wav_file(path);
    // Checked before the lengths are narrowed to int and the memory is allocated. The limit is
    // 268,435,456 samples per channel, about 93 minutes at 48 kHz.
    constexpr juce::int64 k_max_samples = int64_t{1} << 28;
    if (reader->lengthInSamples > k_max_samples)
        throw std::runtime_error(path + " is too long");
    const int channels = static_cast<int>(reader->numChannels);
    const int length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(channels, length);
    reader->read(&buffer, 0, length, 0, true, true);
    sample_rate = reader->sampleRate;
    std::vector<std::vector<float>> planar(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        planar[static_cast<size_t>(c)].assign(buffer.getReadPointer(c), buffer.getReadPointer(c) + length);
    return planar;
}

struct wav_reader_t::impl_t
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Samples per channel already handed out, which is also where the next read starts.
    juce::int64 position = 0;
};

wav_reader_t::wav_reader_t(const std::string& path) : m_impl(std::make_unique<impl_t>())
{
    m_impl->reader = open_wav_file(path);
}

// Defined here because unique_ptr needs the complete impl_t to delete it.
wav_reader_t::~wav_reader_t() = default;

double wav_reader_t::sample_rate() const
{
    return m_impl->reader->sampleRate;
}

int wav_reader_t::channels() const
{
    return static_cast<int>(m_impl->reader->numChannels);
}

int64_t wav_reader_t::length() const
{
    return m_impl->reader->lengthInSamples;
}

int wav_reader_t::read(float* const* channels, int samples)
{
    // The minimum is taken in 64 bits, so a long remainder can't overflow the int. A file of 1000
    // samples read in blocks of 512 gives 512, 488, then 0.
    const auto n = static_cast<int>(std::min<juce::int64>(samples, length() - m_impl->position));
    if (n <= 0)
        return 0;
    // Refers to the caller's buffers without copying, so there must be channels() pointers with
    // room for n samples each. After a short last block the rest of each buffer is untouched.
    juce::AudioBuffer<float> view(channels, this->channels(), n);
    m_impl->reader->read(&view, 0, n, m_impl->position, true, true);
    m_impl->position += n;
    return n;
}

struct wav_writer_t::impl_t
{
    // Empty once the threaded writer has taken it over.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // Declared before the threaded writer, which must go first: it flushes through it.
    std::unique_ptr<juce::TimeSliceThread> disk_thread;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threaded;
};

wav_writer_t::wav_writer_t(const std::string& path, double sample_rate, int channels, double buffer_seconds)
    : m_impl(std::make_unique<impl_t>()), m_channels(channels)
{
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    // JUCE opens an existing file for appending, so old contents would otherwise stay in front of
    // the new.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    juce::WavAudioFormat format;
    // 32 bits in a WAV file are IEEE floats.
    m_impl->writer.reset(format.createWriterFor(stream.get(), sample_rate, static_cast<unsigned>(channels), 32, {}, 0));
    // The writer owns the stream only if it was created; on failure the unique_ptr still frees it
    // as the exception leaves.
    if (m_impl->writer != nullptr)
        stream.release();
    if (m_impl->writer == nullptr)
        throw std::runtime_error("cannot write a WAV file with " + std::to_string(channels) + " channels at " +
                                 std::to_string(sample_rate) + " Hz");
    if (buffer_seconds > 0.0)
    {
        m_impl->disk_thread = std::make_unique<juce::TimeSliceThread>("quelbar wav writer");
        m_impl->disk_thread->startThread();
        // Length in samples per channel: 0.5 s at 48 kHz gives 24000. A tiny duration would round
        // down to 0, hence the minimum of 1.
        const int fifo = std::max(1, static_cast<int>(buffer_seconds * sample_rate));
        // The threaded writer owns the writer from here on.
        m_impl->threaded = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(m_impl->writer.release(),
                                                                                     *m_impl->disk_thread, fifo);
    }
}

wav_writer_t::~wav_writer_t()
{
    // The threaded writer drains its FIFO into the file before it goes.
    m_impl->threaded.reset();
    // Stopped only after the threaded writer is gone, since that writer is registered with this
    // thread until then. The wait is limited to ten seconds.
    if (m_impl->disk_thread != nullptr)
        m_impl->disk_thread->stopThread(10000);
}

bool wav_writer_t::write(const float* const* channels, int samples)
{
    // This must be tested first, because the plain writer pointer is null in FIFO mode.
    if (m_impl->threaded != nullptr)
        return m_impl->threaded->write(channels, samples);
    return m_impl->writer->writeFromFloatArrays(channels, m_channels, samples);
}
