/*
 * Loads a SoundFont 2 bank and answers which zone a channel's key and velocity select. The three
 * load calls meet in LoadFrom, which fetches the chunks, decodes the sample headers and then
 * flattens presets and instruments into one zone list per preset, dropping damaged parts with a
 * message. Lookups work on those lists through channel slots that hold a preset index. Banks are
 * shared by reference count; one whose last reference goes on the audio thread is parked on a
 * global list until FreeRetired deletes it.
 */
#include "qx_vst/engine/sampling/soundfont_bank.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

static_assert(std::endian::native == std::endian::little, "sample points are read in place");

namespace {
constexpr uint32_t kSfbk = RiffCode("sfbk");
// A file whose indices multiply past this many zones is refused, not built.
constexpr size_t kMaxZones = 1u << 20;
// Caps the warnings a damaged file can pile up; later ones are discarded and do not fail the load.
constexpr size_t kMaxMessages = 100;

// Built byte by byte, so records need no alignment: the bytes 0x34 0x12 read as 0x1234.
uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return (uint32_t)U16(p) | (uint32_t)U16(p + 2) << 16; }

// The retired list: banks whose last reference went on the audio thread.
std::atomic<SoundfontBank*> gRetired{nullptr};

// A host that closes the plug-in and unloads it takes the list with the
// library: what waits on it goes back to the heap first.
struct RetiredAtUnload
{
    ~RetiredAtUnload() { SoundfontBank::FreeRetired(); }
} gRetiredAtUnload;

// Describes one chunk to request; recordBytes is what its size is divided by to get the record
// count.
struct ChunkSpec
{
    const wchar_t* name;
    const char* list;
    const char* id;
    int32_t recordBytes;
};
// LoadFrom uses a row's position as the index into chunks_ and counts_, which are later read
// through SMPL, PHDR and the like, so the rows must keep the order of those constants. The record
// sizes must also agree with the strides used in decoding, such as 38, 22 and 46.
const ChunkSpec kChunks[] = {
    {L"Sample Data", "sdta", "smpl", 2},           {L"Preset Headers", "pdta", "phdr", 38},
    {L"Preset Bag Headers", "pdta", "pbag", 4},    {L"Preset Layer Modulators", "pdta", "pmod", 10},
    {L"Preset Layers", "pdta", "pgen", 4},         {L"Instruments", "pdta", "inst", 22},
    {L"Inst Splits", "pdta", "ibag", 4},           {L"Inst Split Modulators", "pdta", "imod", 10},
    {L"Inst Split Split Gens", "pdta", "igen", 4}, {L"Sample Headers", "pdta", "shdr", 46},
};

// Gives the values an instrument's zones start from before generators in the file overwrite them;
// entries not set here stay 0.
void SetDefaults(SoundfontZone& z)
{
    std::fill(std::begin(z.generators), std::end(z.generators), (int16_t)0);
    z.generators[8] = 13500;
    for (int g : {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38})
        z.generators[g] = -12000;
    // A range holds its low bound in the low byte and its high bound in the high byte, so 127 << 8
    // means 0..127.
    z.generators[SFG_KEY_RANGE] = 127 << 8;
    z.generators[SFG_VEL_RANGE] = 127 << 8;
    z.generators[46] = -1;
    z.generators[47] = -1;
    z.generators[SFG_OVERRIDING_ROOT_KEY] = -1;
    z.generators[SFG_SCALE_TUNING] = 100;
}

std::wstring Range(uint32_t a, uint32_t b) { return std::to_wstring(a) + L".." + std::to_wstring(b); }
} // namespace

SoundfontBank::~SoundfontBank() = default;

// Overwrites the reference count instead of releasing, so it must not run while anyone holds the
// bank.
void SoundfontBank::Reset()
{
    FreeChunks();
    refs_.store(0, std::memory_order_relaxed);
    for (ChannelSlot& s : slots_)
    {
        s.patch.store(-1, std::memory_order_relaxed);
        s.bank.store(255, std::memory_order_relaxed);
        s.enabled.store(1, std::memory_order_relaxed);
        s.preset.store(-1, std::memory_order_relaxed);
    }
}

