#pragma once

#include "audio/clock_estimator.h"

#include <cstdint>

class device_buffer2_t;
class fill_controller_t;

// Tells the accidents of a device buffer's stream from a difference of its two ends'
// clocks, for the loop that holds the buffer's fill (a host's playback, a sender's pace).
// A host that loses a block or pauses, and a buffer that runs empty or full, move the fill
// in one step: the delay goes back to where the loop holds it at once, in the discontinuity
// the accident made, and the loop keeps its clock difference; a clock moves it slowly,
// which is the loop's to follow.
class accident_follower_t
{
public:
    struct settings_t
    {
        // The loop measures its fill after the consumer's read of the same turn (a host
        // that plays), or before it (a thread that sends): a move of the delay, which the
        // next read makes, shows in the measurement of the same turn or of the next.
        bool measures_after_read = false;
    };

    // What the host's clock (the end that loses blocks and pauses) said at this turn.
    struct host_t
    {
        clock_estimator_t::verdict_t verdict = clock_estimator_t::verdict_t::steady;
        double step_move = 0.0; // the move of the delay that makes up for a step
        bool suspect = false;   // an event set aside, not yet told from a step
    };

    // A new format: the next turn starts a stream.
    void configure(const settings_t& settings)
    {
        m_settings = settings;
        m_configured_once = false;
    }
    // Whether the buffer was configured again since `start` (or never started): a new
    // stream.
    bool new_stream(const device_buffer2_t& buffer) const;
    void start(const device_buffer2_t& buffer);

    // One turn of the loop, before its measurement. `fill`: the fill the loop would
    // measure at this turn. `keep_within`: how far from the loop's fill a rebuilt delay
    // may land and stay (half the host's block: its latency stays within a block).
    // `producer_in_pace`: false while the producer's pushes come off their line (frames
    // a network or a stopped process held and then let go at once): such a burst is pushed
    // when it is let go, not when its samples were made, so the fill it leaves reads up to
    // a push low, and an accident's move waits until the pushes keep pace again.
    void follow(device_buffer2_t& buffer, fill_controller_t& loop, const host_t& host, double fill, double keep_within,
                bool producer_in_pace = true);

    // A measurement of a running buffer with no accident pending: the fill is `fill`.
    // The first one to see a move of the delay takes where it landed as the reference,
    // within `reach` of the delay learnt at the start. `landing`: what the loop measures
    // on average on top of the unread samples a rebuild keeps (samples the consumer holds,
    // less a read already counted, plus what the producer makes on average between its
    // push that completes the rebuild and the read that ends it), so that a rebuilt delay
    // lands where the loop holds the fill, not half a frame low each time. `least`: the
    // fewest unread samples a rebuild may wait for (0: the designed distance will do).
    void measured(device_buffer2_t& buffer, fill_controller_t& loop, double fill, double reach, double landing,
                  double least = 0.0);

    // Moves of the delay after accidents, since the stream started.
    uint32_t recentres() const { return m_recentres; }
    // An accident whose move still waits: the fill says nothing of the clocks meanwhile.
    bool pending() const { return m_accident; }

private:
    void recentre(device_buffer2_t& buffer, double samples);
    // The first measurement that sees the buffer's new delay takes it as the reference.
    void rebase_at_next_measurement();
    // The unread samples a rebuild waits for, at least the least it may.
    uint32_t rebuild_fill(double unread) const;

    settings_t m_settings;
    uint32_t m_generation = 0;
    uint32_t m_overflows = 0;
    bool m_overflowed = false; // an overflow among the accident's new generations
    uint32_t m_configurations = 0;
    bool m_configured_once = false;
    bool m_accident = false;      // the buffer ran empty or full: recentre by the fill
    bool m_step_absorbed = false; // that recentre made up for a step not yet told
    bool m_rebase_pending = false;
    uint64_t m_turn = 0;
    uint64_t m_rebase_from_turn = 0; // the turn whose measurement first sees the move
    uint32_t m_recentres = 0;
    double m_least = 0.0;      // the fewest unread samples a rebuild may wait for
    double m_start_fill = 0.0; // the stream's first measured fill (NaN: none yet)
};
