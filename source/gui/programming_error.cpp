#include "gui/programming_error.h"

#include "gui/log_area.h"
#include "shared/logger.h"

#include <stdexcept>

void raise_programming_error(const std::string& message)
{
    lgr_dbg(gui_log_area, "helper::inspector - message: %s\n", message.c_str());
    throw std::runtime_error(message);
}