// The presets go with the chunk buffers, so the slots' indices into them are set to -1, which
// findZone answers with null. Each channel keeps its patch, bank and enabled setting.
void SoundfontBank::FreeChunks()
{
    for (RiffChunkData& c : chunks_)
        c.clear();
    sampleData_ = nullptr;
    samplePoints_ = 0;
    samples_.clear();
    presets_.clear();
    for (ChannelSlot& s : slots_)
        s.preset.store(-1, std::memory_order_relaxed);
}

// Returns 0 on success and 1 on failure, as the other two load calls do. A RIFF file with another
// form type is treated as a failed open.
int32_t SoundfontBank::Load(std::istream& file)
{
    RiffChunkReader r;
    r.Reset();
    uint32_t form = 0;
    const bool failed = r.OpenStream(file, form);
    return LoadFrom(r, failed || form != kSfbk);
}

int32_t SoundfontBank::LoadFile(const std::wstring& path)
{
    RiffChunkReader r;
    r.Reset();
    uint32_t form = 0;
    const bool failed = r.OpenFile(path, form);
    return LoadFrom(r, failed || form != kSfbk);
}

int32_t SoundfontBank::LoadMemory(const uint8_t* bytes, size_t size)
{
    RiffChunkReader r;
    r.Reset();
    uint32_t form = 0;
    const bool failed = r.OpenMemory(bytes, size, form);
    return LoadFrom(r, failed || form != kSfbk);
}

// The order of steps matters: sample headers must be decoded before ResolvePresets, which checks
// zones against them. The old content is freed first, so it is gone even when the open failed. A
// failure at any later stage frees the new chunks again and leaves the reason in loadError_.
int32_t SoundfontBank::LoadFrom(RiffChunkReader& r, bool openFailed)
{
    FreeChunks();
    loadError_.clear();
    loadMessages_.clear();
    if (openFailed)
    {
        // The callers pass a freshly reset reader, so an empty text means that the open succeeded
        // and the form type was the wrong one.
        loadError_ = r.getError().empty() ? L"The file is not a SoundFont 2 bank." : r.getError();
        return 1;
    }
    // The walk sets a count only for a chunk it meets. An absent chunk keeps 0, and the bounds
    // checks further on then stay away from its null data.
    counts_.fill(0);
    for (int c = 0; c < CHUNK_COUNT; ++c)
    {
        const ChunkSpec& s = kChunks[c];
        // Only the sample data is padded: 2 * kGuardPoints bytes are kGuardPoints zero points on
        // either side.
        r.AddRequest(RiffChunkRequest(s.name, s.list, s.id, &chunks_[(size_t)c], &counts_[(size_t)c], nullptr,
                                      s.recordBytes, c == SMPL ? 2 * kGuardPoints : 0));
    }
    if (r.ReadChunks())
    {
        loadError_ = r.getError();
        FreeChunks();
        return 1;
    }
    if (counts_[SMPL] == 0)
    {
        loadError_ = L"The file has no sample data.";
        FreeChunks();
        return 1;
    }
    // data() steps past the leading padding, an even number of bytes, so the pointer stays aligned
    // for 16-bit points. It points into the chunk buffer and is valid only until FreeChunks.
    sampleData_ = reinterpret_cast<const int16_t*>(chunks_[SMPL].data());
    samplePoints_ = counts_[SMPL];

    // Sample headers, a broken stereo link played as mono.
    const uint8_t* sh = chunks_[SHDR].data();
    samples_.resize(counts_[SHDR]);
    for (uint32_t i = 0; i < counts_[SHDR]; ++i)
    {
        const uint8_t* p = sh + 46u * i;
        SoundfontSampleHeader& h = samples_[i];
        h = {U32(p + 20), U32(p + 24),   U32(p + 28), U32(p + 32), U32(p + 36),
             p[40],       (int8_t)p[41], U16(p + 42), U16(p + 44)};
    }
    // A second loop, because a link may name a later sample. ROM samples pass through it
    // unchanged, so the ROM bit tested on a partner does not depend on the order of visiting.
    for (uint32_t i = 0; i < counts_[SHDR]; ++i)
    {
        SoundfontSampleHeader& h = samples_[i];
        if (h.type & kSampleRom)
            continue;
        // Only a sample of a pair reads its link, and only a checked one.
        if ((h.type & kSampleMono) || !(h.type & (kSampleRight | kSampleLeft | kSampleLinked)))
        {
            h.type = kSampleMono;
            continue;
        }
        // The index test must come first, as the tests after it read samples_[h.link]. An end
        // equal to samplePoints_ passes.
        const bool ok = h.link < samples_.size() && samples_[h.link].start <= samples_[h.link].end &&
                        samples_[h.link].end <= samplePoints_ && !(samples_[h.link].type & kSampleRom);
        if (!ok)
        {
            if (loadMessages_.size() < kMaxMessages)
                loadMessages_.push_back(L"Sample " + std::to_wstring(i) + L": its stereo partner " +
                                        std::to_wstring(h.link) + L" is missing or damaged; played as mono.");
            h.type = kSampleMono;
        }
    }
    // Reports its one fatal case, too many zones, through loadError_, which was cleared at the
    // start of the load.
    ResolvePresets();
    if (!loadError_.empty())
    {
        FreeChunks();
        return 1;
    }
    return 0;
}

