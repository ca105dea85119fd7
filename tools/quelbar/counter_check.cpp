#include "quelbar/counter_check.h"

#include "quelbar/counter_signal.h"

#include <algorithm>

counter_check_t::counter_check_t(int channels)
{
    m_result.channels = channels;
}

void counter_check_t::add(const float* const* data, int64_t samples)
{
    for (int64_t i = 0; i < samples; ++i, ++m_position)
        add_frame(data, i);
}

void counter_check_t::fault_at(int64_t position, int64_t last)
{
    if (m_result.first_fault < 0)
        m_result.first_fault = position;
    m_result.last_fault = position;
    if (position > m_click_end + 1)
    {
        ++m_result.clicks;
        if (m_result.click_list.size() < counter_check_result_t::k_most_offsets)
            m_result.click_list.push_back({position, last});
    }
    else if (!m_result.click_list.empty() && m_result.clicks == m_result.click_list.size())
        m_result.click_list.back().last = std::max(m_result.click_list.back().last, last);
    m_click_end = std::max(m_click_end, last);
}

void counter_check_t::note_offset(int64_t index)
{
    if (m_result.offsets.size() < counter_check_result_t::k_most_offsets)
        m_result.offsets.push_back({m_position, index});
    else
        ++m_result.offsets_left_out;
}

// Whether every channel carries the same index at sample i, and which.
bool counter_check_t::frame_at(const float* const* data, int64_t i, uint32_t& index) const
{
    for (int c = 0; c < m_result.channels; ++c)
    {
        const auto k = counter_signal::index_of(data[c][i], c);
        if (!k || (c > 0 && *k != index))
            return false;
        index = *k;
    }
    return m_result.channels > 0;
}

void counter_check_t::add_frame(const float* const* data, int64_t i)
{
    bool silent = true;
    for (int c = 0; c < m_result.channels && silent; ++c)
        silent = data[c][i] == 0.0f;
    if (silent)
    {
        if (m_started)
            ++m_pending_silence;
        else
            ++m_result.leading_silence;
        return;
    }
    if (m_pending_silence > 0)
    {
        fault_at(m_position - static_cast<int64_t>(m_pending_silence), m_position - 1);
        ++m_result.dropouts;
        m_result.dropout_samples += m_pending_silence;
        m_pending_silence = 0;
    }

    uint32_t index = 0;
    if (!frame_at(data, i, index))
    {
        // Counted in the place of the sample the sequence expected there.
        fault_at(m_position, m_position);
        ++m_result.altered;
        if (m_started && m_next == m_fresh)
            m_fresh = (m_fresh + 1) % counter_signal::k_period;
        m_next = (m_next + 1) % counter_signal::k_period;
        ++m_next_index;
        return;
    }
    if (!m_started)
    {
        m_started = true;
        m_next = m_fresh = index;
        m_next_index = index;
        note_offset(m_next_index);
    }
    if (index != m_next)
    {
        fault_at(m_position, m_position);
        ++m_result.jumps;
        m_next_index += counter_signal::distance(m_next, index);
        note_offset(m_next_index);
    }
    const int64_t ahead_of_fresh = counter_signal::distance(m_fresh, index);
    if (ahead_of_fresh >= 0)
    {
        m_result.lost += static_cast<uint64_t>(ahead_of_fresh);
        ++m_result.verified;
        m_fresh = (index + 1) % counter_signal::k_period;
    }
    else
        ++m_result.repeated;
    m_next = (index + 1) % counter_signal::k_period;
    ++m_next_index;
}

counter_check_result_t counter_check_t::result() const
{
    counter_check_result_t r = m_result;
    // Only the copy gets the open silence, so add() can go on afterwards and still turn it into a
    // dropout.
    r.trailing_silence = m_pending_silence;
    return r;
}
