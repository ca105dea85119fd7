// The waits the runtime's loops compute for poll().
#include <gtest/gtest.h>

#include "socket_util.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;
using ndi_rt::remaining_ms;
using ndi_rt::steady_clock_t;

TEST(remaining_ms, a_deadline_within_the_next_millisecond_is_still_waited_for)
{
    // Truncated to 0, poll() would return at once and the loop would spin until then.
    // (0 is right only when this thread was held up past the deadline meanwhile.)
    const auto deadline = steady_clock_t::now() + 600us;
    const int wait = remaining_ms(deadline, 1000);
    EXPECT_TRUE(wait == 1 || (wait == 0 && steady_clock_t::now() >= deadline)) << wait;
}

TEST(remaining_ms, a_past_deadline_is_no_wait_and_a_far_one_is_capped)
{
    EXPECT_EQ(remaining_ms(steady_clock_t::now() - 5ms, 1000), 0);
    EXPECT_EQ(remaining_ms(steady_clock_t::now() + 1h, 1000), 1000);
}

} // namespace
} // namespace quelbar::test
