#include "audio/converter_handover.h"

#include <new>

namespace
{
bool same_format(const converter_handover_t::format_t& a, const converter_handover_t::format_t& b)
{
    return a.input_rate == b.input_rate && a.output_rate == b.output_rate && a.channels == b.channels &&
           a.for_take_over == b.for_take_over;
}
} // namespace

converter_handover_t::~converter_handover_t()
{
    // Nobody plays any more.
    free_retired();
    delete m_offer.exchange(nullptr);
    delete m_current;
}

void converter_handover_t::free_retired()
{
    for (auto& slot : m_retired)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void converter_handover_t::offer(const format_t& format)
{
    std::lock_guard lock(m_offer_mutex);
    free_retired();
    if (m_offered_once && same_format(format, m_offered) && m_offer.load(std::memory_order_acquire) != nullptr)
        return;
    resampler_t* made = new (std::nothrow) resampler_t;
    if (made == nullptr)
        return;
    // Logs what it makes, and refuses (logged) a format it cannot convert: it is offered
    // anyway, so that the audio thread learns that this format has no converter.
    made->is_valid(format.input_rate, format.output_rate, format.channels, format.block_size, format.for_take_over);
    m_offered = format;
    m_offered_once = true;
    // The audio thread never holds what is on offer: it takes it out first.
    delete m_offer.exchange(made, std::memory_order_acq_rel);
}

void converter_handover_t::retire(resampler_t* converter)
{
    if (converter == nullptr)
        return;
    for (auto& slot : m_retired)
    {
        resampler_t* empty = nullptr;
        if (slot.compare_exchange_strong(empty, converter, std::memory_order_acq_rel))
            return;
    }
}

size_t converter_handover_t::free_slots() const
{
    size_t free = 0;
    for (const auto& slot : m_retired)
        free += slot.load(std::memory_order_acquire) == nullptr ? 1 : 0;
    return free;
}

resampler_t* converter_handover_t::use(double input_rate, double output_rate, int32_t channels, bool fresh)
{
    auto fits = [&](const resampler_t* r) {
        return r != nullptr && r->matches(input_rate, output_rate, channels) && (!fresh || r->fresh());
    };
    if (fits(m_current))
        return m_current;
    // Only the offering threads free slots: two free now stay free for what this call may
    // give up (the current converter, or the offered one).
    if (m_offer.load(std::memory_order_relaxed) == nullptr || free_slots() < 2)
        return nullptr;
    resampler_t* offered = m_offer.exchange(nullptr, std::memory_order_acq_rel);
    if (offered == nullptr)
        return nullptr;
    if (fits(offered))
    {
        retire(m_current);
        m_current = offered;
        return m_current;
    }
    // Not for this format (yet: the format may reach this thread after the converter):
    // back on offer, unless a newer one came meanwhile.
    resampler_t* empty = nullptr;
    if (!m_offer.compare_exchange_strong(empty, offered, std::memory_order_acq_rel))
        retire(offered);
    return nullptr;
}
