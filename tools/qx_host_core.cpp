/*
 * Loads a VST 2 plug-in, answers its calls to the host, drives it block by block, and reads and
 * writes note lists, automation, MIDI and WAV data. Time-stamped events from the parsers go to
 * RenderBlocks(), which sorts them, cuts them into blocks, runs the plug-in and passes its output
 * to a sink that may store it or feed WavWriter::write(). The render loop and the host callback
 * share the HostedPlugin: the loop sets the time and block start, the callback hands out the one
 * and stamps outgoing events with the other. A plug-in must be loaded before rendering, and
 * WavWriter needs finish() to get its real sizes.
 */
#include "tools/qx_host_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "qx_vst/platform/vst2/audio_effect.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx::host {

using namespace qx::vst2;

namespace {
// The plug-in being constructed: its entry may call the host before the
// record exists.
thread_local HostedPlugin* gLoading = nullptr;
} // namespace

// The host is found through the record's user field, which load() fills after the entry returns.
// Until then gLoading stands in, and being thread-local it serves only calls made on the loading
// thread. With neither, host is null, so the cases that use it test it first. Unlisted opcodes
// answer 0.
VstIntPtr HostedPlugin::HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                     void* ptr, float opt)
{
    HostedPlugin* host = effect && effect->user ? static_cast<HostedPlugin*>(effect->user) : gLoading;
    switch (opcode)
    {
    case audioMasterVersion: return 2400;
    case audioMasterCurrentId: return effect ? effect->uniqueID : 0;
    case audioMasterWantMidi:
        if (host)
            host->wantsMidi = true;
        return 1;
    case audioMasterGetTime:
        if (!host)
            return 0;
        // Asked for afresh on each request, so a tempo changed during a render reaches the
        // plug-in.
        host->timeInfo.tempo = host->tempo();
        // The plug-in gets a pointer into the host object, not a copy; RenderBlocks() rewrites the
        // position there before each block.
        return reinterpret_cast<VstIntPtr>(&host->timeInfo);
    case audioMasterProcessEvents:
        if (host && ptr)
            host->KeepEvents(*static_cast<const VstEvents*>(ptr));
        return 1;
    case audioMasterAutomate:
        if (host)
        {
            // Pairs with the lock in automations(), so the list can be read while the plug-in is
            // still adding to it.
            const std::lock_guard<std::mutex> lock(host->automationLock_);
            host->automations_.push_back({index, opt});
        }
        return 1;
    case audioMasterGetSampleRate: return host ? static_cast<VstIntPtr>(host->sampleRate) : 0;
    case audioMasterGetBlockSize: return host ? host->blockSize : 0;
    case audioMasterGetVendorString:
        copyHostText(static_cast<char*>(ptr), "qx", kVstMaxVendorStrLen);
        return ptr ? 1 : 0;
    case audioMasterGetProductString:
        copyHostText(static_cast<char*>(ptr), "qx_host", kVstMaxProductStrLen);
        return ptr ? 1 : 0;
    case audioMasterGetVendorVersion: return 1;
    case audioMasterCanDo:
    {
        if (!ptr)
            return 0;
        // Compared as whole strings, case included; a capability outside the list is answered with
        // 0, the same as a null text.
        const std::string text(static_cast<const char*>(ptr));
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent"})
            if (text == yes)
                return 1;
        return 0;
    }
    default: (void)value; return 0;
    }
}

// Returns a copy made under the lock, so the caller can walk it while new entries arrive.
std::vector<HostedPlugin::Automation> HostedPlugin::automations() const
{
    const std::lock_guard<std::mutex> lock(automationLock_);
    return automations_;
}

// Copies what the plug-in sent into midiFromPlugin, since the events belong to the plug-in and are
// read only during this call.
void HostedPlugin::KeepEvents(const VstEvents& events)
{
    // Counts the list's length as announced, including null slots and event types that are dropped
    // below.
    eventsFromPlugin += events.numEvents;
    // Through a pointer to the first slot: the list is longer than declared.
    const VstEvent* const* slots = &events.events[0];
    for (int32_t i = 0; i < events.numEvents; ++i)
    {
        const VstEvent* e = slots[i];
        if (!e)
            continue;
        MidiFromPlugin m;
        // The delta counts from the block being processed: delta 10 in the block that starts at
        // 1024 is stored as 1034.
        m.sample = blockStart + e->deltaFrames;
        if (e->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
            // All four bytes are kept whatever the status, so a reader has to work out how many of
            // them belong to the message.
            m.bytes.assign(midi->midiData, midi->midiData + 4);
        }
        else if (e->type == kVstSysExType)
        {
            const auto* x = reinterpret_cast<const VstMidiSysexEvent*>(e);
            m.sysex = true;
            // An event with no dump is still recorded, with empty bytes; a longer dump than
            // kMaxKeptSysex is cut there.
            if (x->sysexDump && x->dumpBytes > 0)
                m.bytes.assign(x->sysexDump, x->sysexDump + std::min(x->dumpBytes, kMaxKeptSysex));
        }
        else
            continue;
        midiFromPlugin.push_back(std::move(m));
    }
}

HostedPlugin::~HostedPlugin() { unload(); }

