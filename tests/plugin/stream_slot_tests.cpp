#include "plugin/stream_slot.h"

#include <gtest/gtest.h>

#include <new>

namespace
{
// A receiving object made where the one it replaces was freed (the allocator hands the
// same memory back at once) is still a new stream for the audio callback, which would
// otherwise go on with the old stream's state.
TEST(stream_slot, an_object_made_where_a_freed_one_was_is_a_new_stream)
{
    alignas(int) static unsigned char memory[sizeof(int)];
    auto at_the_same_place = [](int value) { return std::shared_ptr<int>(new (memory) int(value), [](int*) {}); };
    stream_slot_t<int> slot;
    slot.exchange(at_the_same_place(1));
    const int* first = nullptr;
    uint64_t first_generation = 0;
    {
        const auto playing = slot.play();
        ASSERT_FALSE(playing.busy());
        first = playing.get();
        first_generation = playing.generation();
    }
    slot.exchange(nullptr);
    slot.exchange(at_the_same_place(2));
    const auto playing = slot.play();
    EXPECT_EQ(playing.get(), first);
    EXPECT_NE(playing.generation(), first_generation);
}
} // namespace
