#include "ndi/kv_ndi_client.h"
#include "ndi/ndi_runtime_loader.h"

#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
std::string fixture(const char* name)
{
    return std::string(QUELBAR_FIXTURES_DIR) + "/" + name;
}

// Counts the fixture library keeps of the calls made on it.
int fixture_counter(const std::string& folder, const char* counter)
{
    // RTLD_NOLOAD finds the library only if it is already loaded, so asking for a counter cannot
    // load a fresh copy with zeroed counts. Success still adds a reference, which dlclose() below
    // gives back.
    void* library = dlopen((folder + "/libndi.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return -1; // unloaded: nothing holds it any more
    // Copied before dlclose(), as the variable disappears with the library if that was the last
    // reference. The counter must be a name the library exports.
    const int value = *static_cast<int*>(dlsym(library, counter));
    dlclose(library);
    return value;
}

class loader_test : public ::testing::Test
{
protected:
    // A value left in the environment would send all the cases to one folder, whatever folder they
    // name.
    void SetUp() override { unsetenv(NDI_RT_ENV_RUNTIME_DIR); }
    temp_folder_t m_folder;
};

struct status_case_t
{
    const char* name;
    std::string folder;
    int status;
    const char* message;
    bool logged;
};

TEST_F(loader_test, each_start_up_failure_has_its_status_and_message)
{
    // The cases follow the order of start-up: open the library, find its entry and check its
    // table, ask about the processor, initialise, create the finder. A missing finder has a status
    // but no line in the log.
    const status_case_t cases[] = {
        {"missing library", m_folder / "nothing-here", 3, "Unable to open the NDI library", true},
        {"no entry point", fixture("no_entry"), 4, "Unable to load the NDI library", true},
        {"foreign table", fixture("foreign"), 4, "Unable to load the NDI library", true},
        {"unsupported processor", fixture("no_cpu"), 5, "The NDI library is not supported by the CPU", true},
        {"initialisation refused", fixture("no_init"), 6, "Cannot initialize the NDI library", true},
        {"no finder", fixture("no_finder"), 7, "Cannot create the NDI client", false},
        {"our runtime", QUELBAR_RUNTIME_DIR, 0, "", false},
    };
    for (const auto& c : cases)
    {
        // Made before the client, which logs during create(), and anew for each case so that no
        // earlier text is found.
        captured_log_t log;
        const auto client = kv_ndi_client_t::create(c.folder);
        EXPECT_EQ(client->init_status(), c.status) << c.name;
        EXPECT_EQ(client->is_initialized(), c.status == 0) << c.name;
        EXPECT_STREQ(kv_ndi_status_message(c.status), c.message) << c.name;
        const auto text = log.text();
        // For our runtime the message is empty, so the search is for the bare prefix and finding
        // any such error line fails the case.
        EXPECT_EQ(text.find(std::string("kv_ndi_manager_t::init error: ") + c.message) != std::string::npos, c.logged)
            << c.name << ": " << text;
        if (c.status != 0)
        {
            // A client that failed to start must still answer calls, with an empty list and a null
            // receiver.
            EXPECT_TRUE(client->get_active_transmitters_list().empty());
            EXPECT_EQ(client->create_receiver_instance("anything"), nullptr);
        }
    }
    // No case above ends in these two statuses, so only their messages are checked.
    EXPECT_STREQ(kv_ndi_status_message(1), "The NDI library is uninitialized");
    EXPECT_STREQ(kv_ndi_status_message(2), "Unable to get the executable path");
}

TEST_F(loader_test, a_runtime_that_never_started_is_not_called_at_shutdown)
{
    const auto no_cpu = fixture("no_cpu");
    {
        const auto client = kv_ndi_client_t::create(no_cpu);
        ASSERT_EQ(client->init_status(), 5);
        // This extra reference is not given back: it keeps the library loaded past the shutdown,
        // where the counter would otherwise read -1.
        void* keep = dlopen((no_cpu + "/libndi.so").c_str(), RTLD_NOW); // to read its counters afterwards
        client->shutdown();
        (void)keep;
    }
    EXPECT_EQ(fixture_counter(no_cpu, "fixture_destroy_calls"), 0);
    EXPECT_EQ(fixture_counter(no_cpu, "fixture_find_destroy_calls"), 0);

    const auto no_finder = fixture("no_finder");
    // Expecting exactly one call below relies on counters that start at zero, so an earlier test
    // in this process must have let the library unload.
    void* keep = dlopen((no_finder + "/libndi.so").c_str(), RTLD_NOW);
    {
        // No shutdown() call here: the end of the block must release the runtime by itself.
        const auto client = kv_ndi_client_t::create(no_finder);
        ASSERT_EQ(client->init_status(), 7);
    }
    // It was initialised, so it is released; it has no finder to destroy.
    EXPECT_EQ(fixture_counter(no_finder, "fixture_destroy_calls"), 1);
    EXPECT_EQ(fixture_counter(no_finder, "fixture_find_destroy_calls"), 0);
    dlclose(keep);
}

TEST(runtime_library_path, follows_the_folder_rules)
{
    // This test has no fixture to clear the variable for it.
    unsetenv(NDI_RT_ENV_RUNTIME_DIR);
    std::string path;
    // With or without a final slash, the folder is joined to the file name by exactly one.
    ASSERT_TRUE(kv_ndi_library_path("/usr/local/lib/NDI6/", path));
    EXPECT_EQ(path, "/usr/local/lib/NDI6/libndi.so");
    ASSERT_TRUE(kv_ndi_library_path("/opt/ndi", path));
    EXPECT_EQ(path, "/opt/ndi/libndi.so");

    // No folder: next to the host program, its NDI6 folder first when it has one.
    ASSERT_TRUE(kv_ndi_library_path("", path));
    EXPECT_EQ(path, kv_ndi_executable_folder() + "/libndi.so");

    // The variable wins even over a folder that is given.
    setenv(NDI_RT_ENV_RUNTIME_DIR, "/home/me/runtime", 1);
    ASSERT_TRUE(kv_ndi_library_path("/usr/local/lib/NDI6/", path));
    EXPECT_EQ(path, "/home/me/runtime/libndi.so");
    // Cleared again so that later tests in this process do not inherit the folder.
    unsetenv(NDI_RT_ENV_RUNTIME_DIR);
}
} // namespace