// Each failure after the library opened closes it again and leaves effect_ null with the reason in
// error_, so the object can be used for another load().
bool HostedPlugin::load(const std::string& path)
{
    // Closes a plug-in that is still loaded; its record must be gone before the library handle is
    // reused.
    unload();
    error_.clear();
    if (!library_.open(path))
    {
        error_ = library_.error();
        return false;
    }
    VstEntryProc entry = nullptr;
    // The first name found wins, so a library that exports both is entered through VSTPluginMain.
    for (const char* name : {"VSTPluginMain", "main"})
        if ((entry = library_.function<VstEntryProc>(name)))
        {
            entryName_ = name;
            break;
        }
    if (!entry)
    {
        error_ = path + " exports neither VSTPluginMain nor main";
        library_.close();
        return false;
    }
    // Set around the entry call alone, so a callback made inside it can find this host, and
    // cleared before anything can return.
    gLoading = this;
    AEffect* e = entry(&HostCallback);
    gLoading = nullptr;
    if (!e)
    {
        error_ = path + ": the entry returned no effect";
        library_.close();
        return false;
    }
    // Checked before the record is used in any other way; on a mismatch neither its dispatcher nor
    // its user field is touched.
    if (e->magic != kEffectMagic)
    {
        error_ = path + ": the effect record does not start with 'VstP'";
        library_.close();
        return false;
    }
    effect_ = e;
    // Must come before effOpen, because gLoading is null again and callbacks during the open find
    // the host through this field.
    effect_->user = this;
    dispatch(effOpen);
    opened_ = true;
    return true;
}

// May be called repeatedly or with nothing loaded; load() and the destructor both rely on that.
void HostedPlugin::unload()
{
    if (effect_)
    {
        // Has to go out while the library is still open, since the dispatcher's code lives in it.
        // The record is not touched afterwards.
        if (opened_)
            dispatch(effClose);
        effect_ = nullptr;
        opened_ = false;
    }
    library_.close();
}

// Answers 0 without a plug-in, so callers need no check of their own, but cannot tell that from a
// plug-in's own 0.
VstIntPtr HostedPlugin::dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

// RenderBlocks() sizes its buffers and pointer lists by this clamped count, so a negative count
// becomes 0 and a huge one kMaxChannels.
int32_t HostedPlugin::numInputs() const
{
    return effect_ ? std::clamp(effect_->numInputs, 0, kMaxChannels) : 0;
}

int32_t HostedPlugin::numOutputs() const
{
    return effect_ ? std::clamp(effect_->numOutputs, 0, kMaxChannels) : 0;
}

bool HostedPlugin::isSynth() const { return effect_ && (effect_->flags & effFlagsIsSynth); }

// Empty when no plug-in is loaded or when it leaves the buffer alone, because the buffer starts
// zeroed.
std::string HostedPlugin::effectName()
{
    // Larger than the published limit: some plug-ins write more.
    char name[256] = {};
    dispatch(effGetEffectName, 0, 0, name);
    name[sizeof name - 1] = 0;
    return name;
}

// Asks for the names one by one and compares them exactly. With duplicate names the lowest index
// wins; -1 means no match or no plug-in.
int32_t HostedPlugin::parameterIndex(const std::string& name)
{
    for (int32_t i = 0; effect_ && i < effect_->numParams; ++i)
    {
        // Larger than the published limit, as for the effect's name.
        char text[256] = {};
        dispatch(effGetParamName, i, 0, text);
        // Ends the text even if the plug-in filled the whole buffer without a terminator.
        text[sizeof text - 1] = 0;
        if (name == text)
            return i;
    }
    return -1;
}

namespace {
// The list and every event in their own heap blocks, scribbled over and
// freed as soon as the call returns: a plug-in that reads them later reads
// garbage (or, under a memory checker, is caught).
void HandOverAndFree(HostedPlugin& plugin, const std::vector<VstMidiEvent>& midi)
{
    // The room needed is rounded up to whole VstIntPtr units, which also gives the header their
    // alignment: with 8-byte units, 41 bytes take 6 of them.
    const size_t bytes = offsetof(VstEvents, events) + sizeof(VstEvent*) * midi.size();
    auto* header =
        reinterpret_cast<VstEvents*>(new VstIntPtr[(bytes + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr)]);
    header->numEvents = static_cast<int32_t>(midi.size());
    header->reserved = 0;
    VstEvent** list = &header->events[0];
    for (size_t i = 0; i < midi.size(); ++i)
        list[i] = reinterpret_cast<VstEvent*>(new VstMidiEvent(midi[i]));
    plugin.dispatch(effProcessEvents, 0, 0, header);
    // The events are overwritten before being freed, so a plug-in that kept the pointers finds a
    // different note instead of the one it was sent.
    for (size_t i = 0; i < midi.size(); ++i)
    {
        auto* m = reinterpret_cast<VstMidiEvent*>(list[i]);
        std::memset(m->midiData, 0x7F, sizeof m->midiData);
        m->midiData[0] = static_cast<char>(0x90);
        m->deltaFrames = 0;
        delete m;
    }
    // A false, large count for anyone who reads the header after the call; the loop above uses
    // midi.size() and is not affected by it.
    header->numEvents = 0x7FFF;
    delete[] reinterpret_cast<VstIntPtr*>(header);
}
} // namespace

