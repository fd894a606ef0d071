#pragma once
// One SoundFont 2 file in memory, shared by reference count between the
// module's document side and its unit generators. Every index of the file is
// checked and every preset's zones are resolved once, at load (GUI thread);
// afterwards the bank is read-only but for its 16 channel slots, so a preset
// change only selects a table and a voice copies its zone at note on.
//
// Threads: Load on the GUI thread (a new bank per file, so a bank in use is
// never refilled). Channel slots are atomics: the audio thread selects
// presets while the DSP runs, the GUI thread while none does. Zones, sample
// headers and sample data are immutable once loaded.
#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "qx_vst/engine/sampling/riff_chunk_reader.h"

namespace qx {

constexpr int32_t kSoundfontGenerators = 60;

// Generator numbers the players read.
enum SoundfontGenerator : int32_t
{
    SFG_START_OFFSET = 0,
    SFG_END_OFFSET = 1,
    SFG_LOOP_START_OFFSET = 2,
    SFG_LOOP_END_OFFSET = 3,
    SFG_START_COARSE = 4,
    SFG_END_COARSE = 12,
    SFG_ATTACK_VOL_ENV = 34,
    SFG_DECAY_VOL_ENV = 36,
    SFG_SUSTAIN_VOL_ENV = 37,
    SFG_RELEASE_VOL_ENV = 38,
    SFG_INSTRUMENT = 41,
    SFG_KEY_RANGE = 43,
    SFG_VEL_RANGE = 44,
    SFG_LOOP_START_COARSE = 45,
    SFG_LOOP_END_COARSE = 50,
    SFG_COARSE_TUNE = 51,
    SFG_FINE_TUNE = 52,
    SFG_SAMPLE_ID = 53,
    SFG_SAMPLE_MODES = 54,
    SFG_SCALE_TUNING = 56,
    SFG_OVERRIDING_ROOT_KEY = 58,
};

// Sample types.
constexpr uint16_t kSampleMono = 1, kSampleRight = 2, kSampleLeft = 4, kSampleLinked = 8;
constexpr uint16_t kSampleRom = 0x8000;

// One instrument split with every generator resolved. Key and velocity
// ranges hold the low limit in the low byte and the high one in the high byte.
struct SoundfontZone
{
    int16_t generators[kSoundfontGenerators];

    int32_t low(int32_t g) const { return (uint16_t)generators[g] & 0xFF; }
    int32_t high(int32_t g) const { return ((uint16_t)generators[g] >> 8) & 0xFF; }
};

// A sample header as stored ("shdr"), its name dropped.
struct SoundfontSampleHeader
{
    uint32_t start, end, loopStart, loopEnd; // points into the sample data
    uint32_t sampleRate;
    uint8_t rootKey;
    int8_t correction; // cents
    uint16_t link;
    uint16_t type;
};

class SoundfontBank
{
public:
    static constexpr int32_t kChannels = 16;
    // Zero points kept before and after the sample data, so an 8-tap kernel
    // near either end reads zeros, never past the buffer.
    static constexpr int32_t kGuardPoints = 8;

    SoundfontBank() { Reset(); }
    SoundfontBank(const SoundfontBank&) = delete;
    SoundfontBank& operator=(const SoundfontBank&) = delete;

    // No payloads, no presets, count 0, every slot patch -1, bank 255, enabled.
    void Reset();
    // 0 on success, 1 on failure (getLoadError says why). Zones that break
    // the file's own indices are dropped, each with a line naming its preset
    // in getLoadMessages. A bank without sample data fails.
    int32_t Load(std::istream& file);
    int32_t LoadFile(const std::wstring& path);
    int32_t LoadMemory(const uint8_t* bytes, size_t size);
    void FreeChunks();

    const std::wstring& getLoadError() const { return loadError_; }
    const std::vector<std::wstring>& getLoadMessages() const { return loadMessages_; }

    // --- sharing (any thread) ---
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // GUI or build thread: the last reference frees the bank.
    void Release();
    // Audio thread: never frees; a bank whose last reference goes here waits,
    // without a lock or an allocation, until FreeRetired runs elsewhere.
    void ReleaseFromAudio();
    // GUI or build thread: frees the banks the audio thread let go last.
    static void FreeRetired();
    int32_t getRefCount() const { return refs_.load(std::memory_order_relaxed); }

