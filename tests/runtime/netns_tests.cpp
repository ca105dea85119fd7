// Two network namespaces joined by a veth pair stand in for two machines: discovery
// multicast crosses the link and audio streams over it. Needs root and `ip netns`;
// otherwise skipped. The namespaces are removed whatever happens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/network_namespace_pair.h"
#include "host_identity.h"
#include "support/runtime_support.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;

TEST(network_namespaces, two_namespaces_on_a_veth_pair_discover_and_stream_to_each_other)
{
    if (!network_namespace_pair_t::available())
        GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
    network_namespace_pair_t pair;
    if (!pair.create())
        GTEST_SKIP() << "could not create two namespaces joined by a veth pair (not permitted in this sandbox?)";

    const auto name = unique_name("netns");
    const auto full_name = ndi_rt::full_source_name(name);
    background_process_t sender(
        pair.in_a({peer_path(), "send", "--name", name, "--seconds", "15", "--metadata-every", "4"}),
        {{"QUELBAR_NDI_INTERFACES", network_namespace_pair_t::address_a}});
    ASSERT_TRUE(sender.wait_for_line("SOURCE ", 15s).has_value()) << sender.output();

    background_process_t receiver(
        pair.in_b({peer_path(), "receive", "--source", full_name, "--frames", "100", "--seconds", "12"}),
        {{"QUELBAR_NDI_INTERFACES", network_namespace_pair_t::address_b}});
    const auto found = receiver.wait_for_line("FOUND ", 8s);
    ASSERT_TRUE(found.has_value()) << "the source was not discovered across the veth pair";
    EXPECT_NE(found->find(std::string("tcp://") + network_namespace_pair_t::address_a + ":"), std::string::npos)
        << *found;
    const auto result = receiver.wait_for_line("RESULT ", 12s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(receiver.wait_for_exit(5s).value_or(-1), 0) << *result;
    EXPECT_NE(result->find("gaps=0 mismatches=0"), std::string::npos) << *result;
    EXPECT_NE(result->find("order_errors=0"), std::string::npos) << *result;
}

} // namespace
} // namespace quelbar::test