// Renders the requested time in blocks, calling the sink after each one on this thread. The
// channel pointers given to the sink refer to buffers that the next block overwrites, so a sink
// must copy what it wants to keep. Bad settings and unknown parameters throw before the plug-in is
// started.
void RenderBlocks(HostedPlugin& plugin, const std::vector<MidiAt>& events, const RenderSettings& settings,
                  const BlockSink& sink)
{
    AEffect* e = plugin.effect();
    if (!e)
        throw std::runtime_error("no plug-in is loaded");
    if (settings.sampleRate <= 0 || settings.blockSize <= 0 || settings.seconds < 0)
        throw std::runtime_error("bad render settings");
    const int32_t ins = plugin.numInputs();
    const int32_t outs = plugin.numOutputs();
    // Rounded, so that a product just under a whole number does not lose a sample; 0.5 s at 44100
    // Hz gives 22050.
    const int64_t total = static_cast<int64_t>(std::llround(settings.seconds * settings.sampleRate));
    const int32_t block = settings.blockSize;

    std::vector<MidiAt> sorted = events;
    // Stable, because events at the same time must keep the order ParseNoteList() or
    // ReadMidiFile() gave them, such as a note-off before the next note-on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MidiAt& a, const MidiAt& b) { return a.seconds < b.seconds; });
    std::vector<HostChangeAt> changes = settings.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const HostChangeAt& a, const HostChangeAt& b) { return a.seconds < b.seconds; });
    // Every change is checked up front, so a bad index cannot stop a render halfway. Program
    // changes carry no parameter index and are let through.
    for (const HostChangeAt& c : changes)
        if (c.program < 0 && (c.index < 0 || c.index >= e->numParams))
            throw std::runtime_error(
                (c.line ? "automation line " + std::to_string(c.line) + ": " : std::string()) +
                "the plug-in has no parameter " + std::to_string(c.index) + " (it has " +
                std::to_string(e->numParams) + ")");
    size_t nextChange = 0;

    plugin.sampleRate = settings.sampleRate;
    plugin.blockSize = block;
    // Clears what an earlier render with the same plug-in left behind, its position among it.
    plugin.timeInfo = {};
    plugin.timeInfo.sampleRate = settings.sampleRate;
    plugin.timeInfo.tempo = plugin.tempo();
    plugin.timeInfo.timeSigNumerator = 4;
    plugin.timeInfo.timeSigDenominator = 4;
    plugin.timeInfo.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;

    // Rate and block size are given while the plug-in is still switched off; then it is switched
    // on and told that processing starts. The end of the render undoes the last two in reverse
    // order.
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(settings.sampleRate));
    plugin.dispatch(effSetBlockSize, 0, block);
    plugin.dispatch(effMainsChanged, 0, 1);
    plugin.dispatch(effStartProcess);

    std::vector<std::vector<float>> inBuffers(ins, std::vector<float>(block, 0.0f));
    std::vector<std::vector<float>> outBuffers(outs, std::vector<float>(block, 0.0f));
    // At least one slot each, so a plug-in without inputs or outputs still gets a valid pointer
    // array, holding a single null.
    std::vector<float*> inPtrs(std::max(ins, 1), nullptr), outPtrs(std::max(outs, 1), nullptr);
    for (int32_t c = 0; c < ins; ++c)
        inPtrs[c] = inBuffers[c].data();
    for (int32_t c = 0; c < outs; ++c)
        outPtrs[c] = outBuffers[c].data();
    const auto* input = settings.input;
    // Copies n frames of the input from sample start on. One input channel goes to every plug-in
    // input; otherwise channel c goes to input c.
    auto fillInputs = [&](int64_t start, int32_t n) {
        if (!input || input->empty())
            return;
        for (int32_t c = 0; c < ins; ++c)
        {
            float* to = inBuffers[c].data();
            if ((size_t)c >= input->size() && input->size() != 1)
            {
                // Inputs beyond the file's channels are silenced each block, for a plug-in may
                // have written into them too.
                std::fill(to, to + n, 0.0f);
                continue;
            }
            const std::vector<float>& from = (*input)[input->size() == 1 ? 0 : (size_t)c];
            // Refilled every block: a plug-in may have written into its inputs.
            for (int32_t i = 0; i < n; ++i)
            {
                const uint64_t k = (uint64_t)start + (uint64_t)i;
                // Past the end of the input the plug-in hears silence, so effect tails can ring
                // out when the render is longer.
                to[i] = k < from.size() ? from[k] : 0.0f;
            }
        }
    };

    // One block's events: a VstEvents header with room for all pointers.
    std::vector<VstMidiEvent> midi;
    std::vector<uint8_t> eventBlock;
    size_t next = 0;
    // Needs both the flag and the function; otherwise the older process call is used, which adds
    // to its outputs.
    const bool replacing = (e->flags & effFlagsCanReplacing) && e->processReplacing;
    for (int64_t start = 0; start < total; start += block)
    {
        // The last block is shorter when the length is not a multiple: 1000 samples in blocks of
        // 512 run as 512 and 488.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, total - start));
        // The host's changes between the last block and this one.
        while (nextChange < changes.size() &&
               std::llround(changes[nextChange].seconds * settings.sampleRate) < start + n)
        {
            // Changes take effect at the start of the block they fall in, not at their exact
            // sample: with blocks of 512, one due at sample 600 is applied before sample 512 is
            // rendered.
            const HostChangeAt& c = changes[nextChange++];
            if (c.program >= 0)
                plugin.dispatch(effSetProgram, 0, c.program);
            else
                e->setParameter(e, c.index, c.value);
        }
        midi.clear();
        while (next < sorted.size())
        {
            // Events keep their exact sample within the block: 0.011 s at 48000 Hz is sample 528,
            // so in the block starting at 512 it gets delta 16. Events at or past the end of the
            // render are not sent.
            const int64_t at = static_cast<int64_t>(std::llround(sorted[next].seconds * settings.sampleRate));
            if (at >= start + n)
                break;
            VstMidiEvent m{};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            // Raised to 0 for an event before the block's start, which a negative time in the list
            // would give.
            m.deltaFrames = static_cast<int32_t>(std::max<int64_t>(0, at - start));
            std::memcpy(m.midiData, sorted[next].bytes, 3);
            midi.push_back(m);
            ++next;
        }
        if (!midi.empty())
        {
            // The pointers below refer to elements of midi, so the list is built after midi has
            // stopped growing.
            eventBlock.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * midi.size(), 0);
            auto* header = reinterpret_cast<VstEvents*>(eventBlock.data());
            header->numEvents = static_cast<int32_t>(midi.size());
            VstEvent** list = reinterpret_cast<VstEvent**>(eventBlock.data() + offsetof(VstEvents, events));
            for (size_t i = 0; i < midi.size(); ++i)
                list[i] = reinterpret_cast<VstEvent*>(&midi[i]);
            if (settings.eventsFreedAfterCall)
                HandOverAndFree(plugin, midi);
            else
                plugin.dispatch(effProcessEvents, 0, 0, header);
        }
        // Set before the process call because KeepEvents() adds it to the deltas of events the
        // plug-in sends from there.
        plugin.blockStart = start;
        plugin.timeInfo.samplePos = static_cast<double>(start);
        // The musical position moves on two quarter notes per second: sample 24000 at 48000 Hz is
        // 1.0.
        plugin.timeInfo.ppqPos = static_cast<double>(start) / settings.sampleRate * 2.0;
        // Zeroed each block because the adding process call would otherwise pile onto the last
        // block, and a plug-in that writes nothing would repeat it.
        for (auto& b : outBuffers)
            std::fill(b.begin(), b.end(), 0.0f);
        fillInputs(start, n);
        if (replacing)
            e->processReplacing(e, inPtrs.data(), outPtrs.data(), n);
        else if (e->process)
            e->process(e, inPtrs.data(), outPtrs.data(), n);
        sink(outPtrs.data(), outs, n);
        if (settings.idleBetweenBlocks)
            plugin.dispatch(effIdle);
    }

    plugin.dispatch(effStopProcess);
    plugin.dispatch(effMainsChanged, 0, 0);
}

