// Feeds arbitrary bytes to the wire decoder and to the discovery packet parser, as
// a whole buffer and as a stream cut at every frame boundary the decoder reports:
// neither may read out of bounds, trust a count it did not check, or promise more
// than the frame size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "discovery_packet.h"
#include "wire_format.h"

namespace wire = quelbar::ndi_rt::wire;
namespace discovery = quelbar::ndi_rt::discovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* p = data;
    size_t left = size;
    for (int frames = 0; frames < 64; ++frames)
    {
        wire::frame_view_t view;
        const wire::decode_result_t result = wire::decode_frame(p, left, view);
        if (result.status == wire::decode_status_t::need_more)
        {
            if (result.size > wire::max_frame_size || result.size <= left)
                std::abort();
            break;
        }
        if (result.status != wire::decode_status_t::ok)
            break;
        if (result.size > left || result.size > wire::max_frame_size)
            std::abort();
        if (view.kind == wire::frame_kind_t::audio)
        {
            const size_t bytes = size_t(view.audio.no_channels) * size_t(view.audio.no_samples) * sizeof(float);
            // Touch the first and last sample byte: both must lie inside the frame.
            if (bytes > 0)
            {
                volatile uint8_t first = view.audio.samples[0];
                volatile uint8_t last = view.audio.samples[bytes - 1];
                (void)first;
                (void)last;
            }
            if (view.audio.no_channels < 1 || view.audio.no_channels > wire::max_channels)
                std::abort();
        }
        p += result.size;
        left -= result.size;
    }
    discovery::packet_t packet;
    discovery::decode(data, size, packet);
    return 0;
}
