/*
 * Checks that redraw_manager_t registers a client once, turns on its optimised drawing with the
 * size it has at that moment, and keeps a layer that ignores the mouse.
 */
#include "gui/redraw.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace
{
// component_t is the first base, so it is already constructed when redraw_client_t receives the
// reference to it.
struct client_t : component_t, redraw_client_t
{
    client_t() : redraw_client_t(static_cast<juce::Component&>(*this)) {}
};

TEST(redraw_manager_t, registers_a_client_once_and_enables_its_optimised_drawing)
{
    redraw_manager_t manager;
    EXPECT_EQ(manager.m_layer->getName(), "transparent_layer");
    client_t client;
    client.setSize(289, 24);
    manager.add_client(&client);
    EXPECT_TRUE(client.m_optimized);
    EXPECT_EQ(client.m_dirty, juce::Rectangle<int>(0, 0, 289, 24));

    client.setSize(289, 60);
    manager.add_client(&client); // already there: left unchanged
    manager.add_client(nullptr);
    EXPECT_EQ(manager.m_clients.size(), 1u);
    // The client has grown to 60, but the second add captured nothing new, so the area keeps its
    // height of 24.
    EXPECT_EQ(client.m_dirty.getHeight(), 24);
}

TEST(redraw_manager_t, layer_lets_clicks_through)
{
    redraw_manager_t manager;
    // Both start as true, so the checks pass only if the call sets them to false.
    bool self = true, children = true;
    manager.m_layer->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}
} // namespace