// Collects the sink's blocks into one growing vector per output. Its channel count comes from the
// same numOutputs() that RenderBlocks() uses, so the indices match.
std::vector<std::vector<float>> Render(HostedPlugin& plugin, const std::vector<MidiAt>& events,
                                       const RenderSettings& settings)
{
    std::vector<std::vector<float>> result(static_cast<size_t>(plugin.numOutputs()));
    RenderBlocks(plugin, events, settings, [&](const float* const* channels, int32_t count, int32_t frames) {
        for (int32_t c = 0; c < count; ++c)
            result[c].insert(result[c].end(), channels[c], channels[c] + frames);
    });
    return result;
}

// Turns each line into a note-on and a note-off, then orders them by time with rules for ties. Any
// malformed line throws with its number; an empty text gives an empty list.
std::vector<MidiAt> ParseNoteList(const std::string& text)
{
    std::vector<MidiAt> events;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line))
    {
        // Blank and comment lines are counted too, so the number in an error matches the line in
        // the file.
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        // Keeps the decimal point a point whatever the program's global locale is.
        fields.imbue(std::locale::classic());
        double start = 0, duration = 0;
        int note = 0, velocity = 100;
        if (!(fields >> start))
        {
            std::string rest;
            // A failed first number may mean an empty line or junk; reading a word from the same
            // line again tells them apart.
            if (std::istringstream(line) >> rest)
                throw std::runtime_error("note list line " + std::to_string(lineNo) +
                                         ": expected \"start duration note [velocity]\"");
            continue; // blank
        }
        const std::string bad = "note list line " + std::to_string(lineNo) +
                                ": expected \"start duration note [velocity]\" with note 0-127 "
                                "and velocity 1-127";
        if (!(fields >> duration >> note))
            throw std::runtime_error(bad);
        int v = 0;
        std::string extra;
        // The velocity may be left out, which shows as the line's end and keeps 100. Anything else
        // that is not a number is an error, as is a further word after the velocity.
        if (fields >> v)
        {
            velocity = v;
            if (fields >> extra)
                throw std::runtime_error(bad);
        }
        else if (!fields.eof())
            throw std::runtime_error(bad);
        // The finite test is needed because infinity would pass the comparisons with 0.
        if (!std::isfinite(start) || !std::isfinite(duration) || start < 0 || duration < 0 || note < 0 ||
            note > 127 || velocity < 1 || velocity > 127)
            throw std::runtime_error(bad);
        MidiAt on{start, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}};
        MidiAt off{start + duration, {0x80, static_cast<uint8_t>(note), 0}};
        events.push_back(on);
        events.push_back(off);
    }
    // At equal times: note-offs of earlier notes (a repeated note restarts),
    // note-ons, then the note-offs of zero-length notes, which would
    // otherwise come before their own note-on and leave the note sounding.
    std::vector<std::pair<int, MidiAt>> ranked;
    ranked.reserve(events.size());
    // Relies on the pairs pushed above: the note-on at an even index, its own note-off right after
    // it.
    for (size_t i = 0; i < events.size(); i += 2)
    {
        // Compares the computed times, so a duration too small to change the sum also counts as
        // zero length.
        const bool zeroLength = events[i + 1].seconds == events[i].seconds;
        ranked.push_back({1, events[i]});
        ranked.push_back({zeroLength ? 2 : 0, events[i + 1]});
    }
    // Time first, then rank. With a note from 0 to 1 s and the same one from 1 to 2 s, the off at
    // 1 s has rank 0 and the on rank 1, so the second note is not cut off.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second.seconds != b.second.seconds)
            return a.second.seconds < b.second.seconds;
        return a.first < b.first;
    });
    for (size_t i = 0; i < ranked.size(); ++i)
        events[i] = ranked[i].second;
    return events;
}

