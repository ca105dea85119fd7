#include "audio/accident_follower.h"

#include "audio/device_buffer2.h"
#include "audio/fill_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool accident_follower_t::new_stream(const device_buffer2_t& buffer) const
{
    return !m_configured_once || buffer.configurations() != m_configurations;
}

void accident_follower_t::start(const device_buffer2_t& buffer)
{
    m_configured_once = true;
    m_configurations = buffer.configurations();
    m_generation = buffer.generation();
    m_overflows = buffer.overflows();
    m_overflowed = false;
    m_accident = false;
    m_step_absorbed = false;
    m_rebase_pending = false;
    m_recentres = 0;
    m_least = 0.0;
    m_start_fill = std::numeric_limits<double>::quiet_NaN();
}

void accident_follower_t::recentre(device_buffer2_t& buffer, double samples)
{
    const auto n = static_cast<int32_t>(std::clamp<double>(std::lround(samples), -device_buffer2_t::k_max_buffer_size,
                                                           device_buffer2_t::k_max_buffer_size));
    if (n == 0)
        return;
    buffer.recentre(n);
    ++m_recentres;
    rebase_at_next_measurement();
}

void accident_follower_t::follow(device_buffer2_t& buffer, fill_controller_t& loop, const host_t& host, double fill,
                                 double keep_within, bool producer_in_pace)
{
    using verdict_t = clock_estimator_t::verdict_t;
    ++m_turn;
    if (const uint32_t generation = buffer.generation(); generation != m_generation)
    {
        // The buffer ran empty or full: where it stands now says nothing of the clocks.
        // Even a rebuild to the fill the loop gave it ends at a read that comes some time
        // after the push that completed it (a read later, or a stall later), and what
        // arrived meanwhile is delay too: moved back by the fill below, at once.
        m_generation = generation;
        m_accident = true;
        m_overflowed = m_overflowed || buffer.overflows() != m_overflows;
        m_overflows = buffer.overflows();
    }
    // The buffer went on through the host's step (a lost block, a pause): the delay is
    // off by the step. A buffer that ran empty or full meanwhile is moved by its fill.
    const bool stepped = host.verdict == verdict_t::step;
    if (stepped && !m_accident && !m_step_absorbed && !buffer.rebuilding())
        recentre(buffer, host.step_move);
    if (stepped || !host.suspect)
        m_step_absorbed = false;
    if (buffer.rebuilding() && loop.settled())
    {
        // The read that ends a rebuild keeps exactly the fill it waited for; what the loop
        // measures then has the pushes' phase against the reads on top (`fill` less the
        // unread samples, at this very turn), so the rebuild waits for the loop's fill less
        // that: the delay lands where it was, and on one clock the stream plays on
        // sample-exact at its old latency, with no second move after the first.
        const double phase = fill - buffer.buffered_samples();
        buffer.set_rebuild_fill(rebuild_fill(loop.rebuild_aim() - phase));
    }
    if (m_accident && buffer.ready() && !buffer.rebuilding() && producer_in_pace)
    {
        // The buffer has jumped already: back to the fill the loop holds at once, in that
        // same jump, rather than once the host's step is told from a late block (after a
        // burst of the producer's, once its pushes keep pace again: a jump more). A rebuilt
        // delay that landed within `keep_within` of where it aimed stays there, as the
        // reference: moving it would be a second click a block after the first, for a
        // phase of pushes against reads that no latency figure can tell.
        m_accident = false;
        const bool overflowed = m_overflowed;
        m_overflowed = false;
        m_step_absorbed = host.suspect;
        if (!loop.settled())
        {
            // Before the loop has learnt its delay, the stream's first one holds: a
            // burst that overflowed the buffer leaves it anywhere up to full.
            if (overflowed && std::isfinite(m_start_fill) && fill - m_start_fill > keep_within)
                recentre(buffer, fill - m_start_fill);
            loop.reset(true);
        }
        else if (std::fabs(fill - loop.rebuild_aim()) > keep_within)
            recentre(buffer, fill - loop.target());
        else
            rebase_at_next_measurement();
    }
}

void accident_follower_t::rebase_at_next_measurement()
{
    m_rebase_pending = true;
    m_rebase_from_turn = m_settings.measures_after_read ? m_turn : m_turn + 1;
}

void accident_follower_t::measured(device_buffer2_t& buffer, fill_controller_t& loop, double fill, double reach,
                                   double landing, double least)
{
    if (m_rebase_pending && m_turn >= m_rebase_from_turn)
    {
        // Where the move landed, within what the phase of the pushes against the reads
        // can put it, is the new reference: on one clock the stream keeps playing as it
        // was, and many landings cannot walk the delay further than that.
        m_rebase_pending = false;
        loop.rebase(fill, reach);
    }
    if (!std::isfinite(m_start_fill))
        m_start_fill = fill;
    if (!loop.settled())
    {
        if (least > buffer.distance())
            buffer.set_rebuild_fill(static_cast<uint32_t>(std::lround(least)));
        return;
    }
    // A rebuild keeps exactly the fill it waited for.
    m_least = least;
    buffer.set_rebuild_fill(rebuild_fill(loop.rebuild_aim() - landing));
}

uint32_t accident_follower_t::rebuild_fill(double unread) const
{
    return static_cast<uint32_t>(std::max(std::lround(std::max(unread, m_least)), 1L));
}
