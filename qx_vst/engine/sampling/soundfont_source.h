#pragma once
// What a SoundFont player's twin reads from the panel control that owns its
// bank: the control's current bank and its channel table. Read on the audio
// thread when a player opens and when the control says the bank or the
// channel settings changed; the control publishes the bank pointer whole
// and keeps the bank it replaced alive until the players let go of it.
#include <cstdint>

namespace qx {

class SoundfontBank;

class SoundfontBankSource
{
public:
    virtual ~SoundfontBankSource() = default;
    // The control's bank (no reference taken), or null.
    virtual SoundfontBank* getSharedBank() const = 0;
    // Channel c (0..15) of the control's table.
    virtual void readChannel(int32_t c, int32_t& bank, int32_t& patch, bool& on) const = 0;
};

} // namespace qx