// Keeps the changes in file order, since RenderBlocks() sorts them. Whether an index exists is
// left to RenderBlocks(), which knows the plug-in and uses the stored line number in its message.
std::vector<HostChangeAt> ParseAutomation(const std::string& text)
{
    std::vector<HostChangeAt> changes;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line))
    {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        const std::string bad = "automation line " + std::to_string(lineNo) +
                                ": expected \"seconds index value\" with index 0 or more and value 0 to 1";
        HostChangeAt c;
        c.line = lineNo;
        if (!(fields >> c.seconds))
        {
            std::string rest;
            if (std::istringstream(line) >> rest)
                throw std::runtime_error(bad);
            continue; // blank
        }
        double value = 0.0;
        std::string extra;
        // The range test is written as a negated match, so a NaN value fails it as well.
        if (!(fields >> c.index >> value) || (fields >> extra) || !std::isfinite(c.seconds) ||
            c.seconds < 0 || c.index < 0 || !(value >= 0.0 && value <= 1.0))
            throw std::runtime_error(bad);
        c.value = static_cast<float>(value);
        changes.push_back(c);
    }
    return changes;
}

namespace {

// Walks a byte range it does not own, so the bytes must outlive it. Every read goes through
// need(), which throws at the end of the range; pos_ therefore stays at or below n_.
class MidiReader
{
public:
    MidiReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool done() const { return pos_ >= n_; }
    size_t pos() const { return pos_; }
    uint8_t byte()
    {
        need(1);
        return p_[pos_++];
    }
    // Reads a big-endian number, most significant byte first; the result holds at most 4 bytes.
    uint32_t be(int bytes)
    {
        need(static_cast<size_t>(bytes));
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | p_[pos_++];
        return v;
    }
    // Seven bits per byte, the top bit meaning that more follow: 81 48 gives 1 * 128 + 72 = 200. A
    // fourth byte that still asks for more throws.
    uint32_t varLen()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return v;
        }
        throw std::runtime_error("MIDI file: variable-length number longer than 4 bytes");
    }
    void skip(size_t n)
    {
        need(n);
        pos_ += n;
    }

