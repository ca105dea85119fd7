// Faults at a steady beat are found among the machine's scattered ones, and scattered
// ones are not taken for a beat.
#include "quelbar/recurring_faults.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
struct beat_case_t
{
    const char* name;
    std::vector<double> times;
    int count; // on the longest beat; 0: none
    double interval;
    bool recurring;
};

TEST(recurring_faults, the_longest_steady_beat_of_a_take)
{
    const beat_case_t cases[] = {
        {"a_fault_every_ten_seconds", {10.05, 20.1, 30.15, 40.2, 50.25, 60.3, 70.35, 80.4}, 8, 10.05, true},
        // A rebuilt delay is heard as a dropout and a jump within a moment: one accident.
        {"each_heard_twice", {10.0, 10.04, 20.0, 20.03, 30.0, 30.02, 40.0, 40.05}, 4, 10.0, true},
        {"stray_faults_between_the_beat", {3.3, 10.0, 14.2, 20.02, 30.01, 33.9, 40.03, 51.7}, 4, 10.0, true},
        {"jittered_by_a_block", {10.0, 20.01, 29.995, 40.01, 50.0}, 5, 10.0, true},
        {"three_are_too_few", {10.0, 20.0, 30.0}, 3, 10.0, false},
        {"two_faults_are_no_beat", {10.0, 20.0}, 0, 0, false},
        {"intervals_that_grow", {10.0, 20.0, 32.0, 46.0, 62.0}, 0, 0, false},
        {"a_burst_of_faults_is_one_accident", {5.0, 5.1, 5.2, 5.3, 5.4}, 0, 0, false},
        // Many faults placed on the gate's half-second grid: four of them line up, but the
        // take is not made of that beat.
        {"a_beat_among_many_on_the_grid",
         {8.89, 9.39, 10.39, 10.89, 11.89, 13.39, 13.89, 15.89, 16.39, 16.89, 17.39, 22.89, 23.39, 23.89, 28.39},
         4,
         0.5,
         false},
    };
    for (const beat_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const recurrence_t beat = longest_steady_beat(c.times);
        EXPECT_EQ(beat.count, c.count);
        if (c.count > 0 && c.interval > 1.0)
            EXPECT_NEAR(beat.interval_seconds, c.interval, 0.05);
        EXPECT_EQ(recurs(beat), c.recurring);
    }
}

TEST(recurring_faults, scattered_faults_rarely_line_up)
{
    // Twenty faults at random in a 90-s take, a thousand takes: a beat of four is rare, so
    // a take with stalls is seldom failed for it.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> at(0.0, 90.0);
    int recurring = 0;
    for (int take = 0; take < 1000; ++take)
    {
        std::vector<double> times(20);
        for (double& t : times)
            t = at(random);
        recurring += recurs(longest_steady_beat(times)) ? 1 : 0;
    }
    EXPECT_LT(recurring, 20) << recurring << " of 1000 takes";
}
} // namespace
