/*
 * Keeps one 32-bit mask per step of each pattern, where bit r means that drum row r sounds, and
 * turns a pattern into a bar of MIDI notes. Step counts, the chain and the current pattern live in
 * the base class, so Serialize, CopySteps and ClearPattern run the base's part before touching the
 * masks. Edits store into relaxed atomics and then call UpdateDsp, which asks the twin to reload.
 */
#include "qx_vst/controls/sequencers/drum_sequencer.h"

#include <algorithm>

#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass CDrumSeq::kArchiveClass("CDrumSeq", 1, &CDrumSeq::CreateObject);

// A row's position is its bit number in the masks: Kick is row 1, hence 0x2, and Open HH is row
// 12, hence 0x1000. Reordering rows would change the drums of stored patterns.
const DrumKitRow kDrumKit[kDrumKitRows] = {
    {0, L"Accent", L"AC"},    {35, L"Kick", L"BD"},       {38, L"Elec Snare", L"SD"},
    {45, L"Low tom", L"LT"},  {47, L"Mid tom", L"MT"},    {50, L"Hi tom", L"HT"},
    {37, L"Rim shot", L"RS"}, {39, L"Clap", L"CP"},       {56, L"Cow Bell", L"CB"},
    {49, L"Crash", L"CR"},    {51, L"Ride", L"RD"},       {42, L"Closed HH", L"CH"},
    {46, L"Open HH", L"OH"},  {62, L"High Conga", L"HC"}, {64, L"Low Conga", L"LC"},
    {54, L"Tamb", L"TB"},     {75, L"Claves", L"CL"},
};

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kAccent = 0x1;

CDocOb* makeDrumSequencer(Module_Info* description) { return new CDrumSeq(description); }

const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"Drum Sequencer")->installDocFactory(&makeDrumSequencer);
    return true;
}();

// Kick on 0 and 8, kick and snare on 4 and 12, open hi-hat between.
uint32_t DefaultMask(int32_t step)
{
    switch (step)
    {
    case 0:
    case 8: return 0x2;
    case 4:
    case 12: return 0x6;
    case 2:
    case 6:
    case 10:
    case 14: return 0x1000;
    default: return 0;
    }
}
} // namespace

CDrumSeq::CDrumSeq() { init(); }

CDrumSeq::CDrumSeq(Module_Info* description) : CPattSeq(description) { init(); }

void CDrumSeq::init()
{
    selectedRow_ = 1;
    for (int32_t r = 0; r < kDrumKitRows; ++r)
        rowNotes_[(size_t)r] = (int16_t)kDrumKit[r].note;
    // setStepCount works on the current pattern, so each one is made current in turn; the loop
    // ends on 0 and pattern 1 is selected afterwards.
    for (int32_t p = kPatterns - 1; p >= 0; --p)
    {
        setCurrent(p);
        setStepCount(16);
        for (int32_t s = 0; s < kMaxSteps; ++s)
            masks_[(size_t)p][(size_t)s].store(DefaultMask(s), kRelaxed);
    }
    setCurrent(1);
}

uint32_t CDrumSeq::getMask(int32_t pattern, int32_t step) const
{
    if (!isPattern(pattern) || step < 0 || step >= kMaxSteps)
        return 0;
    return masks_[(size_t)pattern][(size_t)step].load(kRelaxed);
}

void CDrumSeq::setMask(int32_t pattern, int32_t step, uint32_t mask)
{
    if (!isPattern(pattern) || step < 0 || step >= kMaxSteps)
        return;
    masks_[(size_t)pattern][(size_t)step].store(mask, kRelaxed);
    UpdateDsp(pattern);
}

void CDrumSeq::Serialize(Archive& ar)
{
    CPattSeq::Serialize(ar);
    for (int32_t p = 0; p < kPatterns; ++p)
    {
        const StoredSteps n = ReadStepCount(ar, 4);
        // Masks beyond kMaxSteps are still read, then dropped, so that the next pattern's count is
        // read from the right place.
        for (uint32_t k = 0; k < n.stored; ++k)
        {
            uint32_t mask = 0;
            ar >> mask;
            if (k < (uint32_t)kMaxSteps)
                masks_[(size_t)p][k].store(mask, kRelaxed);
        }
        setStoredStepCount(p, n.kept);
    }
}

