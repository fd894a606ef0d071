/*
 * Holds counted references to SoundFont banks and turns a note's channel, key and velocity into
 * bounded play positions. A prototype object keeps the document's bank; a playing object takes its
 * own reference from it in AcquireBank, either directly or through FollowSourceBank, which first
 * refreshes the prototype from the panel control. ChooseSample then copies the zone and headers
 * out of the held bank and sets the positions that Step and Interpolate read. A bank must be
 * acquired before ChooseSample can find a zone.
 */
#include "qx_vst/modules/synth/ug_soundfont_user.h"

#include <algorithm>

namespace qx {

ug_soundfont_user::~ug_soundfont_user()
{
    // Graphs are deleted off the audio thread.
    ReleaseHeld(bank, false);
    ReleaseHeld(documentBank, false);
}

void ug_soundfont_user::ReleaseHeld(SoundfontBank*& b, bool onAudioThread)
{
    if (!b)
        return;
    if (onAudioThread)
        b->ReleaseFromAudio();
    else
        b->Release();
    b = nullptr;
}

void ug_soundfont_user::setDocumentBank(SoundfontBank* b)
{
    ReleaseHeld(documentBank, false);
    // Takes over the caller's reference: there is no AddRef here, yet the bank is released later
    // like any held one.
    documentBank = b;
}

void ug_soundfont_user::AcquireBank(const ug_soundfont_user& prototype, bool onAudioThread)
{
    ReleaseHeld(bank, onAudioThread);
    // The zone's positions index the old bank's data, so they are void once that bank is let go.
    hasZone = false;
    bank = prototype.documentBank;
    data = nullptr;
    if (!bank)
        return;
    bank->AddRef();
    bank->setChannelBank(9, 128); // MIDI channel 10: the percussion bank
    data = bank->getSampleData();
}

void ug_soundfont_user::FollowSourceBank(ug_soundfont_user& prototype)
{
    if (prototype.source)
    {
        SoundfontBank* current = prototype.source->getSharedBank();
        if (current != prototype.documentBank)
        {
            // The prototype needs a reference of its own, because it will later release this bank
            // itself.
            if (current)
                current->AddRef();
            SoundfontBank* old = prototype.documentBank;
            prototype.documentBank = current;
            // Only the local pointer is nulled here, so documentBank keeps the new bank.
            ReleaseHeld(old, true);
        }
    }
    AcquireBank(prototype, true);
}

void ug_soundfont_user::CopySourceChannels(const ug_soundfont_user& prototype, int32_t channels)
{
    if (!prototype.source || !bank)
        return;
    for (int32_t c = 0; c < channels && c < 16; ++c)
    {
        int32_t b = 0, p = 0;
        bool on = true;
        prototype.source->readChannel(c, b, p, on);
        bank->setChannelBank(c, b);
        bank->setChannelPatch(c, p);
        bank->setChannelEnabled(c, on);
    }
}

uint32_t ug_soundfont_user::ToIncrement(float x)
{
    // NaN and negatives give 0; the top is where the phase would overflow.
    if (!(x > 0.0f))
        return 0;
    // Step leaves at most 0xFFFFFF in the phase, and 0xFF000000 + 0xFFFFFF is 0xFFFFFFFF, the
    // largest sum that still fits 32 bits.
    if (x >= (float)kMaxIncrement)
        return kMaxIncrement;
    return (uint32_t)x;
}

int32_t ug_soundfont_user::ChooseSample(int32_t channel, int32_t key, int32_t velocity)
{
    hasZone = false;
    if (!bank)
        return kNoZone;
    const SoundfontZone* z = bank->findZone(channel, key, velocity);
    if (!z)
        return kNoZone;
    const SoundfontSampleHeader* s = bank->getSampleHeader((uint16_t)z->generators[SFG_SAMPLE_ID]);
    if (!s)
        return kNoZone;
    if (s->type & kSampleRom)
        return kRomSample;
    zone = *z;
    sample = *s;
    hasPartner = false;
    if (!(sample.type & kSampleMono))
        if (const SoundfontSampleHeader* p = bank->getSampleHeader(sample.link))
        {
            partner = *p;
            hasPartner = true;
            if (sample.type & kSampleLeft)
                std::swap(sample, partner); // sample is always the right one
        }
    const int16_t* g = zone.generators;
    const int64_t sStart = sample.start;
    // Both samples of a pair play the same number of points.
    int64_t sEnd = sample.end;
    // With the right sample at 1000 to 5000 and its partner at 9000 to 12000, the end becomes 4000
    // and partnerOffset 8000.
    if (hasPartner)
        sEnd = std::min<int64_t>(sEnd, sStart + (int64_t)partner.end - (int64_t)partner.start);
    auto inside = [&](int64_t p) { return std::clamp(p, sStart, sEnd); };
    // Coarse offsets count 32768 points each: coarse 2 and fine 100 start 65636 points in, unless
    // clamped. The sums are 64-bit so that they cannot wrap before the clamp.
    position = inside(sStart + g[SFG_START_OFFSET] + 32768 * (int64_t)g[SFG_START_COARSE]);
    end = inside(sEnd + g[SFG_END_OFFSET] + 32768 * (int64_t)g[SFG_END_COARSE]);
    loopStart = inside((int64_t)sample.loopStart + g[SFG_LOOP_START_OFFSET] +
                       32768 * (int64_t)g[SFG_LOOP_START_COARSE]);
    loopEnd =
        inside((int64_t)sample.loopEnd + g[SFG_LOOP_END_OFFSET] + 32768 * (int64_t)g[SFG_LOOP_END_COARSE]);
    partnerOffset = hasPartner ? (int64_t)partner.start - sStart : 0;
    loopMode = (uint8_t)(g[SFG_SAMPLE_MODES] & 3);
    // A loop that is empty, reversed or outside what plays is no loop.
    if ((loopMode & 1) && !(loopStart < loopEnd && loopEnd <= end))
        loopMode = 0;
    if (!(loopMode & 1))
        loopEnd = end;
    // The first point at which Step has to act: the loop's end while looping, otherwise the end of
    // the sample.
    playEnd = std::min(loopEnd, end);
    data = bank->getSampleData();
    hasZone = true;
    return kPlayable;
}

} // namespace qx