    // --- channel slots (audio thread while the DSP runs) ---
    // No effect when unchanged; else selects the preset's table.
    void setChannelPatch(int32_t channel, int32_t patch);
    void setChannelBank(int32_t channel, int32_t bank);
    void setChannelEnabled(int32_t channel, bool enabled);
    int32_t getChannelPatch(int32_t channel) const;
    int32_t getChannelBank(int32_t channel) const;
    bool isChannelEnabled(int32_t channel) const;

    // The first zone of the channel's preset whose key and velocity ranges
    // hold both values (limits inclusive), or null. Channels outside 0..15: null.
    const SoundfontZone* findZone(int32_t channel, int32_t key, int32_t velocity) const;
    // Numbers of 60 and above read generator 0.
    static int32_t getGenerator(const SoundfontZone& zone, int32_t number)
    {
        return zone.generators[number >= 0 && number < kSoundfontGenerators ? number : 0];
    }
    // A header every zone's sample index was checked against; null past them.
    const SoundfontSampleHeader* getSampleHeader(int32_t index) const;
    int32_t getSampleHeaderCount() const { return (int32_t)samples_.size(); }
    // The sample points, kGuardPoints zeros on each side lying outside.
    const int16_t* getSampleData() const { return sampleData_; }
    uint32_t getSamplePointCount() const { return samplePoints_; }

    // --- presets ---
    // At most 20 characters, up to the first zero byte; empty when absent.
    std::wstring getPresetName(int32_t bank, int32_t preset) const;
    // 1 absent or without any sample, 2 only ROM samples, 0 playable.
    int32_t getPresetStatus(int32_t bank, int32_t preset) const;
    bool isBankRomOnly(int32_t bank) const;
    int32_t getPresetCount() const { return (int32_t)presets_.size(); }
    // Presets in file order: bank and number.
    int32_t getPresetBank(int32_t index) const;
    int32_t getPresetNumber(int32_t index) const;
    // A preset's resolved zones (index in file order).
    const std::vector<SoundfontZone>& getPresetZones(int32_t index) const;

private:
    struct Preset
    {
        char name[20];
        uint16_t number, bank;
        std::vector<SoundfontZone> zones;
        int32_t status; // as getPresetStatus
    };
    struct ChannelSlot
    {
        std::atomic<int16_t> patch{-1};
        std::atomic<uint8_t> bank{255};
        std::atomic<uint8_t> enabled{1};
        std::atomic<int32_t> preset{-1}; // index into presets_, -1 none
    };

    ~SoundfontBank();
    int32_t LoadFrom(RiffChunkReader& reader, bool openFailed);
    void ResolvePresets();
    void AddInstrumentZones(const Preset& preset, uint32_t instrument, std::vector<SoundfontZone>& out);
    bool CheckSample(const Preset& preset, uint32_t sample, const std::wstring& where);
    void Message(const Preset& preset, const std::wstring& text);
    int32_t findPreset(int32_t bank, int32_t patch) const;
    void SelectChannelPreset(int32_t channel);

    enum Chunk
    {
        SMPL,
        PHDR,
        PBAG,
        PMOD,
        PGEN,
        INST,
        IBAG,
        IMOD,
        IGEN,
        SHDR,
        CHUNK_COUNT
    };
    std::array<RiffChunkData, CHUNK_COUNT> chunks_;
    std::array<uint32_t, CHUNK_COUNT> counts_{};

    const int16_t* sampleData_ = nullptr;
    uint32_t samplePoints_ = 0;
    std::vector<SoundfontSampleHeader> samples_;
    std::vector<Preset> presets_;
    ChannelSlot slots_[kChannels];
    std::atomic<int32_t> refs_{0};
    std::atomic<SoundfontBank*> nextRetired_{nullptr};
    std::wstring loadError_;
    std::vector<std::wstring> loadMessages_;
};

class SoundfontBankSource;

// A unit generator playing a SoundFont: its document object hands it the
// bank that "File Name" names while the graph is generated (GUI thread).
class SoundfontBankUser
{
public:
    virtual ~SoundfontBankUser() = default;
    // Takes over one reference (the document's share); null: no file loaded.
    virtual void setDocumentBank(SoundfontBank* bank) = 0;
    // The panel control that owns the bank, when the module has one.
    virtual void setBankSource(SoundfontBankSource* /*source*/) {}
};

} // namespace qx
