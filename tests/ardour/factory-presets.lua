-- Corvalline's factory presets in Ardour, headless: run by scripts/ci-ardour as
--   ardour7-lua factory-presets.lua apply SESSION-FOLDER
--   ardour7-lua factory-presets.lua reload SESSION-FOLDER
-- with the VST3 and the LV2 where Ardour finds them and its dummy backend
-- shown. "apply" makes a session with both plug-ins on one stereo track,
-- applies each of the twelve presets to each through Ardour's own preset
-- interface, checks the values and saves; "reload" opens that session in a
-- new Ardour and checks the values again. Each step is printed before it
-- runs, so a step that never returns is the last line of the log.

local usage = "usage: factory-presets.lua apply|reload SESSION-FOLDER"
local mode, session_folder = arg[1], arg[2]
assert((mode == "apply" or mode == "reload") and session_folder, usage)
local session_name = "corvalline"
local track_name = "Bus"
local settle_seconds = 5 -- how long a value may take to reach Ardour

-- The presets in menu order with their plain values: threshold dB, ratio,
-- attack ms, release ms, output dB, mix %, hpf Hz, link %, auto release.
local presets = {
  { "Init / Gentle Glue",         -18,  2,   30, 300, 0, 100,  80, 100, false },
  { "Mix Bus / Open & Cohesive",  -14,  1.5, 30, 300, 0, 100, 100, 100, true  },
  { "Mix Bus / Firm Glue",        -18,  2,   10, 300, 0, 100,  90, 100, true  },
  { "Drums / Punch",              -20,  4,   30, 100, 0, 100,  70, 100, false },
  { "Drums / Parallel Crush",     -28, 10,    3,  60, 6,  35, 100, 100, false },
  { "Vocals / Steady Lead",       -22,  3,    5, 120, 0, 100, 100, 100, false },
  { "Bass / Even Foundation",     -22,  4,   15, 250, 0, 100,   0, 100, false },
  { "Acoustic / Natural",         -20,  2,   25, 220, 0, 100,  90, 100, false },
  { "Piano / Floating",           -18,  1.7, 40, 500, 0, 100,  80, 100, true  },
  { "Guitar Bus / Tight",         -20,  3,   10, 150, 0, 100, 120, 100, false },
  { "Room / Excitement",          -26,  8,   15,  80, 4,  65, 120,  75, false },
  { "Master / Light Touch",       -12,  1.3, 50, 600, 0, 100, 120, 100, true  },
}
local preset_ids = { "threshold", "ratio", "attack", "release", "makeup", "mix", "hpf", "link", "auto" }

-- What a preset leaves alone keeps its default: oversampling 2x, bypass off.
local untouched = { quality = 1, bypass = 0 }

-- The continuous parameters' ranges as the plug-in declares them: minimum,
-- maximum, and the value at the middle of the control's travel.
local ranges = {
  threshold = { -60, 0, -30 }, ratio = { 1, 20, 4 }, attack = { 0.1, 100, 10 },
  release = { 20, 2000, 300 }, makeup = { -18, 24, 0 }, mix = { 0, 100, 50 },
  hpf = { 0, 400, 100 }, link = { 0, 100, 50 },
}
local quality_steps = 3

-- The VST3 parameters' names as hosts show them.
local vst3_ids = {
  ["Threshold"] = "threshold", ["Ratio"] = "ratio", ["Attack"] = "attack", ["Release"] = "release",
  ["Output"] = "makeup", ["Mix"] = "mix", ["Sidechain HPF"] = "hpf", ["Stereo Link"] = "link",
  ["Auto Release"] = "auto", ["Oversampling"] = "quality", ["Bypass"] = "bypass",
}

local failures = 0

local function step(text)
  print(text)
  io.stdout:flush()
end

local function fail(text)
  failures = failures + 1
  print("FAILED: " .. text)
  io.stdout:flush()
end

local function expected_plain(preset)
  local values = {}
  for i, id in ipairs(preset_ids) do
    local v = preset[i + 1]
    values[id] = v == true and 1 or (v == false and 0 or v)
  end
  for id, v in pairs(untouched) do values[id] = v end
  return values
end

-- A VST3 host sees every value from 0 to 1; the skew puts the range's centre
-- value at 0.5.
local function normalised(id, plain)
  local range = ranges[id]
  if range then
    local low, high, centre = range[1], range[2], range[3]
    local skew = math.log(0.5) / math.log((centre - low) / (high - low))
    return ((plain - low) / (high - low)) ^ skew
  end
  return id == "quality" and plain / quality_steps or plain
end

