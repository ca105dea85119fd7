#pragma once

namespace shared
{
// Installs the presenter the plug-ins use: an asynchronous native warning box on the
// message thread when there is a display, and in every case a line on standard error
// (a box is never modal: plug-ins must not run modal loops in the host).
void use_native_message_boxes();
} // namespace shared
