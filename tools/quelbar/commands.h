#pragma once

#include <string>
#include <vector>

// One entry point per quelbar command, each in its own file. Each returns the exit
// code: 0 ok, 1 the command could not do its work, 2 bad arguments.

int run_host_command(const std::vector<std::string>& args);    // host_command.cpp
int run_list_command(const std::vector<std::string>& args);    // list_command.cpp
int run_send_command(const std::vector<std::string>& args);    // send_command.cpp
int run_receive_command(const std::vector<std::string>& args); // receive_command.cpp
int run_analyze_command(const std::vector<std::string>& args); // analyze_command.cpp
int run_network_command(const std::vector<std::string>& args); // network_command.cpp