void SoundfontBank::Message(const Preset& preset, const std::wstring& text)
{
    if (loadMessages_.size() >= kMaxMessages)
        return;
    // strnlen bounds the name by its field, since a name that fills it has no terminating zero.
    std::wstring name = DecodeCp1252(preset.name, strnlen(preset.name, sizeof preset.name));
    loadMessages_.push_back(L"Preset \"" + name + L"\" (bank " + std::to_wstring(preset.bank) + L", preset " +
                            std::to_wstring(preset.number) + L"): " + text);
}

// Decides whether an instrument zone is kept. A false result has already been reported, so the
// caller just skips the zone.
bool SoundfontBank::CheckSample(const Preset& preset, uint32_t index, const std::wstring& where)
{
    if (index >= samples_.size())
    {
        Message(preset,
                where + L" names sample " + std::to_wstring(index) + L", which the file lacks; dropped.");
        return false;
    }
    const SoundfontSampleHeader& h = samples_[index];
    if (h.type & kSampleRom)
        return true; // never played: its points are not in the file
    if (!(h.start <= h.end && h.end <= samplePoints_))
    {
        Message(preset, where + L": sample " + std::to_wstring(index) + L" (" + Range(h.start, h.end) +
                            L") lies outside the " + std::to_wstring(samplePoints_) +
                            L" points of sample data; dropped.");
        return false;
    }
    return true;
}