private:
    void need(size_t k) const
    {
        // Compares with what is left instead of adding to pos_, so a huge length cannot wrap
        // around and pass.
        if (k > n_ - pos_)
            throw std::runtime_error("MIDI file: truncated");
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace

// Reads in two passes. The first gathers channel events and tempo changes from the tracks in
// ticks; the second turns ticks into seconds, which has to wait because a tempo change in one
// track applies to the others.
std::vector<MidiAt> ReadMidiFile(const std::vector<uint8_t>& bytes)
{
    MidiReader file(bytes.data(), bytes.size());
    if (file.be(4) != 0x4D546864) // "MThd"
        throw std::runtime_error("MIDI file: no MThd header");
    const uint32_t headerLength = file.be(4);
    if (headerLength < 6)
        throw std::runtime_error("MIDI file: header too short");
    const uint32_t format = file.be(2);
    const uint32_t tracks = file.be(2);
    const uint32_t division = file.be(2);
    // A header may be longer than the six bytes read here; the rest is passed over.
    file.skip(headerLength - 6);
    if (format > 1)
        throw std::runtime_error("MIDI file: only formats 0 and 1 are read");
    if (division == 0 || (division & 0x8000))
        throw std::runtime_error("MIDI file: only ticks-per-quarter timing is read");

    struct TickEvent
    {
        uint64_t tick;
        MidiAt event;
    };
    std::vector<TickEvent> channel;
    // Starts with an entry at tick 0, 120 quarters a minute, so the conversion below has a tempo
    // even when the file sets none or sets its first one later.
    std::map<uint64_t, uint32_t> tempo{{0, 500000}}; // tick -> microseconds per quarter
    for (uint32_t t = 0; t < tracks; ++t)
    {
        // A file that ends before the announced number of chunks is accepted with what it had.
        if (file.done())
            break;
        const uint32_t id = file.be(4);
        const uint32_t length = file.be(4);
        if (length > bytes.size() - file.pos())
            throw std::runtime_error("MIDI file: track longer than the file");
        if (id != 0x4D54726B) // "MTrk": other chunks are skipped
        {
            file.skip(length);
            continue;
        }
        // The track gets a reader limited to its own chunk, so a damaged event throws at the
        // chunk's end instead of running into the next one. The file reader moves on at once,
        // wherever the track's events stop.
        MidiReader track(bytes.data() + file.pos(), length);
        file.skip(length);
        uint64_t tick = 0;
        uint8_t status = 0;
        while (!track.done())
        {
            // Every event has a delta, those that are skipped included, so it is added before the
            // kind of event is known.
            tick += track.varLen();
            uint8_t b = track.byte();
            if (b == 0xFF)
            {
                const uint8_t type = track.byte();
                const uint32_t len = track.varLen();
                // A second tempo at the same tick replaces the first, with later tracks read last.
                // A tempo event of another length is skipped.
                if (type == 0x51 && len == 3)
                    tempo[tick] = track.be(3);
                else
                    track.skip(len);
                // End of track; bytes left in the chunk after it are ignored.
                if (type == 0x2F)
                    break;
                continue;
            }
            if (b == 0xF0 || b == 0xF7)
            {
                track.skip(track.varLen());
                continue;
            }
            uint8_t data1;
            // Without the top bit the byte is already the first data byte and the last status
            // still holds: after 90 3C 64, the bytes 00 3E 64 are delta 0 and another note-on, for
            // note 3E.
            if (b & 0x80)
            {
                status = b;
                data1 = track.byte();
            }
            else
            {
                if (!status)
                    throw std::runtime_error("MIDI file: running status without a status");
                data1 = b;
            }
            const uint8_t kind = status & 0xF0;
            // Program change and channel pressure have one data byte; reading a second would
            // swallow the next event's delta.
            const bool twoBytes = kind != 0xC0 && kind != 0xD0;
            const uint8_t data2 = twoBytes ? track.byte() : 0;
            channel.push_back(
                {tick,
                 {0.0, {status, static_cast<uint8_t>(data1 & 0x7F), static_cast<uint8_t>(data2 & 0x7F)}}});
        }
    }
    // Merges the tracks. Events at the same tick stay in track order, and in file order within a
    // track.
    std::stable_sort(channel.begin(), channel.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
    // Ticks to seconds through the tempo map.
    std::vector<MidiAt> events;
    events.reserve(channel.size());
    // Adds up the time spent in each tempo section before the event. With 480 ticks per quarter,
    // 500000 from tick 0 and 250000 from tick 480, tick 960 is 0.5 + 0.25 = 0.75 s.
    for (const TickEvent& te : channel)
    {
        double seconds = 0.0;
        auto it = tempo.begin();
        while (it != tempo.end())
        {
            auto nextIt = std::next(it);
            const uint64_t end = nextIt == tempo.end() ? te.tick : std::min(te.tick, nextIt->first);
            if (end > it->first)
                seconds += static_cast<double>(end - it->first) * it->second / 1e6 / division;
            // Stops at the section that holds the event; a tempo set exactly at its tick adds no
            // time to it.
            if (nextIt == tempo.end() || nextIt->first >= te.tick)
                break;
            it = nextIt;
        }
        MidiAt e = te.event;
        e.seconds = seconds;
        events.push_back(e);
    }
    return events;
}

namespace {
// Writes the low byte first, as WAV needs, whatever the machine's own byte order.
void put16(std::ofstream& f, uint16_t v)
{
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    f.write(b, 2);
}
void put32(std::ofstream& f, uint32_t v)
{
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    f.write(b, 4);
}
// The top byte is made unsigned before its shift, since values from 0x80 up would not fit a signed
// int there.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
} // namespace

// Opens the file and writes a complete 56-byte header at once, so an unwritable path throws here
// and not in mid-render. The disk thread is not started yet.
WavWriter::WavWriter(const std::string& path, int32_t channels, double sampleRate)
    : path_(path), channels_(channels)
{
    // The header's channel field has 16 bits. Zero channels are allowed.
    if (channels < 0 || channels > 0xFFFF)
        throw std::runtime_error("bad WAV channel count");
    // Unbuffered: the samples go out in whole chunks from the disk thread, so
    // the stream's own 8 KiB buffer would only ever hold the header.
    file_.rdbuf()->pubsetbuf(nullptr, 0);
    file_.open(file_io::SystemPath(path), std::ios::binary | std::ios::trunc);
    if (!file_)
        throw std::runtime_error("cannot write " + path);
    // Sizes as for no data until finish() writes the real ones.
    const uint16_t count = static_cast<uint16_t>(channels);
    file_.write("RIFF", 4);
    // What follows this field without samples: "WAVE", the format chunk's head and body, the fact
    // chunk's head and body, and the data chunk's head, 48 bytes in all.
    put32(file_, 4 + 8 + 16 + 8 + 4 + 8);
    file_.write("WAVE", 4);
    file_.write("fmt ", 4);
    put32(file_, 16);
    put16(file_, 3); // IEEE float
    put16(file_, count);
    put32(file_, static_cast<uint32_t>(sampleRate));
    // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 384000 and 8.
    put32(file_, static_cast<uint32_t>(sampleRate) * count * 4);
    put16(file_, static_cast<uint16_t>(count * 4));
    put16(file_, 32);
    file_.write("fact", 4);
    put32(file_, 4);
    put32(file_, 0);
    file_.write("data", 4);
    put32(file_, 0);
    if (!file_)
        throw std::runtime_error("cannot write " + path);
}

// Only ends the thread, which would otherwise still be joinable when destroyed. It throws nothing
// and does not fill in the sizes; that is finish()'s work.
WavWriter::~WavWriter()
{
    if (disk_.joinable())
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        disk_.join();
    }
}

// Runs on the disk thread. While pending_ is true, onDisk_, onDiskCount_ and file_ belong to this
// thread; clearing it gives them back to the writer. The lock guards pending_, stop_ and failed_.
void WavWriter::diskLoop()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;)
    {
        changed_.wait(hold, [&] { return pending_ || stop_; });
        // pending_ is looked at before stopping, so a chunk handed over just before stop_ was set
        // still gets written.
        if (!pending_)
            return;
        // The slow write runs without the lock; the writer can go on filling chunk_ meanwhile.
        hold.unlock();
        file_.write(reinterpret_cast<const char*>(onDisk_.data()),
                    static_cast<std::streamsize>(onDiskCount_ * sizeof(float)));
        const bool ok = static_cast<bool>(file_);
        hold.lock();
        // Kept once set. The writer's thread turns it into an exception at its next handOver() or
        // in stopDiskThread().
        failed_ |= !ok;
        pending_ = false;
        changed_.notify_all();
    }
}

