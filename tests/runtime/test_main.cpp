#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Discovery multicast stays on loopback even when the binary is run by hand.
    setenv("QUELBAR_NDI_INTERFACES", "127.0.0.1", 0);
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