// Follows the file's index records: a preset's zones run from its own bag index to that of the
// next preset record, and a zone's generators are delimited the same way. Each instrument named on
// the way is expanded by AddInstrumentZones and then narrowed by the preset zone's key and
// velocity ranges.
void SoundfontBank::ResolvePresets()
{
    // The last record only marks where the previous preset ends, so three records make two
    // presets. Fewer than two make none, and the subtraction cannot wrap.
    const uint32_t nPresets = counts_[PHDR] >= 2 ? counts_[PHDR] - 1 : 0;
    const uint8_t* ph = chunks_[PHDR].data();
    presets_.resize(nPresets);
    for (uint32_t i = 0; i < nPresets; ++i)
    {
        const uint8_t* p = ph + 38u * i;
        Preset& pr = presets_[i];
        std::memcpy(pr.name, p, sizeof pr.name);
        pr.number = U16(p + 20);
        pr.bank = U16(p + 22);
    }
    const uint8_t* pbag = chunks_[PBAG].data();
    const uint8_t* pgen = chunks_[PGEN].data();
    size_t total = 0;
    for (uint32_t i = 0; i < nPresets; ++i)
    {
        Preset& pr = presets_[i];
        const uint32_t b0 = U16(ph + 38u * i + 24), b1 = U16(ph + 38u * (i + 1) + 24);
        // Record b1 must exist too, because the last zone reads the end of its generators from it:
        // b0 = 3 and b1 = 5 give zones 3 and 4 but also read record 5. An equal pair is an empty
        // preset and gets no message.
        if (b0 > b1 || b1 >= counts_[PBAG])
        {
            if (b0 != b1)
                Message(pr, L"its zones " + Range(b0, b1) + L" lie outside the file's " +
                                std::to_wstring(counts_[PBAG]) + L" preset zones; dropped.");
        }
        else
        {
            for (uint32_t j = b0; j < b1; ++j)
            {
                const std::wstring where = L"preset zone " + std::to_wstring(j - b0);
                const uint32_t g0 = U16(pbag + 4u * j), g1 = U16(pbag + 4u * (j + 1));
                // Unlike the zone check, g1 may equal the count, since generators are read only
                // below it.
                if (g0 > g1 || g1 > counts_[PGEN])
                {
                    Message(pr, where + L": its generators " + Range(g0, g1) + L" lie outside the file's " +
                                    std::to_wstring(counts_[PGEN]) + L"; dropped.");
                    continue;
                }
                // Marks where the current instrument's zones begin in the list, so that ranges met
                // afterwards leave the zones of earlier preset zones alone.
                size_t first = pr.zones.size();
                // The instrument generator, which the standard puts last, comes first.
                for (uint32_t g = g1; g-- > g0;)
                {
                    const uint16_t oper = U16(pgen + 4u * g);
                    const uint16_t amount = U16(pgen + 4u * g + 2);
                    if (oper == SFG_INSTRUMENT)
                    {
                        first = pr.zones.size();
                        if (amount + 1u >= counts_[INST]) // the last record is the terminator
                        {
                            Message(pr, where + L" names instrument " + std::to_wstring(amount) +
                                            L", which the file lacks; dropped.");
                            continue;
                        }
                        AddInstrumentZones(pr, amount, pr.zones);
                        // total covers the finished presets, so this one's zones are added to it.
                        // Testing after each instrument stops a small file that names the same
                        // instrument over and over before the list grows far.
                        if (total + pr.zones.size() > kMaxZones)
                        {
                            loadError_ = L"The file's presets make more than " + std::to_wstring(kMaxZones) +
                                         L" zones.";
                            return;
                        }
                    }
                    else if (oper == SFG_KEY_RANGE || oper == SFG_VEL_RANGE)
                    {
                        const int32_t lo = amount & 0xFF, hi = amount >> 8;
                        for (size_t z = first; z < pr.zones.size(); ++z)
                        {
                            SoundfontZone& zone = pr.zones[z];
                            // Intersects the two ranges: preset 0..59 with instrument zone 40..127
                            // gives 40..59. Ranges that do not meet, such as 0..59 and 60..127,
                            // give 60..59, which no key can satisfy in findZone.
                            const int32_t nl = std::max(zone.low(oper), lo),
                                          nh = std::min(zone.high(oper), hi);
                            zone.generators[oper] = (int16_t)(uint16_t)(nl | nh << 8);
                        }
                    }
                }
            }
        }
        total += pr.zones.size();
        // The status is 1 for a preset without zones, 2 when all its zones use ROM samples and 0
        // as soon as one zone has its points in the file.
        pr.status = 1;
        for (const SoundfontZone& z : pr.zones)
        {
            // The index needs no check here, as CheckSample kept invalid ones out of the list. The
            // cast undoes the signed storage: sample 40000 is held as -25536.
            const bool rom = samples_[(uint16_t)z.generators[SFG_SAMPLE_ID]].type & kSampleRom;
            if (!rom)
            {
                pr.status = 0;
                break;
            }
            pr.status = 2;
        }
    }
}

