-- The Ardour side of ArdourSessionTest.cpp, run by Ardour 7's Lua session tool (ardour7-lua).
-- The test puts a table `job` in front of this file; each stage is one Ardour process:
--   record  a new session with one track per scenario, a few seconds recorded on all of them
--           (the test then overwrites the takes with its signal: the tool cannot import files)
--   first   the plug-in inserted on every track and set, a lane drawn where asked, each track
--           exported on its own, what Ardour reports printed, the session saved as "configured"
--           (a track with a preset gets it from the plug-in's preset list instead, which is printed)
--   reload  "configured" opened afresh, reported and exported again
-- Everything the test reads is printed as "TARNEL <what>\t<fields>".

local function say (what, ...)
	local fields = {}
	for _, v in ipairs ({...}) do fields[#fields + 1] = tostring (v) end
	print ("TARNEL " .. what .. " " .. table.concat (fields, "\t"))
end

local function wait_for (done, what, seconds)
	local t0 = os.time ()
	while not done () do
		if os.time () - t0 > seconds then error ("timed out waiting for " .. what) end
		ARDOUR.LuaAPI.usleep (20000)
	end
end

-- A few engine cycles, for what the process thread picks up (parameter messages, latency).
local function settle (cycles)
	local target = Session:engine ():processed_samples () + cycles * job.cycle
	wait_for (function () return Session:engine ():processed_samples () >= target end, "the engine", 30)
end

-- Debian's Ardour hides its dummy backend; it needs no audio hardware and no JACK.
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_sample_rate (job.rate)
backend:set_buffer_size (job.cycle)

local function tracks ()
	local list = {}
	for _, t in ipairs (job.tracks) do
		local route = Session:route_by_name (t.name)
		assert (not route:isnil (), "no track " .. t.name)
		list[#list + 1] = { row = t, route = route }
	end
	return list
end

-- The plug-in's automation controls, by the parameter IDs the test knows. Ardour names the
-- VST3's and the LV2's control ports by their display names.
local function controls (route)
	local proc = route:nth_plugin (0)
	assert (not proc:isnil (), "no plug-in on " .. route:name ())
	local automatable = proc:to_automatable ()
	local found = {}
	for param in automatable:all_automatable_params ():iter () do
		local ac = automatable:automation_control (param, false)
		if not ac:isnil () then
			local name = ac:name ()
			for _, p in ipairs (job.params) do
				if name == p.name or name:sub (-(#p.id + 1)) == ":" .. p.id then found[p.id] = ac end
			end
		end
	end
	return found, proc
end

local function report ()
	say ("ENGINE", Session:get_block_size (), Session:nominal_sample_rate ())
	for _, t in ipairs (tracks ()) do
		local found, proc = controls (t.route)
		local insert = proc:to_insert ()
		say ("PLUGIN", t.row.name, proc:signal_latency (), insert:input_streams ():n_audio (), insert:output_streams ():n_audio (),
		     insert:natural_input_streams ():n_audio (), insert:natural_output_streams ():n_audio (), insert:get_count ())
		for _, p in ipairs (job.params) do
			if found[p.id] then say ("PARAM", t.row.name, p.id, string.format ("%.9g", found[p.id]:get_value ())) end
		end
	end
end

-- The session's master, once: each track plays in a time slot of its own.
local function export_session ()
	local e = Session:simple_export ()
	assert (e:set_preset ("5d0c3a52-7a61-4b1e-9d55-2f3b8c1e6a02"), "no export preset")
	e:set_folder (job.exports)
	e:set_name ("session")
	e:set_range (0, job.length)
	assert (e:run_export (), "the export failed")
	say ("EXPORTED")
end

if job.stage == "record" then
	assert (create_session (job.dir, job.name, job.rate), "could not create the session")
	for _, t in ipairs (job.tracks) do
		local list = Session:new_audio_track (t.channels, 2, nil, 1, t.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		assert (list:size () == 1, "no track " .. t.name)
		list:front ():rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	wait_for (function () return Session:transport_sample () >= job.record end, "the recording", 180)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait_for (function () return not Session:transport_rolling () end, "the transport to stop", 30)
	Session:disable_record (false, false)
	settle (4)
	for _, t in ipairs (tracks ()) do
		t.route:to_track ():rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		for region in t.route:to_track ():playlist ():region_list ():iter () do
			local audio = region:to_audioregion ()
			assert (region:position ():samples () == 0, "the take of " .. t.row.name .. " does not start at 0")
			for c = 0, audio:n_channels () - 1 do
				say ("SOURCE", t.row.name, c, region:length ():samples (), region:source (c):to_filesource ():path ())
			end
		end
	end
	Session:save_state ("", false, false, false, false, false)
elseif job.stage == "first" then
	assert (load_session (job.dir, job.name), "could not load the session")
	for _, t in ipairs (tracks ()) do
		local type = t.row.format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
		-- A preset is loaded as Ardour's plug-in selector does it, into the new instance before it
		-- is inserted.
		local proc = ARDOUR.LuaAPI.new_plugin (Session, t.row.plugin, type, t.row.preset or "")
		assert (not proc:isnil (), "Ardour does not find " .. t.row.plugin)
		assert (t.route:add_processor_by_index (proc, 0, nil, true) == 0, "could not insert the plug-in on " .. t.row.name)
		local plugin = proc:to_insert ():plugin (0)
		if t.row.list_presets then
			-- Ardour's preset list of the plug-in, as its preset menu shows it
			-- (Ardour's Lua API has the list on the plug-in's info, and looks a label up on the instance,
			-- whose list is the one its preset menu shows.)
			for pset in plugin:get_info ():get_presets (false):iter () do
				say ("LISTED", t.row.name, pset.label, pset.user and "user" or "factory", pset.uri)
			end
			for _, name in ipairs (job.presets) do
				local ps = plugin:preset_by_label (name)
				if ps and ps.valid then say ("PRESET", t.row.name, ps.label, ps.user and "user" or "factory", ps.uri) end
			end
		end
		if t.row.preset then say ("LOADED", t.row.name, plugin:last_preset ().label) end
		local found = controls (t.route)
		for _, s in ipairs (t.row.settings) do
			assert (found[s.id], "no control for " .. s.id)
			found[s.id]:set_value (s.value, PBD.GroupControlDisposition.NoGroup)
		end
		if t.row.ramp then
			local r = t.row.ramp
			local ac = found[r.id]
			local list = ac:alist ()
			list:add (Temporal.timepos_t (r.start), r.from, false, true)
			list:add (Temporal.timepos_t (r.stop), r.to, false, true)
			ac:set_automation_state (ARDOUR.AutoState.Play)
		end
		if t.row.pan_left then
			t.route:pan_azimuth_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		end
	end
	settle (4)
	report ()
	export_session ()
	Session:save_state ("configured", false, false, false, false, false)
elseif job.stage == "reload" then
	assert (load_session (job.dir, "configured"), "could not load the saved session")
	settle (4)
	report ()
	export_session ()
end

close_session ()
say ("DONE")