// Gives the filled chunk to the disk thread by swapping buffers, so no samples are copied. It
// blocks while the previous chunk is still being written, which keeps at most one chunk waiting.
void WavWriter::handOver()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !pending_; });
    if (failed_)
        throw std::runtime_error("cannot write " + path_);
    chunk_.swap(onDisk_);
    // Passed along because the last chunk, sent by finish(), may be only partly filled.
    onDiskCount_ = filled_;
    filled_ = 0;
    pending_ = true;
    hold.unlock();
    changed_.notify_all();
}

// Waits until the handed-over chunk is on its way out and the thread has ended. After the join
// failed_ can be read without the lock, and file_ is free for the calling thread.
void WavWriter::stopDiskThread()
{
    if (!disk_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    disk_.join();
    if (failed_)
        throw std::runtime_error("cannot write " + path_);
}

// Interleaves the channels into chunk_ and hands it over when full, so the caller's buffers are
// free again on return. A write error may show up only in a later call.
void WavWriter::write(const float* const* channels, int32_t frames)
{
    if (frames <= 0)
        return;
    // Checked before any sample is taken, so a refused call leaves the file's contents and frame
    // count as they were.
    const uint64_t bytes = (frames_ + static_cast<uint64_t>(frames)) * static_cast<uint64_t>(channels_) * 4;
    if (bytes > kMaxDataBytes)
        throw std::runtime_error("WAV file would be larger than 4 GB");
    // With no channels there is nothing to store and no thread to start, but the frames still
    // count for the fact chunk.
    if (channels_ == 0)
    {
        frames_ += static_cast<uint64_t>(frames);
        return;
    }
    if (!disk_.joinable())
    {
        // Made at the first real write. The size is raised to the channel count if needed, so that
        // one whole frame fits.
        chunk_.resize(std::max(kChunkSamples, static_cast<size_t>(channels_)));
        onDisk_.resize(chunk_.size());
        disk_ = std::thread([this] { diskLoop(); });
    }
    // Whole frames per chunk: a chunk holds at least one.
    const size_t perChunk = chunk_.size() / static_cast<size_t>(channels_);
    int32_t done = 0;
    while (done < frames)
    {
        // Never 0 here, because a full chunk is handed over as soon as it fills; the loop thus
        // advances on each pass.
        const size_t room = perChunk - filled_ / static_cast<size_t>(channels_);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(frames - done)));
        float* to = chunk_.data() + filled_;
        if (channels_ == 2) // the common case, in a loop the compiler vectorises
        {
            const float* __restrict left = channels[0] + done;
            const float* __restrict right = channels[1] + done;
            float* __restrict pair = to;
            for (int32_t i = 0; i < n; ++i)
            {
                pair[2 * i] = left[i];
                pair[2 * i + 1] = right[i];
            }
        }
        else
            for (int32_t c = 0; c < channels_; ++c)
            {
                const float* from = channels[c] + done;
                for (int32_t i = 0; i < n; ++i)
                    to[static_cast<size_t>(i) * channels_ + c] = from[i];
            }
        filled_ += static_cast<size_t>(n) * static_cast<size_t>(channels_);
        done += n;
        if (filled_ == perChunk * static_cast<size_t>(channels_))
            handOver();
    }
    frames_ += static_cast<uint64_t>(frames);
}

// The order matters: send the partly filled chunk, end the disk thread, and only then move about
// in the file, which that thread was writing to.
void WavWriter::finish()
{
    if (filled_ > 0)
        handOver();
    stopDiskThread();
    const uint64_t dataBytes = frames_ * static_cast<uint64_t>(channels_) * 4;
    // The three places the constructor left for sizes: 4 the RIFF size, 44 the frame count, 52 the
    // data size. For 1000 stereo frames they get 8048, 1000 and 8000.
    file_.seekp(4);
    put32(file_, static_cast<uint32_t>(4 + 8 + 16 + 8 + 4 + 8 + dataBytes));
    file_.seekp(44);
    put32(file_, static_cast<uint32_t>(frames_));
    file_.seekp(52);
    put32(file_, static_cast<uint32_t>(dataBytes));
    // Closed before the last test, so a failure in the patches or in the close itself is reported.
    file_.close();
    if (!file_)
        throw std::runtime_error("cannot write " + path_);
}

