#pragma once
// What both SoundFont modules share: a reference to the module's bank, the
// note set-up that copies the zone and its samples' headers at note on (a
// later preset change or zone rebuild never reaches a sounding note), and
// the stepping, looping and 8-tap interpolation of the sample. Positions
// stay inside the chosen sample whatever the zone's generator offsets say,
// and a loop that does not lie inside the sample is no loop. Audio thread
// once the graph runs.
#include <atomic>
#include <cstdint>

#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/sampling/soundfont_source.h"

namespace qx {

class ug_soundfont_user : public SoundfontBankUser
{
public:
    enum Choice : int32_t
    {
        kNoZone = 0,
        kRomSample = 1,
        kPlayable = 2,
    };
    // Increments above this would carry the 8.24 phase past 32 bits.
    static constexpr uint32_t kMaxIncrement = 0xFF000000u;

    ~ug_soundfont_user() override;

    // --- SoundfontBankUser (the prototype, GUI thread) ---
    void setDocumentBank(SoundfontBank* bank) override;
    void setBankSource(SoundfontBankSource* s) override { source = s; }

    // Drops the held reference and takes the bank the prototype's document
    // handed over. The audio thread never frees the old one.
    void AcquireBank(const ug_soundfont_user& prototype, bool onAudioThread);
    // Notification 9 with a panel control: the prototype takes the control's
    // current bank in place of the one it held (freed off the audio thread),
    // then this object acquires it.
    void FollowSourceBank(ug_soundfont_user& prototype);
    // Notification 1: the first `channels` entries of the control's table go
    // into the bank's channel slots.
    void CopySourceChannels(const ug_soundfont_user& prototype, int32_t channels);
    // The note set-up for the zone of channel slot `channel`.
    int32_t ChooseSample(int32_t channel, int32_t key, int32_t velocity);
    void ClearZone() { hasZone = false; }

    // 2^24 × the pitch ratio, truncated and kept below kMaxIncrement.
    static uint32_t ToIncrement(float ratioTimes2p24);

    // One output sample's step; false when the note has ended.
    bool Step(bool released)
    {
        phase += increment;
        if (phase > 0xFFFFFFu)
        {
            position += phase >> 24;
            phase &= 0xFFFFFFu;
            if (position >= playEnd)
            {
                if (!(loopMode & 1) || (loopMode == 3 && released))
                {
                    playEnd = end;
                    if (position >= end)
                        return false;
                }
                else
                    position = loopStart + (position - loopEnd) % (loopEnd - loopStart);
            }
        }
        return true;
    }
    // The value at a point of the bank's data (guard zeros beyond its ends).
    float Interpolate(int64_t point) const
    {
        const int16_t* x = data + point - 3;
        const float* t0 = table + 8 * (phase >> 19);
        const float* t1 = t0 + 8;
        float a = 0.0f, b = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            a += (float)x[k] * t0[k];
            b += (float)x[k] * t1[k];
        }
        const float w = (float)(phase & 0x7FFFFu);
        return ((524288.0f - w) * a + w * b) * 1.4551915228366852e-11f; // 2^-36
    }
    float SampleValue() const { return Interpolate(position); }
    float PartnerSampleValue() const { return Interpolate(position + partnerOffset); }
    bool isStereo() const { return hasPartner; }

    // The copy of the note's zone and its sample headers.
    SoundfontZone zone{};
    SoundfontSampleHeader sample{};
    SoundfontSampleHeader partner{};
    bool hasZone = false;
    bool hasPartner = false;
    uint8_t loopMode = 0;
    uint32_t increment = 0;
    uint32_t phase = 0;
    // Points counted from the start of the bank's sample data.
    int64_t position = 0, loopStart = 0, loopEnd = 0, end = 0, playEnd = 0;
    int64_t partnerOffset = 0;
    const int16_t* data = nullptr; // the bank's sample data
    const float* table = nullptr;  // "Sine-C Interpolation": 33 rows of 8
    SoundfontBank* bank = nullptr; // one reference held
    // The prototype's: the document's share, handed over before open.
    SoundfontBank* documentBank = nullptr;
    // On the prototype: the last note needed ROM samples (the panel reads it).
    std::atomic<int32_t> romFlag{0};
    // The prototype's: the panel control owning the bank, when there is one.
    SoundfontBankSource* source = nullptr;

protected:
    void ReleaseHeld(SoundfontBank*& b, bool onAudioThread);
};

} // namespace qx
