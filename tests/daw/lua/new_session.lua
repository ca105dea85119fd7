-- Creates and saves a session of stereo tracks, then quits.
-- usage: ardour7-lua new_session.lua <script folder> <session folder> <name> [<track> <plug-in> <input>]...
--   <plug-in>: a VST3 plug-in's name, "lv2:" and an LV2 plug-in's URI, or "-" for none
--   <input>:   "sine" (the dummy backend's inputs), "none", or the track whose output feeds this one
package.path = arg[1] .. "/?.lua;" .. package.path
local daw = require("daw_session")

local session = daw.open(arg[2], arg[3], true)
for i = 4, #arg, 3 do
  local name, plugin_name, input = arg[i], arg[i + 1], arg[i + 2]
  local track = session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, false, false):front()
  assert(track:name() == name, "track named " .. track:name() .. " instead of " .. name)
  if plugin_name ~= "-" then
    local plugin
    if plugin_name:sub(1, 4) == "lv2:" then
      plugin = ARDOUR.LuaAPI.new_plugin(session, plugin_name:sub(5), ARDOUR.PluginType.LV2, "")
    else
      plugin = ARDOUR.LuaAPI.new_plugin(session, plugin_name, ARDOUR.PluginType.VST3, "")
    end
    assert(not plugin:isnil(), "Ardour does not know the plug-in " .. plugin_name .. " (was it scanned?)")
    assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add " .. plugin_name)
  end
  -- Connected here, not by Ardour's auto-connect, which gives each further track the next
  -- physical inputs.
  track:input():disconnect_all(nil)
  if input ~= "none" then
    for c = 0, 1 do
      local port = input == "sine" and ("system:capture_" .. (c + 1)) or daw.track(session, input):output():audio(c):name()
      assert(track:input():audio(c):connect(port) == 0, "cannot connect " .. port)
    end
  end
  -- Tracks play what comes in, rolling or not, as a live input would.
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
-- Monitoring is a real-time control: the audio thread takes the change over, and only
-- then does a save hold it.
for route in session:get_routes():iter() do
  local track = route:to_track()
  local waited = 0
  while not track:isnil() and track:monitoring_control():get_value() ~= ARDOUR.MonitorChoice.MonitorInput do
    assert(waited < 10e6, "monitoring of " .. track:name() .. " not taken over")
    ARDOUR.LuaAPI.usleep(10000)
    waited = waited + 10000
  end
end
assert(session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
daw.say("created")