// Appends the instrument's sample zones to out, each with its full set of generator values. The
// caller must have checked that record instrument + 1 exists, because it supplies the end of the
// zones.
void SoundfontBank::AddInstrumentZones(const Preset& preset, uint32_t instrument,
                                       std::vector<SoundfontZone>& out)
{
    const uint8_t* in = chunks_[INST].data();
    const uint8_t* ibag = chunks_[IBAG].data();
    const uint8_t* igen = chunks_[IGEN].data();
    const std::wstring where = L"instrument " + std::to_wstring(instrument);
    const uint32_t b0 = U16(in + 22u * instrument + 20), b1 = U16(in + 22u * (instrument + 1) + 20);
    if (b0 > b1 || b1 >= counts_[IBAG])
    {
        if (b0 != b1)
            Message(preset, where + L": its zones " + Range(b0, b1) + L" lie outside the file's " +
                                std::to_wstring(counts_[IBAG]) + L" instrument zones; dropped.");
        return;
    }
    // Holds the running defaults. Each zone works on a copy, so what one sample zone sets does not
    // reach the next.
    SoundfontZone global;
    SetDefaults(global);
    for (uint32_t k = b0; k < b1; ++k)
    {
        const uint32_t g0 = U16(ibag + 4u * k), g1 = U16(ibag + 4u * (k + 1));
        const std::wstring zoneText = where + L" zone " + std::to_wstring(k - b0);
        if (g0 > g1 || g1 > counts_[IGEN])
        {
            Message(preset, zoneText + L": its generators " + Range(g0, g1) + L" lie outside the file's " +
                                std::to_wstring(counts_[IGEN]) + L"; dropped.");
            continue;
        }
        if (g0 == g1)
            continue;
        SoundfontZone work = global;
        uint16_t last = 0;
        for (uint32_t g = g0; g < g1; ++g)
        {
            // Noted even for a number outside the array, because the final generator alone decides
            // whether this is a sample zone or a global one.
            last = U16(igen + 4u * g);
            if (last < kSoundfontGenerators)
                work.generators[last] = (int16_t)U16(igen + 4u * g + 2);
        }
        if (last != SFG_SAMPLE_ID)
        {
            global = work; // a global zone: defaults for the zones after it
            continue;
        }
        if (CheckSample(preset, (uint16_t)work.generators[SFG_SAMPLE_ID], zoneText))
        {
            if (out.size() >= kMaxZones)
                return;
            out.push_back(work);
        }
    }
}

// --- sharing ---

