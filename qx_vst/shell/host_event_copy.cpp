/*
 * Turns host event lists into records that stay readable after the host's call returns. Take
 * decides which events fit and Append stores them, short messages inside the record and longer
 * dumps in one shared byte buffer. Later lists are added behind earlier ones until Clear resets
 * both fill counts.
 */
#include "qx_vst/shell/host_event_copy.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace {
const vst2::VstMidiEvent* AsMidi(const vst2::VstEvent* e)
{
    return e && e->type == vst2::kVstMidiType ? reinterpret_cast<const vst2::VstMidiEvent*>(e) : nullptr;
}
} // namespace

HostEventCopy::HostEventCopy() : records_(new Record[kMaxEvents]), sysex_(new uint8_t[kMaxSysexBytes]) {}

bool HostEventCopy::IsRelease(const uint8_t* m)
{
    // The channel bits are masked off: 0x93 60 0 is a release, since a note-on at velocity 0 means
    // note-off. Sustain at 63 is one too, at 64 it is not.
    switch (m[0] & 0xF0)
    {
    case 0x80: return true;
    case 0x90: return m[2] == 0;
    case 0xB0: return (m[1] == 64 && m[2] < 64) || m[1] == 120 || m[1] == 123;
    default: return false;
    }
}

void HostEventCopy::Append(int32_t delta, const uint8_t* bytes, int32_t length)
{
    // No bounds are checked here: Take has already made sure that a record is free and that the
    // bytes fit.
    Record& r = records_[(size_t)count_++];
    r.delta = delta;
    r.length = length;
    r.offset = 0;
    std::memset(r.midi, 0, sizeof r.midi);
    // ForEach tests the same limit to choose the buffer, so the two must change together.
    if (length <= 3)
    {
        std::memcpy(r.midi, bytes, (size_t)length);
        return;
    }
    r.offset = (uint32_t)sysexUsed_;
    std::memcpy(sysex_.get() + sysexUsed_, bytes, (size_t)length);
    sysexUsed_ += length;
}

void HostEventCopy::Take(const vst2::VstEvents* events)
{
    if (!events || events->numEvents <= 0)
        return;
    // Through a pointer to the first slot: the list is longer than declared.
    const vst2::VstEvent* const* slots = &events->events[0];
    const int32_t n = events->numEvents;
    const int32_t room = kMaxEvents - count_;

    // Only a list that does not fit is looked at twice.
    int32_t releaseRoom = room, otherRoom = room;
    if (n > room)
    {
        int32_t releases = 0;
        for (int32_t i = 0; i < n; ++i)
            if (const vst2::VstMidiEvent* m = AsMidi(slots[i]))
                releases += IsRelease(reinterpret_cast<const uint8_t*>(m->midiData)) ? 1 : 0;
        // With room for 4 and 6 events, 3 of them releases, releaseRoom becomes 3 and otherRoom 1:
        // the first other event is kept and the next two are dropped, wherever the releases stand.
        releaseRoom = std::min(releases, room);
        otherRoom = room - releaseRoom;
    }

    int32_t dropped = 0, droppedDumps = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const vst2::VstEvent* e = slots[i];
        if (!e)
            continue;
        if (const vst2::VstMidiEvent* m = AsMidi(e))
        {
            const auto* bytes = reinterpret_cast<const uint8_t*>(m->midiData);
            int32_t& left = IsRelease(bytes) ? releaseRoom : otherRoom;
            if (left == 0)
            {
                ++dropped;
                continue;
            }
            --left;
            Append(e->deltaFrames, bytes, 3);
        }
        else if (e->type == vst2::kVstSysExType)
        {
            const auto* s = reinterpret_cast<const vst2::VstMidiSysexEvent*>(e);
            if (!s->sysexDump || s->dumpBytes <= 0)
                continue;
            // Tested before the slot count, so a dump too long for the remaining bytes uses up no
            // slot and counts only as a dropped dump.
            if (s->dumpBytes > kMaxSysexBytes - sysexUsed_)
            {
                ++droppedDumps; // whole: a cut dump would mean something else
                continue;
            }
            if (otherRoom == 0)
            {
                ++dropped;
                continue;
            }
            --otherRoom;
            Append(e->deltaFrames, reinterpret_cast<const uint8_t*>(s->sysexDump), s->dumpBytes);
        }
    }
    if (dropped)
        droppedEvents_.fetch_add((uint64_t)dropped, std::memory_order_relaxed);
    if (droppedDumps)
        droppedSysex_.fetch_add((uint64_t)droppedDumps, std::memory_order_relaxed);
}

} // namespace qx
