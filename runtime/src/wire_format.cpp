/*
 * Converts frames to and from their byte form: a header, a fixed prefix for the kind, then text or
 * samples. A reader passes whatever bytes it has to decode_frame(), which relies on
 * inspect_frame() to judge the sizes before it fills a view pointing into those bytes. The
 * encoders append to a vector and must write the same fields at the same offsets as the decoder
 * reads. Numbers travel in the machine's own byte order, so both ends have to share it.
 */
#include "wire_format.h"

#include <cstring>

namespace quelbar::ndi_rt::wire
{

namespace
{

// Copies instead of casting the pointer, since fields may lie at unaligned addresses. The caller
// must have checked that sizeof(T) bytes are there.
template <typename T>
T load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
void store(std::vector<uint8_t>& out, T value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Puts the magic at offset 0, version at 4, kind at 6, payload length at 8 and sequence at 12, 16
// bytes in all. The payload length excludes the header and must fit in 32 bits.
void store_header(std::vector<uint8_t>& out, frame_kind_t kind, size_t payload_length, uint32_t sequence)
{
    store<uint32_t>(out, frame_magic);
    store<uint16_t>(out, protocol_version);
    store<uint16_t>(out, static_cast<uint16_t>(kind));
    store<uint32_t>(out, static_cast<uint32_t>(payload_length));
    store<uint32_t>(out, sequence);
}

decode_result_t fail(decode_status_t status)
{
    return {status, 0};
}
// The size is the total counted from the start of the frame, not the number of bytes still
// missing.
decode_result_t need(size_t bytes)
{
    return {decode_status_t::need_more, bytes};
}

// A zero length passes, as there is nothing to find.
bool text_is_clean(const uint8_t* text, size_t length)
{
    return std::memchr(text, 0, length) == nullptr;
}

} // namespace

const char* describe(decode_status_t status)
{
    switch (status)
    {
    case decode_status_t::ok:
        return "ok";
    case decode_status_t::need_more:
        return "incomplete frame";
    case decode_status_t::bad_magic:
        return "wrong magic (not a QUELBAR stream)";
    case decode_status_t::bad_version:
        return "unsupported protocol version";
    case decode_status_t::bad_kind:
        return "unknown frame kind";
    case decode_status_t::bad_length:
        return "frame length out of range or inconsistent";
    case decode_status_t::bad_count:
        return "sample rate, channel, sample or text count out of range";
    case decode_status_t::bad_text:
        return "text field contains a NUL byte";
    }
    return "unknown";
}

// Works out the total frame size from the header and prefix alone. Its ok can therefore come
// before the whole frame has arrived; decode_frame() checks that separately.
decode_result_t inspect_frame(const uint8_t* data, size_t size)
{
    // Magic first, on as few bytes as we have, so garbage is refused early.
    if (size < 4)
        return need(header_size);
    if (load<uint32_t>(data) != frame_magic)
        return fail(decode_status_t::bad_magic);
    if (size < header_size)
        return need(header_size);
    if (load<uint16_t>(data + 4) != protocol_version)
        return fail(decode_status_t::bad_version);
    const uint16_t kind = load<uint16_t>(data + 6);
    // Each case compares this length with the limits of its kind before asking for more bytes, so
    // a wild length is refused at once instead of making the reader wait for data and buffer it.
    const size_t payload = load<uint32_t>(data + 8);
    const uint8_t* body = data + header_size;
    const size_t available = size - header_size;

    switch (static_cast<frame_kind_t>(kind))
    {
    case frame_kind_t::keepalive:
        if (payload != 0)
            return fail(decode_status_t::bad_length);
        return {decode_status_t::ok, header_size};

    case frame_kind_t::hello:
    {
        if (payload < hello_prefix_size || payload > hello_prefix_size + max_name_bytes)
            return fail(decode_status_t::bad_length);
        if (available < hello_prefix_size)
            return need(header_size + hello_prefix_size);
        const uint8_t role = body[0];
        if (role != uint8_t(peer_role_t::sender) && role != uint8_t(peer_role_t::receiver))
            return fail(decode_status_t::bad_count);
        // The length sits at offset 2, after the role and one filler byte that is not checked.
        const size_t name_length = load<uint16_t>(body + 2);
        if (name_length > max_name_bytes)
            return fail(decode_status_t::bad_count);
        // The two lengths must agree exactly. A 5-byte name after the 4 prefix bytes needs a
        // payload of 9, which makes a frame of 25 bytes.
        if (payload != hello_prefix_size + name_length)
            return fail(decode_status_t::bad_length);
        return {decode_status_t::ok, header_size + payload};
    }

    case frame_kind_t::metadata:
    {
        if (payload < metadata_prefix_size || payload > metadata_prefix_size + max_metadata_bytes)
            return fail(decode_status_t::bad_length);
        if (available < metadata_prefix_size)
            return need(header_size + metadata_prefix_size);
        // Follows the 8-byte timecode.
        const size_t length = load<uint32_t>(body + 8);
        if (length > max_metadata_bytes)
            return fail(decode_status_t::bad_count);
        if (payload != metadata_prefix_size + length)
            return fail(decode_status_t::bad_length);
        return {decode_status_t::ok, header_size + payload};
    }

    case frame_kind_t::audio:
    {
        if (payload < audio_prefix_size || payload > max_audio_payload)
            return fail(decode_status_t::bad_length);
        if (available < audio_prefix_size)
            return need(header_size + audio_prefix_size);
        const int32_t rate = load<int32_t>(body);
        const int32_t channels = load<int32_t>(body + 4);
        const int32_t samples = load<int32_t>(body + 8);
        const uint32_t metadata_length = load<uint32_t>(body + 12);
        // Zero samples are allowed, zero channels are not. These limits come before the
        // multiplication below, which would otherwise work on negative or huge counts.
        if (rate < 1 || rate > max_sample_rate || channels < 1 || channels > max_channels || samples < 0 ||
            samples > max_samples_per_frame || metadata_length > max_metadata_bytes)
            return fail(decode_status_t::bad_count);
        // Two channels of 1024 samples without metadata give 32 + 0 + 2 * 1024 * 4 = 8224 bytes of
        // payload.
        const size_t expected =
            audio_prefix_size + metadata_length + size_t(channels) * size_t(samples) * sizeof(float);
        if (payload != expected)
            return fail(decode_status_t::bad_length);
        return {decode_status_t::ok, header_size + payload};
    }
    }
    // Reached by kind values that match no case, since each case returns.
    return fail(decode_status_t::bad_kind);
}

// The views in out point into data and hold only while that buffer stays unchanged. On bad_text
// out is already partly filled, so it must be used only when the status is ok.
decode_result_t decode_frame(const uint8_t* data, size_t size, frame_view_t& out)
{
    const decode_result_t inspected = inspect_frame(data, size);
    if (inspected.status != decode_status_t::ok)
        return inspected;
    if (size < inspected.size)
        return need(inspected.size);

    out = frame_view_t{};
    out.kind = static_cast<frame_kind_t>(load<uint16_t>(data + 6));
    out.sequence = load<uint32_t>(data + 12);
    const uint8_t* body = data + header_size;

    switch (out.kind)
    {
    case frame_kind_t::keepalive:
        break;
    case frame_kind_t::hello:
        out.hello.role = static_cast<peer_role_t>(body[0]);
        out.hello.name_length = load<uint16_t>(body + 2);
        // The text is not NUL-terminated in the buffer, so it has to be read together with
        // name_length.
        out.hello.name = reinterpret_cast<const char*>(body + hello_prefix_size);
        // An embedded NUL would cut the text short once it is handled as a C string.
        if (!text_is_clean(body + hello_prefix_size, out.hello.name_length))
            return fail(decode_status_t::bad_text);
        break;
    case frame_kind_t::metadata:
        out.metadata.timecode = load<int64_t>(body);
        out.metadata.length = load<uint32_t>(body + 8);
        out.metadata.text = reinterpret_cast<const char*>(body + metadata_prefix_size);
        if (!text_is_clean(body + metadata_prefix_size, out.metadata.length))
            return fail(decode_status_t::bad_text);
        break;
    case frame_kind_t::audio:
    {
        audio_view_t& audio = out.audio;
        audio.sample_rate = load<int32_t>(body);
        audio.no_channels = load<int32_t>(body + 4);
        audio.no_samples = load<int32_t>(body + 8);
        audio.metadata_length = load<uint32_t>(body + 12);
        audio.timecode = load<int64_t>(body + 16);
        audio.timestamp = load<int64_t>(body + 24);
        audio.metadata = reinterpret_cast<const char*>(body + audio_prefix_size);
        if (!text_is_clean(body + audio_prefix_size, audio.metadata_length))
            return fail(decode_status_t::bad_text);
        // Kept as a byte pointer because the metadata length can leave the samples unaligned for
        // float: 5 bytes of metadata put them at offset 16 + 32 + 5 = 53.
        audio.samples = body + audio_prefix_size + audio.metadata_length;
        break;
    }
    }
    // The size tells the caller how many bytes this frame used and where the next one begins.
    return inspected;
}

void encode_hello(std::vector<uint8_t>& out, peer_role_t role, const char* name)
{
    // A null name is sent as an empty one. A long name is cut to the limit that inspect_frame()
    // enforces, or the other end would refuse the hello.
    size_t length = name ? std::strlen(name) : 0;
    if (length > max_name_bytes)
        length = max_name_bytes;
    store_header(out, frame_kind_t::hello, hello_prefix_size + length, 0);
    out.push_back(static_cast<uint8_t>(role));
    // Filler that keeps the name length at offset 2.
    out.push_back(0);
    store<uint16_t>(out, static_cast<uint16_t>(length));
    out.insert(out.end(), name, name + length);
}

void encode_keepalive(std::vector<uint8_t>& out, uint32_t sequence)
{
    store_header(out, frame_kind_t::keepalive, 0, sequence);
}

// Neither the length limit nor embedded NULs are checked here. The caller must respect both,
// because decode_frame() refuses such a frame.
void encode_metadata(std::vector<uint8_t>& out, uint32_t sequence, int64_t timecode, const char* text, size_t length)
{
    store_header(out, frame_kind_t::metadata, metadata_prefix_size + length, sequence);
    store<int64_t>(out, timecode);
    store<uint32_t>(out, static_cast<uint32_t>(length));
    out.insert(out.end(), text, text + length);
}

size_t audio_frame_size(int no_channels, int no_samples, size_t metadata_length)
{
    // Must agree with the payload size inspect_frame() expects, plus the header. The counts are
    // widened before multiplying so that the product is not computed in int.
    return header_size + audio_prefix_size + metadata_length + size_t(no_channels) * size_t(no_samples) * sizeof(float);
}

void encode_audio(std::vector<uint8_t>& out, uint32_t sequence, const audio_source_t& frame)
{
    const size_t plane_bytes = size_t(frame.no_samples) * sizeof(float);
    const size_t start = out.size();
    // One resize and raw copies: this runs on the sending thread for every block.
    out.resize(start + audio_frame_size(frame.no_channels, frame.no_samples, frame.metadata_length));
    // Taken after the resize, which may move the buffer. Starting at start leaves bytes already in
    // out untouched.
    uint8_t* p = out.data() + start;
    // Writes each value at the width of its own type, so frame_magic and protocol_version must
    // have the 4 and 2 bytes that store_header() gives them.
    const auto put = [&p](auto value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
    };
    put(frame_magic);
    put(protocol_version);
    put(static_cast<uint16_t>(frame_kind_t::audio));
    put(static_cast<uint32_t>(out.size() - start - header_size));
    put(sequence);
    // From here the order fixes the body offsets 0, 4, 8, 12, 16 and 24 that decode_frame() loads
    // from.
    put(int32_t(frame.sample_rate));
    put(int32_t(frame.no_channels));
    put(int32_t(frame.no_samples));
    put(static_cast<uint32_t>(frame.metadata_length));
    put(int64_t(frame.timecode));
    put(int64_t(frame.timestamp));
    // std::memcpy() must not be given a null pointer even for zero bytes, and metadata may be null
    // when there is none.
    if (frame.metadata_length != 0)
        std::memcpy(p, frame.metadata, frame.metadata_length);
    p += frame.metadata_length;
    for (int channel = 0; channel < frame.no_channels; ++channel)
    {
        // The source advances by its stride while the output is packed. With 1024 samples and a
        // stride of 8192, channel 1 is read at byte 8192 but written 4096 bytes after channel 0,
        // and the padding is not sent.
        std::memcpy(p, frame.planes + size_t(channel) * frame.channel_stride_in_bytes, plane_bytes);
        p += plane_bytes;
    }
}

} // namespace quelbar::ndi_rt::wire
