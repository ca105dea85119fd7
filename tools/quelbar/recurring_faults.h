#pragma once

#include <vector>

// Faults that come back at a steady interval are the plug-ins' own (a delay rebuilt by a
// timer, a loop that drains its buffer at a steady rate), whatever else happened near
// them: the machine's stalls come at no steady beat.
struct recurrence_t
{
    int count = 0; // faults on the longest steady beat found (0: none)
    double interval_seconds = 0.0;
    double first_seconds = 0.0;
    int accidents = 0; // all the faults, those close together counted once
};

// Faults are placed where a burst of the gated tone begins or breaks off, on its grid of a
// second: in a storm of the machine's stalls every second of a take can hold one, a beat
// of one, two or three seconds made by the grid. A timer of the plug-ins that recurs that
// often fails a take by its sheer number of faults anyway.
inline constexpr double k_shortest_beat_seconds = 5.0;

// Times (seconds) of the faults heard, in any order; faults closer together than
// `merge_seconds` are one accident (a rebuilt delay is heard as a dropout and a jump).
// The longest run of accidents each the same interval after the last, within 0.2 % and
// 20 ms, and at least `shortest_interval_seconds` apart.
recurrence_t longest_steady_beat(std::vector<double> times, double merge_seconds = 0.5,
                                 double shortest_interval_seconds = k_shortest_beat_seconds);

// Whether the faults recur: at least four accidents on one beat, three equal intervals in
// a row, and at least half of all of them. A machine's stalls, scattered at random, rarely
// line up like that (four in a row: in a minute and a half, one take in two hundred with
// twenty scattered faults); and where they are many (faults are placed on the gate's grid,
// which lines them up), a beat among them is not what the take is made of.
inline bool recurs(const recurrence_t& beat)
{
    return beat.count >= 4 && 2 * beat.count >= beat.accidents;
}
