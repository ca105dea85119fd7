/*
 * Logs before throwing, so the message is recorded even if a caller swallows the exception.
 */
#include "gui/programming_error.h"

#include "shared/logger.h"

#include <stdexcept>

void raise_programming_error(const std::string& message)
{
    lgr_dbg(lgr_area_editor, "helper::inspector - message: %s\n", message.c_str());
    throw std::runtime_error(message);
}