-- Names of the parameters whose values differ from the expected ones.
local function mismatches(actual, expected, tolerance)
  local wrong = {}
  for id, want in pairs(expected) do
    local got = actual[id]
    if got == nil or math.abs(got - want) > tolerance * math.max(1, math.abs(want)) then
      wrong[#wrong + 1] = string.format("%s %s (expected %s)", id, tostring(got), tostring(want))
    end
  end
  table.sort(wrong)
  return wrong
end

-- The VST3's values as Ardour reports them, by parameter ID.
local function vst3_values(proc)
  local values = {}
  local automatable = proc:to_automatable()
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    local id = vst3_ids[control:name()]
    if id then values[id] = control:get_value() end
  end
  return values
end

-- JUCE's base64 form of a memory block: "<size>.<characters>", six bits per
-- character, least significant bit first.
local function decode_juce_base64(text)
  local size, body = text:match("^(%d+)%.(.*)$")
  if not size then return nil end
  local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
  local bytes = {}
  for i = 1, tonumber(size) do bytes[i] = 0 end
  for i = 1, #body do
    local v = alphabet:find(body:sub(i, i), 1, true) - 1
    for bit = 0, 5 do
      local position = (i - 1) * 6 + bit
      local index = (position >> 3) + 1
      if index <= #bytes and (v >> bit) & 1 == 1 then
        bytes[index] = bytes[index] | (1 << (position & 7))
      end
    end
  end
  local chars = {}
  for i, b in ipairs(bytes) do chars[i] = string.char(b) end
  return table.concat(chars)
end

local function read_file(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("a")
  file:close()
  return text
end

-- The LV2's values as it saves them with the session: Ardour keeps an LV2's
-- parameters inside the plug-in's own state, which is the processor's state
-- document (after JUCE's binary XML header).
local function lv2_values(proc)
  Session:save_state("", false, false, false, false, false)
  local id = proc:to_stateful():id():to_s()
  local session_text = read_file(session_folder .. "/" .. session_name .. ".ardour") or ""
  local processor_text = session_text:match('<Processor id="' .. id .. '".-</Processor>') or ""
  local state_dir = processor_text:match('state%-dir="([^"]+)"')
  if not state_dir then return {} end
  local state = read_file(session_folder .. "/plugins/" .. id .. "/" .. state_dir .. "/state.ttl") or ""
  local document = decode_juce_base64(state:match(':StateString> "([^"]+)"') or "") or ""
  local values = {}
  for element in document:gmatch("<PARAM [^>]*>") do
    local param, value = element:match('id="([^"]+)"'), element:match('value="([^"]+)"')
    if param and value then values[param] = tonumber(value) end
  end
  return values
end

local formats = {
  VST3 = {
    type = ARDOUR.PluginType.VST3,
    label = function(name) return (name:gsub(" / ", " - ")) end,
    read = vst3_values,
    expected = function(preset)
      local values = {}
      for id, plain in pairs(expected_plain(preset)) do values[id] = normalised(id, plain) end
      return values
    end,
    tolerance = 1e-4,
  },
  LV2 = {
    type = ARDOUR.PluginType.LV2,
    label = function(name) return name end,
    read = lv2_values,
    expected = expected_plain,
    tolerance = 1e-5,
  },
}
local format_order = { "VST3", "LV2" }

-- Waits until the values Ardour reports are the expected ones: a VST3 tells
-- Ardour of new values from the message thread, shortly after the call.
local function check_values(format_name, proc, preset, when)
  local format = formats[format_name]
  local expected = format.expected(preset)
  local started = ARDOUR.LuaAPI.monotonic_time()
  local wrong
  repeat
    wrong = mismatches(format.read(proc), expected, format.tolerance)
    if #wrong == 0 then return end
    ARDOUR.LuaAPI.usleep(20000)
  until ARDOUR.LuaAPI.monotonic_time() - started > settle_seconds * 1e6
  fail(string.format("%s %s, %s: %s", format_name, preset[1], when, table.concat(wrong, "; ")))
end

local function plugin_of(proc)
  return proc:to_insert():plugin(0)
end

local function add_plugin(track, format_name)
  step("Adding the " .. format_name)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "Corvalline", formats[format_name].type, "")
  assert(not proc:isnil(), "Ardour does not find the Corvalline " .. format_name)
  assert(track:add_processor_by_index(proc, -1, nil, true) == 0, "the " .. format_name .. " is not added")
  return proc
end

local function apply_preset(format_name, proc, preset)
  local label = formats[format_name].label(preset[1])
  local plugin = plugin_of(proc)
  local record = plugin:preset_by_label(label)
  if not record or not record.valid then
    fail(format_name .. " has no preset " .. label)
    return
  end
  step(string.format("%s: loading preset %s", format_name, label))
  if not plugin:load_preset(record) then fail(format_name .. " refuses preset " .. label) end
end

-- Each format's plug-in on the track, found by its type.
local function plugins_on(track)
  local found = {}
  local i = 0
  while true do
    local proc = track:nth_plugin(i)
    if proc:isnil() then break end
    for format_name, format in pairs(formats) do
      if plugin_of(proc):get_info().type == format.type then found[format_name] = proc end
    end
    i = i + 1
  end
  return found
end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "Ardour's dummy backend is missing")
assert(AudioEngine:start(false) == 0, "the dummy backend does not start")

-- The session keeps the preset that moves the most parameters away from their
-- defaults: all but the stereo link and auto release.
local kept = presets[5]

local function apply_every_preset()
  assert(create_session(session_folder, session_name, 48000), "no session created")
  local tracks = Session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  assert(tracks:size() == 1, "no stereo track")
  local track = tracks:front()

  local procs = {}
  for _, format_name in ipairs(format_order) do procs[format_name] = add_plugin(track, format_name) end

  for _, preset in ipairs(presets) do
    for _, format_name in ipairs(format_order) do
      apply_preset(format_name, procs[format_name], preset)
      check_values(format_name, procs[format_name], preset, "after loading it")
    end
  end

  for _, format_name in ipairs(format_order) do
    apply_preset(format_name, procs[format_name], kept)
    check_values(format_name, procs[format_name], kept, "after loading it again")
  end

  step("Saving the session")
  Session:save_state("", false, false, false, false, false)
end

local function check_reloaded_session()
  step("Loading the saved session")
  assert(load_session(session_folder, session_name), "the session does not load")
  local reloaded = plugins_on(Session:route_by_name(track_name))
  for _, format_name in ipairs(format_order) do
    if reloaded[format_name] then
      check_values(format_name, reloaded[format_name], kept, "after reloading the session")
    else
      fail("the reloaded session has no " .. format_name)
    end
  end
end

if mode == "apply" then apply_every_preset() else check_reloaded_session() end

if failures > 0 then
  print(string.format("Ardour factory presets (%s): %d failed", mode, failures))
  os.exit(1)
end
print(string.format("Ardour factory presets (%s): the VST3 and the LV2 hold every value", mode))