void CDrumSeq::OnPatternSelected(bool noneInvolved)
{
    CPattSeq::OnPatternSelected(noneInvolved);
    // Setting the same row again is done for its effects: it marks the document modified and
    // reloads the twin.
    setSelectedRow(selectedRow_);
}

void CDrumSeq::CopySteps(int32_t source, int32_t first, int32_t last)
{
    CPattSeq::CopySteps(source, first, last);
    if (!isPattern(source) || last < first)
        return;
    // Clips the range to existing patterns: first -3 and last 2 copy to 0, 1 and 2.
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatterns - 1); ++p)
        if (p != source)
            for (int32_t s = 0; s < kMaxSteps; ++s)
                masks_[(size_t)p][(size_t)s].store(getMask(source, s), kRelaxed);
}

void CDrumSeq::UpdateDsp(int32_t /*pattern*/) { ReloadTwin(); }

void CDrumSeq::setSelectedRow(int32_t row)
{
    selectedRow_ = row;
    markDocumentModified();
    UpdateDsp(getCurrentPattern());
}

void CDrumSeq::ClearPattern(bool flag)
{
    CPattSeq::ClearPattern(flag);
    const int32_t p = getCurrentPattern();
    if (!isPattern(p))
        return;
    for (auto& m : masks_[(size_t)p])
        m.store(0, kRelaxed);
    // The base has already reloaded the twin for the new step count, but before the masks were
    // cleared; this second request covers the empty masks.
    UpdateDsp(p);
}

bool CDrumSeq::isStepSet(int32_t step) const
{
    // Masking with 31 keeps the shift defined for any row number; row 33 would address bit 1.
    const uint32_t bit = 1u << ((uint32_t)selectedRow_ & 31u);
    return (getMask(getCurrentPattern(), step) & bit) != 0;
}

void CDrumSeq::setStep(int32_t step, bool on)
{
    const int32_t p = getCurrentPattern();
    if (!isPattern(p) || step < 0 || step >= kMaxSteps)
        return;
    const uint32_t bit = 1u << ((uint32_t)selectedRow_ & 31u);
    std::atomic<uint32_t>& m = masks_[(size_t)p][(size_t)step];
    // A separate load and store, so two threads writing the same step could lose a bit; the
    // atomics serve readers, not several writers.
    m.store(on ? (m.load(kRelaxed) | bit) : (m.load(kRelaxed) & ~bit), kRelaxed);
    UpdateDsp(p);
    markDocumentModified();
}

std::wstring CDrumSeq::getRowName(int32_t row) const
{
    return row >= 0 && row < kDrumKitRows ? kDrumKit[row].shortName : L"";
}

void CDrumSeq::BuildBar(int32_t pattern, MidiBar& bar)
{
    // getStepCount gives 0 for an invalid pattern, so this test also guards the indexing of masks_
    // below. Such a bar is one silent step long.
    const int32_t count = getStepCount(pattern);
    if (count <= 0)
    {
        bar.length = kStepTicks;
        return;
    }
    int64_t last = 0;
    // Takes absolute times and writes each event as the distance from the previous one, so times
    // must never go backwards.
    auto add = [&](int64_t t, int32_t message) {
        bar.Add((int32_t)(t - last), message);
        last = t;
    };
    for (int32_t k = 0; k < count; ++k)
    {
        const int64_t t = (int64_t)k * kStepTicks;
        const uint32_t m = masks_[(size_t)pattern][(size_t)k].load(kRelaxed);
        const int32_t velocity = (m & kAccent) ? kAccentVelocity : kNormalVelocity;
        // All note-ons of a step come at t before its note-offs at t + 1, which keeps the times in
        // order. Mask 0x6 gives on 35, on 38, then off 35 one clock later and off 38 with distance
        // 0. Row 0 is skipped, as it only picks the velocity. A plain kick packs as 0x5A2390:
        // velocity 90, note 35, status 0x90.
        for (int32_t status : {0x90, 0x80})
            for (int32_t r = 1; r < kDrumKitRows; ++r)
                if (m & (1u << r))
                    add(status == 0x90 ? t : t + 1,
                        status | (rowNotes_[(size_t)r] & 0x7F) << 8 | velocity << 16);
    }
    // Counts silent steps too, so a pattern without notes keeps its full length.
    bar.length = (int64_t)count * kStepTicks;
}

} // namespace qx