// The first channel sets the length, and longer ones are cut to it. The size is checked before the
// file is created, so a refusal does not overwrite an existing one.
void WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate)
{
    const int32_t count = static_cast<int32_t>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    if (static_cast<uint64_t>(frames) * static_cast<uint64_t>(count) * 4 > WavWriter::kMaxDataBytes)
        throw std::runtime_error("WAV file would be larger than 4 GB");
    WavWriter wav(path, count, sampleRate);
    // Channels shorter than the first are padded with silence.
    constexpr size_t kChunk = 4096;
    std::vector<std::vector<float>> chunk(channels.size(), std::vector<float>(kChunk));
    std::vector<const float*> pointers(channels.size());
    for (size_t at = 0; at < frames; at += kChunk)
    {
        // 10000 frames go out as 4096, 4096 and 1808.
        const size_t n = std::min(kChunk, frames - at);
        for (size_t c = 0; c < channels.size(); ++c)
        {
            for (size_t i = 0; i < n; ++i)
                chunk[c][i] = at + i < channels[c].size() ? channels[c][at + i] : 0.0f;
            pointers[c] = chunk[c].data();
        }
        wav.write(pointers.data(), static_cast<int32_t>(n));
    }
    wav.finish();
}

// Reads the whole file into memory and walks its chunks until the first data chunk, which it
// returns as one float vector per channel. Unknown chunks are passed over; bad input throws.
std::vector<std::vector<float>> ReadWav(const std::string& path, double* sampleRate)
{
    std::ifstream f(file_io::SystemPath(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), {}};
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        throw std::runtime_error(path + " is not a WAV file");
    uint16_t format = 0, count = 0, bits = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const uint32_t len = get32(b.data() + pos + 4);
        const size_t body = pos + 8;
        // Holds for every chunk, the samples included: a file cut off in its data is refused, not
        // read in part.
        if (len > b.size() - body)
            throw std::runtime_error(path + ": truncated chunk");
        if (!std::memcmp(b.data() + pos, "fmt ", 4))
        {
            if (len < 16)
                throw std::runtime_error(path + ": format chunk too short");
            format = get16(b.data() + body);
            count = get16(b.data() + body + 2);
            rate = get32(b.data() + body + 4);
            bits = get16(b.data() + body + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the code.
            if (format == 0xFFFE)
            {
                if (len < 40)
                    throw std::runtime_error(path + ": extensible format chunk too short");
                format = get16(b.data() + body + 24);
            }
            haveFormat = true;
        }
        else if (!std::memcmp(b.data() + pos, "data", 4))
        {
            // The samples cannot be read without the format, so it has to come first in the file.
            if (!haveFormat)
                throw std::runtime_error(path + ": no format chunk before the data");
            const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
            const bool ieee = format == 3 && bits == 32;
            if (!pcm && !ieee)
                throw std::runtime_error(path + ": format " + std::to_string(format) + " with " +
                                         std::to_string(bits) +
                                         " bits: only 16-, 24- and 32-bit PCM and 32-bit float "
                                         "WAV files are read");
            if (count == 0)
                throw std::runtime_error(path + ": no channels");
            if (rate == 0)
                throw std::runtime_error(path + ": sample rate 0");
            // Written only once the format has passed the tests; a caller that does not need the
            // rate passes null.
            if (sampleRate)
                *sampleRate = rate;
            const size_t width = bits / 8u;
            // Bytes after the last whole frame are dropped: 4002 bytes of 16-bit stereo give 1000
            // frames.
            const size_t frames = len / (width * count);
            std::vector<std::vector<float>> channels(count, std::vector<float>(frames));
            const uint8_t* p = b.data() + body;
            for (size_t i = 0; i < frames; ++i)
                for (uint16_t c = 0; c < count; ++c, p += width)
                {
                    // PCM is divided by its largest negative magnitude, so the lowest value
                    // becomes exactly -1 and the highest stays just below or rounds to 1. Float
                    // samples are copied bit for bit, with no scaling or clipping.
                    float v = 0.0f;
                    if (ieee)
                        std::memcpy(&v, p, 4);
                    else if (bits == 16)
                        v = static_cast<float>(static_cast<int16_t>(get16(p))) / 32768.0f;
                    else if (bits == 24)
                    {
                        // The three bytes go to the top of the word so that shifting back carries
                        // the sign down: 00 00 80 becomes -8388608, which gives -1.0.
                        const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                               static_cast<uint32_t>(p[1]) << 16 |
                                                               static_cast<uint32_t>(p[2]) << 24) >>
                                          8;
                        v = static_cast<float>(x) / 8388608.0f;
                    }
                    else
                        v = static_cast<float>(static_cast<double>(static_cast<int32_t>(get32(p))) /
                                               2147483648.0);
                    channels[c][i] = v;
                }
            return channels;
        }
        // Chunks start at even offsets, so an odd length is followed by a pad byte: a chunk at 36
        // with 5 bytes puts the next at 50.
        pos = body + len + (len & 1);
    }
    throw std::runtime_error(path + ": no data chunk");
}

} // namespace qx::host
