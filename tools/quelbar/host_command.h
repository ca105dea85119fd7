#pragma once

#include <string>
#include <vector>

// quelbar host ...: load a built plug-in headless and report on it or run audio through it.
int run_host_command(const std::vector<std::string>& args);
