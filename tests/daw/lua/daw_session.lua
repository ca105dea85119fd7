-- Shared by the session scripts: Ardour on its dummy backend, and a loop that rolls the
-- transport and answers the commands a test writes as numbered files (1, 2, ...).

local M = {}

-- Protocol lines are flushed at once: the test reads them while Ardour runs.
function M.say(text)
  io.stdout:write(text, "\n")
  io.stdout:flush()
end

-- The dummy backend sleeps for a period less the work done after each cycle and never
-- catches up, so its clock loses every late wake-up: with short periods on a loaded
-- machine it runs 2 % slow, slower than any sound card and than the 1 % the plug-ins
-- follow. Long periods keep it within that, still well off this machine's clock.
M.period = 4096

-- The dummy backend's "Sine Wave" device feeds every physical input.
function M.open(folder, name, create)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(backend, "the dummy audio backend is missing")
  backend:set_device_name("Sine Wave")
  assert(backend:set_buffer_size(M.period) == 0, "cannot set the dummy backend's period")
  M.backend = backend
  local session
  if create then session = create_session(folder, name, 48000) else session = load_session(folder, name) end
  assert(session, "cannot open session " .. name .. " in " .. folder)
  return session
end

function M.track(session, name)
  local route = session:route_by_name(name)
  assert(not route:isnil(), "no track " .. name)
  return route:to_track()
end

-- Tracks here carry at most one plug-in; their names are single words, as commands take them.
function M.plugin(session, track_name)
  local processor = M.track(session, track_name):nth_plugin(0)
  assert(not processor:isnil(), "no plug-in on " .. track_name)
  return processor
end

-- An LV2 plug-in's parameters are properties (patch:writable) that Ardour holds as
-- controls of their own, named "property-<URI>"; by the URI's last part, in their own unit.
local function properties(processor)
  local found = {}
  local automatable = processor:to_automatable()
  for p in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(p, false)
    if not control:isnil() then
      local key = control:name():match("^property%-.*:([^:]+)$")
      if key then found[key] = control end
    end
  end
  return found
end

local function track_line(track)
  local line = "track " .. track:name()
  local processor = track:nth_plugin(0)
  if not processor:isnil() then
    local plugin = processor:to_insert():plugin(0)
    for i = 0, plugin:parameter_count() - 1 do
      line = line .. string.format(" %s=%.6f", plugin:parameter_label(i),
                                   ARDOUR.LuaAPI.get_processor_param(processor, i, true))
    end
    for key, control in pairs(properties(processor)) do
      line = line .. string.format(" property:%s=%.6f", key, control:get_value())
    end
  end
  -- The meter after the plug-in and the fader: what the track plays.
  return line .. string.format(" peak_dbfs=%.2f", track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak))
end

-- Every track's plug-in parameters as the host holds them, and its level.
function M.report(session)
  for route in session:get_routes():iter() do
    local track = route:to_track()
    if not track:isnil() then M.say(track_line(track)) end
  end
end

-- The session's position and this machine's clock at the moment the position moves on:
-- the position only moves a whole block at a time.
local function next_block(session)
  local from = session:transport_sample()
  while session:transport_sample() == from do ARDOUR.LuaAPI.usleep(1000) end
  return session:transport_sample(), ARDOUR.LuaAPI.monotonic_time()
end

-- Records on one track for `seconds` of the session's own time, stops the transport (which
-- finishes the take's files) and rolls on. Reports the samples and microseconds the take
-- lasted: the dummy backend's clock is not this machine's.
local function record(session, track, seconds)
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  session:maybe_enable_record(false)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local first, started = next_block(session)
  local last, ended = first, started
  while last - first < seconds * session:nominal_sample_rate() do last, ended = next_block(session) end
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  while session:transport_rolling() do ARDOUR.LuaAPI.usleep(20000) end
  session:disable_record(false, false)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  M.say(string.format("recorded samples=%d microseconds=%d", last - first, ended - started))
end

local function read_line(file)
  local f = io.open(file, "r")
  if not f then return nil end
  local text = f:read("*l")
  f:close()
  return text
end

local function run_command(session, words)
  local verb = words[1]
  if verb == "param" then  -- param <track> <index> <value>
    assert(ARDOUR.LuaAPI.set_processor_param(M.plugin(session, words[2]), tonumber(words[3]),
                                             tonumber(words[4])), "cannot set the parameter")
  elseif verb == "property" then  -- property <track> <key> <value>
    local control = properties(M.plugin(session, words[2]))[words[3]]
    assert(control, "no property " .. words[3] .. " on " .. words[2])
    control:set_value(tonumber(words[4]), PBD.GroupControlDisposition.NoGroup)
  elseif verb == "report" then
    M.report(session)
  elseif verb == "record" then  -- record <track> <seconds>
    record(session, M.track(session, words[2]), tonumber(words[3]))
  elseif verb == "save" then
    assert(session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
  else
    error("unknown command: " .. table.concat(words, " "))
  end
end

-- Rolls and answers commands until "stop", or until `limit` seconds have passed so that a
-- test that died leaves no Ardour behind. Each command is answered "done <n>".
function M.serve(session, control_folder, limit)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local started = ARDOUR.LuaAPI.monotonic_time()
  local n = 1
  while ARDOUR.LuaAPI.monotonic_time() - started < limit * 1e6 do
    local text = read_line(control_folder .. "/" .. n)
    if text == "stop" then
      M.say("done " .. n)
      return
    elseif text then
      local words = {}
      for w in text:gmatch("%S+") do words[#words + 1] = w end
      run_command(session, words)
      M.say("done " .. n)
      n = n + 1
    else
      ARDOUR.LuaAPI.usleep(20000)
    end
  end
  error("no stop command within " .. limit .. " s")
end

return M
