-- ardour7-lua render.lua PLUGIN WORKDIR SECONDS NOTE...
-- NOTE is "on:off:key" in seconds. Creates a session on the dummy backend,
-- checks the plug-in is listed, prints its parameters as "param: NAME",
-- plays the notes into it from a Lua DSP generator on a MIDI track and
-- exports WORKDIR/export/*.wav as 32-bit float. Prints "render: ok" last.
local plugin_path, workdir, seconds = arg[1], arg[2], tonumber(arg[3])
assert(plugin_path and workdir and seconds, "usage: render.lua PLUGIN WORKDIR SECONDS NOTE...")
local rate = 48000

local notes = {}
for i = 4, #arg do
    local on, off, key = arg[i]:match("^([%d.]+):([%d.]+):(%d+)$")
    assert(on, "bad note " .. arg[i])
    notes[#notes + 1] = { math.floor(tonumber(on) * rate + 0.5), math.floor(tonumber(off) * rate + 0.5), tonumber(key) }
end

local function write_file(path, text)
    local f = assert(io.open(path, "w"))
    f:write(text)
    f:close()
end

-- Ardour finds Lua DSP and export presets only by name in its search path,
-- so both go into the private config folder before anything indexes them.
local config = os.getenv("XDG_CONFIG_HOME") .. "/ardour7"
os.execute("mkdir -p '" .. config .. "/scripts' '" .. config .. "/export'")

local events = {}
for _, n in ipairs(notes) do
    events[#events + 1] = string.format("{%d, {0x90, %d, 100}}", n[1], n[3])
    events[#events + 1] = string.format("{%d, {0x80, %d, 0}}", n[2], n[3])
end
write_file(config .. "/scripts/qx_note_gen.lua", [[
ardour { ["type"] = "dsp", name = "qx note generator", category = "Utility" }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
local events = { ]] .. table.concat(events, ", ") .. [[ }
function dsp_run (_, _, n_samples)
    if not Session:transport_rolling () then return end
    local pos = Session:transport_sample ()
    local k = 1
    for _, e in ipairs (events) do
        if e[1] >= pos and e[1] < pos + n_samples then
            midiout[k] = { time = e[1] - pos + 1, data = e[2] }
            k = k + 1
        end
    end
end
]])

-- The stock "BWAV 32float Export" format: no dither, no normalising.
local preset_id = "6a4d1f0e-8d3c-4b57-9e55-3c1f2b7a9d10"
write_file(config .. "/export/qx_float.preset", [[
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="]] .. preset_id .. [[" name="qx float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
]])

AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(workdir .. "/session", "render", rate)
assert(session, "no session")

local info
for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.type == ARDOUR.PluginType.LXVST and p.path == plugin_path then
        info = p
    end
end
assert(info, "plug-in not listed: " .. plugin_path)
print("listed: " .. info.name)

local instrument = ARDOUR.LuaAPI.new_plugin_info(info.unique_id, ARDOUR.PluginType.LXVST)
assert(not instrument:isnil(), "no plug-in info")
-- Not strict I/O: fitting the outputs to the plug-in re-registers a port
-- while the engine runs, and about one run in ten then aborts on a name clash.
local tracks = Session:new_midi_track(
    ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
    false, instrument, nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track")
local track = tracks:front()
local insert = track:nth_plugin(0):to_insert()
assert(not insert:isnil(), "no instrument on the track")
local plugin = insert:plugin(0)
for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
        print("param: " .. plugin:parameter_label(i))
    end
end

local gen = ARDOUR.LuaAPI.new_luaproc(Session, "qx note generator")
assert(not gen:isnil(), "no note generator")
assert(track:add_processor_by_index(gen, 0, nil, true) == 0, "note generator not added")

local export = Session:simple_export()
assert(export:set_preset(preset_id), "no float export preset")
export:set_folder(workdir .. "/export")
export:set_name("render")
export:set_range(0, math.floor(seconds * rate))
assert(export:check_outputs(), "nothing to export")
assert(export:run_export(), "export failed")
close_session()
print("render: ok")