void SoundfontBank::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire side makes the other holders' earlier writes visible before the destructor runs.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Counts down like Release, but the last holder pushes the bank onto gRetired, since freeing
// memory can block the audio thread.
void SoundfontBank::ReleaseFromAudio()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // A failed exchange reloads head with the current top, which is why the link is stored again
    // in each round. Release order on success publishes the link to FreeRetired.
    SoundfontBank* head = gRetired.load(std::memory_order_relaxed);
    do
        nextRetired_.store(head, std::memory_order_relaxed);
    while (!gRetired.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

void SoundfontBank::FreeRetired()
{
    // Detaches the whole list at once, so two callers cannot get the same bank, and banks pushed
    // meanwhile start a new list.
    SoundfontBank* b = gRetired.exchange(nullptr, std::memory_order_acquire);
    while (b)
    {
        // Read before the delete, which destroys the link along with the bank.
        SoundfontBank* next = b->nextRetired_.load(std::memory_order_relaxed);
        delete b;
        b = next;
    }
}

// --- channel slots ---

int32_t SoundfontBank::findPreset(int32_t bank, int32_t patch) const
{
    // A negative patch marks a channel with none chosen. If two presets share bank and number, the
    // first in file order is found.
    if (patch < 0)
        return -1;
    for (size_t i = 0; i < presets_.size(); ++i)
        if (presets_[i].number == patch && presets_[i].bank == bank)
            return (int32_t)i;
    return -1;
}

// Stores the result of the search in the slot, so findZone can go straight to the preset. The
// callers have already checked the channel.
void SoundfontBank::SelectChannelPreset(int32_t channel)
{
    ChannelSlot& s = slots_[channel];
    s.preset.store(findPreset(s.bank.load(std::memory_order_relaxed), s.patch.load(std::memory_order_relaxed)),
                   std::memory_order_release);
}

void SoundfontBank::setChannelPatch(int32_t channel, int32_t patch)
{
    if (channel < 0 || channel >= kChannels)
        return;
    ChannelSlot& s = slots_[channel];
    // Clamping comes before the narrowing cast: 70000 becomes 32767, where the cast alone would
    // give 4464.
    const int16_t p = (int16_t)std::clamp(patch, -1, 32767);
    if (s.patch.load(std::memory_order_relaxed) == p)
        return;
    s.patch.store(p, std::memory_order_relaxed);
    SelectChannelPreset(channel);
}

void SoundfontBank::setChannelBank(int32_t channel, int32_t bank)
{
    if (channel < 0 || channel >= kChannels)
        return;
    ChannelSlot& s = slots_[channel];
    const uint8_t b = (uint8_t)bank;
    if (s.bank.load(std::memory_order_relaxed) == b)
        return;
    s.bank.store(b, std::memory_order_relaxed);
    // Without a patch there is nothing to look up; the stored bank is used when a patch arrives.
    if (s.patch.load(std::memory_order_relaxed) >= 0)
        SelectChannelPreset(channel);
}

void SoundfontBank::setChannelEnabled(int32_t channel, bool enabled)
{
    if (channel >= 0 && channel < kChannels)
        slots_[channel].enabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

int32_t SoundfontBank::getChannelPatch(int32_t channel) const
{
    return channel >= 0 && channel < kChannels ? slots_[channel].patch.load(std::memory_order_relaxed) : -1;
}

int32_t SoundfontBank::getChannelBank(int32_t channel) const
{
    // 255 is also what Reset stores, so a channel out of range reads like a fresh one.
    return channel >= 0 && channel < kChannels ? slots_[channel].bank.load(std::memory_order_relaxed) : 255;
}

bool SoundfontBank::isChannelEnabled(int32_t channel) const
{
    return channel >= 0 && channel < kChannels && slots_[channel].enabled.load(std::memory_order_relaxed);
}

// Returns the first zone that contains both key and velocity, so a later overlapping zone is not
// reported. The pointer leads into presets_ and is valid only until the bank is loaded again,
// reset or deleted. The enabled flag plays no part here.
const SoundfontZone* SoundfontBank::findZone(int32_t channel, int32_t key, int32_t velocity) const
{
    if (channel < 0 || channel >= kChannels)
        return nullptr;
    // Pairs with the release store in SelectChannelPreset. The index is read once, so the bounds
    // test and the access use the same value.
    const int32_t p = slots_[channel].preset.load(std::memory_order_acquire);
    if (p < 0 || p >= (int32_t)presets_.size())
        return nullptr;
    for (const SoundfontZone& z : presets_[(size_t)p].zones)
        if (key >= z.low(SFG_KEY_RANGE) && key <= z.high(SFG_KEY_RANGE) && velocity >= z.low(SFG_VEL_RANGE) &&
            velocity <= z.high(SFG_VEL_RANGE))
            return &z;
    return nullptr;
}

const SoundfontSampleHeader* SoundfontBank::getSampleHeader(int32_t index) const
{
    return index >= 0 && index < (int32_t)samples_.size() ? &samples_[(size_t)index] : nullptr;
}

// --- presets ---

std::wstring SoundfontBank::getPresetName(int32_t bank, int32_t preset) const
{
    const int32_t i = findPreset(bank, preset);
    if (i < 0)
        return {};
    const Preset& p = presets_[(size_t)i];
    return DecodeCp1252(p.name, strnlen(p.name, sizeof p.name));
}

int32_t SoundfontBank::getPresetStatus(int32_t bank, int32_t preset) const
{
    const int32_t i = findPreset(bank, preset);
    // An unknown preset answers 1, the same as one without zones.
    return i < 0 ? 1 : presets_[(size_t)i].status;
}

bool SoundfontBank::isBankRomOnly(int32_t bank) const
{
    if (presets_.empty())
        return false;
    for (const Preset& p : presets_)
        if (p.bank == bank && p.status == 0)
            return false;
    return true;
}

// index is a position in file order, as in getPresetNumber and getPresetZones, and not a preset
// number.
int32_t SoundfontBank::getPresetBank(int32_t index) const
{
    return index >= 0 && index < (int32_t)presets_.size() ? presets_[(size_t)index].bank : -1;
}

int32_t SoundfontBank::getPresetNumber(int32_t index) const
{
    return index >= 0 && index < (int32_t)presets_.size() ? presets_[(size_t)index].number : -1;
}

const std::vector<SoundfontZone>& SoundfontBank::getPresetZones(int32_t index) const
{
    // The function returns a reference, so a bad index needs an empty list that outlives the call.
    static const std::vector<SoundfontZone> none;
    return index >= 0 && index < (int32_t)presets_.size() ? presets_[(size_t)index].zones : none;
}

} // namespace qx
