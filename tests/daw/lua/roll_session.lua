-- Loads a session, rolls it and answers the test's commands (see daw_session.serve).
-- usage: ardour7-lua roll_session.lua <script folder> <session folder> <name> <control folder> <limit s>
package.path = arg[1] .. "/?.lua;" .. package.path
local daw = require("daw_session")

local session = daw.open(arg[2], arg[3], false)
daw.say("loaded, period " .. daw.backend:buffer_size())
daw.serve(session, arg[4], tonumber(arg[5]))
close_session()
