/*
 * Documents of the pattern sequencers: step patterns, a chain of pattern numbers and a tempo,
 * played by a DSP twin that is given the document as its pattern source. Edits store into atomics
 * and then call UpdateDsp, which in the note sequencer asks the twin to reload; Refresh brings the
 * twin's chain position back. BuildBar turns one pattern into MIDI messages. Methods without a
 * pattern argument work on the current pattern, so it must be selected first. A separate class
 * reads another record layout into plain fields, and a panel control writes its rectangle back to
 * the document.
 */
#include "qx_vst/controls/sequencers/pattern_sequencer.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/modules/control/ug_step_sequencer.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass CPattSeq::kArchiveClass("CPattSeq", 1, &CPattSeq::CreateObject);
const ArchiveClass CStepSeq2::kArchiveClass("CStepSeq2", 1, &CStepSeq2::CreateObject);
const ArchiveClass CStepSeq::kArchiveClass("CStepSeq", 1, &CStepSeq::CreateObject);

namespace {
// Each value is read and written whole, but nothing orders one against another: a reader on
// another thread can see a step with some fields new and others old.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kNoteStepBytes = 20; // five int32
constexpr uint32_t kOldStepBytes = 16;  // four int32

CDocOb* makeStepSequencer(Module_Info* description) { return new CStepSeq2(description); }

const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"Step Sequencer")->installDocFactory(&makeStepSequencer);
    return true;
}();

DocRect ToDocRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

bool IsMidiData(int32_t v) { return v >= 0 && v < 128; }

// Appends events in time order, each as clocks since the previous one.
class BarWriter
{
public:
    explicit BarWriter(MidiBar& bar) : bar_(bar) {}
    // Nothing for data a MIDI byte cannot carry.
    void Add(int64_t t, int32_t status, int32_t d1, int32_t d2)
    {
        if (!IsMidiData(d1) || !IsMidiData(d2))
            return;
        // Status goes in the low byte, then the two data bytes. last_ moves only for events
        // written, so after a dropped one the next distance still counts from the last event in
        // the bar.
        bar_.Add((int32_t)(t - last_), status | d1 << 8 | d2 << 16);
        last_ = t;
    }

private:
    MidiBar& bar_;
    int64_t last_ = 0;
};
} // namespace

// --- CPattSeq ---

CPattSeq::CPattSeq() { init(); }

CPattSeq::CPattSeq(Module_Info* description) : CControl(description) { init(); }

void CPattSeq::init()
{
    setDatatype(DT_ENUM);
    // -1 marks a slot without a pattern; the chain starts as pattern 1 alone.
    for (auto& e : chain_)
        e.store(-1, kRelaxed);
    chain_[0].store(1, kRelaxed);
    for (auto& c : stepCounts_)
        c.store(16, kRelaxed);
}

int32_t CPattSeq::chainEntry(int32_t slot)
{
    return slot >= 0 && slot < kChainLength ? chain_[(size_t)slot].load(kRelaxed) : -1;
}

void CPattSeq::setChainEntry(int32_t slot, int32_t pattern)
{
    if (slot >= 0 && slot < kChainLength)
        chain_[(size_t)slot].store(pattern, kRelaxed);
}

int32_t CPattSeq::getStepCount(int32_t pattern) const
{
    return isPattern(pattern) ? stepCounts_[(size_t)pattern].load(kRelaxed) : 0;
}

void CPattSeq::setStoredStepCount(int32_t pattern, int32_t count)
{
    // Clamps to 0..kMaxSteps without telling the twin, which suits loading; setStepCount adds the
    // UpdateDsp call.
    if (isPattern(pattern))
        stepCounts_[(size_t)pattern].store(std::clamp(count, 0, kMaxSteps), kRelaxed);
}

// stored is the count in the archive, kept the part that fits. Loaders must read all stored steps
// to stay in place, but record only kept ones.
CPattSeq::StoredSteps CPattSeq::ReadStepCount(Archive& ar, uint32_t bytesPerStep)
{
    StoredSteps s;
    s.stored = ar.ReadInt32Count(bytesPerStep, "pattern step count is negative");
    s.kept = (int32_t)std::min<uint32_t>(s.stored, kMaxSteps);
    return s;
}

void CPattSeq::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    RequireLoadingArchive(ar, "pattern sequencer");
    int32_t ignored = 0, chainMode = 0, current = 0;
    ar >> ignored >> tempo_ >> chainMode;
    setChainMode(chainMode != 0);
    const uint32_t n = ar.ReadInt32Count(4, "pattern chain count is negative");
    // Entries past the chain's length are read and dropped. With fewer entries than slots, the
    // remaining slots keep their values.
    for (uint32_t k = 0; k < n; ++k)
    {
        int32_t entry = 0;
        ar >> entry;
        if (k < (uint32_t)kChainLength)
            chain_[k].store(entry, kRelaxed);
    }
    ar >> current;
    setCurrent(current);
    if (ar.getDocumentVersion() >= kFirstVersionWithPatternPanelRect)
        SerializePanelRect(ar);
}

// Copies step counts only; the derived classes copy the steps themselves. The source may lie
// inside the range, as it just gets its own count again.
void CPattSeq::CopySteps(int32_t source, int32_t first, int32_t last)
{
    if (!isPattern(source) || last < first)
        return;
    const int32_t count = getStepCount(source);
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatterns - 1); ++p)
        stepCounts_[(size_t)p].store(count, kRelaxed);
}

void CPattSeq::setStepCount(int32_t count)
{
    const int32_t p = getCurrentPattern();
    if (p < 0)
        return;
    setStoredStepCount(p, count);
    UpdateDsp(p);
}

void CPattSeq::ClearPattern(bool /*flag*/)
{
    if (isPattern(getCurrentPattern()))
        setStepCount(16);
}

void CPattSeq::selectPattern(int32_t n)
{
    const int32_t old = getCurrentPattern();
    if (n == old)
        return;
    // Only the upper end is limited: a negative n passes through and means no pattern.
    n = std::min(n, kPatterns - 1);
    const bool noneInvolved = n < 0 || old < 0;
    setCurrent(n);
    if (chainMode())
    {
        // In chain mode a choice also edits the slot at the current position. When the call comes
        // from a move along the chain, this writes back the entry just read, limited to the last
        // pattern.
        setChainEntry(getChainPosition(), n);
        OnPatternSelected(noneInvolved);
        return;
    }
    UpdateDsp(n);
    OnPatternSelected(noneInvolved);
}

void CPattSeq::selectChainEntry(int32_t index)
{
    if (index == getChainPosition())
        return;
    const int32_t pos = std::clamp(index, 0, kChainLength - 1);
    // The position must move before the pattern is selected: in chain mode selectPattern writes to
    // the slot at the current position, and the reverse order would overwrite the slot being left.
    chainPos_.store(pos, kRelaxed);
    selectPattern(chainEntry(pos));
}

void CPattSeq::setTempo(float bpm)
{
    tempo_ = bpm;
    UpdateDsp(getCurrentPattern());
}

// twin_ counts only while the base still has a DSP object, so a leftover pointer is not handed
// out.
ug_step_sequencer* CPattSeq::getTwin() const { return getDspObject() ? twin_ : nullptr; }

void CPattSeq::ReloadTwin()
{
    ug_step_sequencer* twin = getTwin();
    if (!twin)
        return;
    twin->RequestReload();
    // tempo_ comes unchecked from the archive or setTempo; a NaN, infinite, zero or negative one
    // is withheld and the twin keeps its own.
    if (std::isfinite(tempo_) && tempo_ > 0.0f)
        twin->setTempo(tempo_);
}

ug_base* CPattSeq::CreateDspObject()
{
    ug_base* made = CControl::CreateDspObject();
    if (!made)
        return nullptr;
    twin_ = dynamic_cast<ug_step_sequencer*>(made);
    // The source is set before anything below can ask the twin to reload.
    if (twin_)
        twin_->setPatternSource(this);
    // A new twin starts the chain from its first slot. selectPattern may return early if that
    // pattern is already current, so UpdateDsp is called separately afterwards.
    if (chainMode() && getChainPosition() != 0)
    {
        chainPos_.store(0, kRelaxed);
        selectPattern(chainEntry(0));
    }
    UpdateDsp(getCurrentPattern());
    return made;
}

void CPattSeq::clearDspObject()
{
    twin_ = nullptr;
    CControl::clearDspObject();
}

void CPattSeq::Refresh()
{
    ug_step_sequencer* twin = getTwin();
    if (!chainMode() || !twin)
        return;
    const int32_t pos = twin->chainPosition();
    if (pos == getChainPosition())
        return;
    // The twin's position passes the chain's end by one when it runs out.
    const int32_t kept = std::clamp(pos, 0, kChainLength - 1);
    // Once the twin has run past the end, its position never equals the kept one, so each call
    // gets here again; selectPattern then returns at once because the pattern is unchanged.
    chainPos_.store(kept, kRelaxed);
    selectPattern(chainEntry(kept));
}

void CPattSeq::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    // Other kinds of view get no child; the panel's target takes ownership of the new control.
    if (target && target->getViewKind() == kViewPanel)
        target->AddOwnedChild(new ctl_step_seq(this));
}

// --- CStepSeq2 ---

CStepSeq2::CStepSeq2() { init(); }

CStepSeq2::CStepSeq2(Module_Info* description) : CPattSeq(description) { init(); }

void CStepSeq2::init()
{
    editIndex_ = 0;
    // ClearPattern acts on the current pattern, so each is made current in turn before pattern 1
    // is selected.
    for (int32_t p = kPatterns - 1; p >= 0; --p)
    {
        setCurrent(p);
        ClearPattern(false);
    }
    setCurrent(1);
}

void CStepSeq2::store(Step& s, const NoteStep& v)
{
    s.note.store(v.note, kRelaxed);
    s.velocity.store(v.velocity, kRelaxed);
    s.third.store(v.third, kRelaxed);
    s.modulation.store(v.modulation, kRelaxed);
    s.tie.store(v.tie, kRelaxed);
}

NoteStep CStepSeq2::getStep(int32_t pattern, int32_t step) const
{
    if (!isPattern(pattern) || step < 0 || step >= kMaxSteps)
        return {};
    const Step& s = steps_[(size_t)pattern][(size_t)step];
    return {s.note.load(kRelaxed), s.velocity.load(kRelaxed), s.third.load(kRelaxed),
            s.modulation.load(kRelaxed), s.tie.load(kRelaxed)};
}

void CStepSeq2::setStep(int32_t pattern, int32_t step, const NoteStep& value)
{
    if (!isPattern(pattern) || step < 0 || step >= kMaxSteps)
        return;
    store(steps_[(size_t)pattern][(size_t)step], value);
    UpdateDsp(pattern);
}

void CStepSeq2::Serialize(Archive& ar)
{
    CPattSeq::Serialize(ar);
    for (int32_t p = 0; p < kPatterns; ++p)
    {
        const StoredSteps n = ReadStepCount(ar, kNoteStepBytes);
        for (uint32_t k = 0; k < n.stored; ++k)
        {
            NoteStep v;
            int32_t tie = 0;
            // The archive has modulation before the third value, while NoteStep holds them the
            // other way round; the order here must follow the archive.
            ar >> v.note >> v.velocity >> v.modulation >> v.third >> tie;
            v.tie = tie != 0;
            if (k < (uint32_t)kMaxSteps)
                store(steps_[(size_t)p][k], v);
        }
        setStoredStepCount(p, n.kept);
    }
}

void CStepSeq2::OnPatternSelected(bool /*noneInvolved*/) { editIndex_ = 0; }

void CStepSeq2::CopySteps(int32_t source, int32_t first, int32_t last)
{
    CPattSeq::CopySteps(source, first, last);
    if (!isPattern(source) || last < first)
        return;
    for (int32_t p = std::max(first, 0); p <= std::min(last, kPatterns - 1); ++p)
        if (p != source)
            for (int32_t s = 0; s < kMaxSteps; ++s)
                store(steps_[(size_t)p][(size_t)s], getStep(source, s));
}

void CStepSeq2::UpdateDsp(int32_t /*pattern*/) { ReloadTwin(); }

void CStepSeq2::setStepCount(int32_t count)
{
    // The inner min can give -1 for a count of 0, so the max comes last: index 9 with count 8
    // becomes 7, with count 0 it becomes 0.
    editIndex_ = std::max(std::min(editIndex_, count - 1), 0);
    CPattSeq::setStepCount(count);
}

void CStepSeq2::ClearPattern(bool flag)
{
    CPattSeq::ClearPattern(flag);
    const int32_t p = getCurrentPattern();
    if (!isPattern(p))
        return;
    for (Step& s : steps_[(size_t)p])
        store(s, NoteStep{});
    // Reloads again because the base's request came before the steps were cleared.
    UpdateDsp(p);
}

void CStepSeq2::setEditIndex(int32_t index)
{
    editIndex_ = index;
    const int32_t p = getCurrentPattern();
    // Without a current pattern there is no count to limit against, and the index is kept as
    // given.
    if (p >= 0)
        editIndex_ = std::max(std::min(editIndex_, getStepCount(p) - 1), 0);
}

// Walks the steps as a single voice, remembering at most one note held over by a tie. An invalid
// pattern has a count of 0 and leaves before steps_ is indexed.
void CStepSeq2::BuildBar(int32_t pattern, MidiBar& bar)
{
    const int32_t count = getStepCount(pattern);
    if (count <= 0)
    {
        bar.length = kStepTicks;
        return;
    }
    BarWriter w(bar);
    int64_t t = 0;
    int32_t lastModulation = -1;
    bool held = false;
    int32_t heldNote = 0, heldVelocity = 0;
    for (int32_t k = 0; k < count; ++k, t += kStepTicks)
    {
        const Step& s = steps_[(size_t)pattern][(size_t)k];
        const int32_t note = s.note.load(kRelaxed);
        const int32_t velocity = s.velocity.load(kRelaxed);
        const int32_t modulation = s.modulation.load(kRelaxed);
        const bool tie = s.tie.load(kRelaxed);
        // Controller 1 is sent only on a change; starting from -1 makes the first step send its
        // value, 0 included.
        if (modulation != lastModulation)
        {
            w.Add(t, 0xB0, 1, modulation);
            lastModulation = modulation;
        }
        // A negative note is a rest, and it ends a note still held from a tie.
        if (note < 0)
        {
            if (held)
                w.Add(t, 0x80, heldNote, heldVelocity);
            held = false;
            continue;
        }
        // A held note that repeats simply goes on. For a different one the new note-on precedes
        // the old note-off at the same time, so the two overlap: 60 tied into 62 gives on 62, then
        // off 60 with distance 0.
        if (!(held && heldNote == note))
        {
            w.Add(t, 0x90, note, velocity);
            if (held)
                w.Add(t, 0x80, heldNote, heldVelocity);
        }
        if (tie)
        {
            held = true;
            heldNote = note;
            heldVelocity = velocity;
        }
        else
        {
            // Released one clock before the next step, so a repeat of the same note starts after
            // its release.
            w.Add(t + kStepTicks - 1, 0x80, note, velocity);
            held = false;
        }
    }
    // A tie on the last step has no following step to end it. Its release falls one clock past the
    // steps, and the bar is made one clock longer to contain it.
    if (held)
    {
        w.Add(t + 1, 0x80, heldNote, heldVelocity);
        bar.length = t + 1;
    }
    else
        bar.length = t;
}

// --- CStepSeq ---

CStepSeq::CStepSeq()
{
    chain_.fill(-1);
    stepCounts_[0] = 8;
}

void CStepSeq::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    RequireLoadingArchive(ar, "step sequencer");
    for (int32_t& v : rect_)
        ar >> v;
    const uint32_t patterns = ar.ReadInt32Count(4, "stored pattern count is negative");
    ar >> tempo_;
    // Patterns and steps beyond the arrays are read to the end but not kept, so the chain mode
    // after them is found in the right place.
    for (uint32_t p = 0; p < patterns; ++p)
    {
        const uint32_t n = ar.ReadInt32Count(kOldStepBytes, "pattern step count is negative");
        for (uint32_t k = 0; k < n; ++k)
        {
            OldStep v;
            ar >> v.note >> v.velocity >> v.modulation >> v.third;
            if (p < (uint32_t)kPatterns && k < (uint32_t)kMaxSteps)
            {
                // The record has no value for this field, and assigning the whole struct would
                // otherwise replace the one held.
                v.unused = steps_[p][k].unused;
                steps_[p][k] = v;
            }
        }
        if (p < (uint32_t)kPatterns)
            stepCounts_[p] = (int32_t)std::min<uint32_t>(n, kMaxSteps);
    }
    int32_t chainMode = 0;
    ar >> chainMode;
    chainMode_ = chainMode != 0;
    const uint32_t m = ar.ReadInt32Count(4, "pattern chain count is negative");
    for (uint32_t k = 0; k < m; ++k)
    {
        int32_t entry = 0;
        ar >> entry;
        if (k < (uint32_t)kChainLength)
            chain_[k] = entry;
    }
}

// --- ctl_step_seq ---

CPattSeq* ctl_step_seq::getDocument() { return dynamic_cast<CPattSeq*>(getDocObject()); }

void ctl_step_seq::Open()
{
    // The cast by way of CDocOb picks the document's own notifier, as a control is also a
    // parameter with another one.
    if (CPattSeq* doc = getDocument())
        static_cast<Notifier*>(static_cast<CDocOb*>(doc))->Attach(this);
    CVisualOb::Open(); // marked open; there are no children
}

void ctl_step_seq::setRect(const Rect& rect)
{
    // The base takes the rectangle first; then it is stored in the document under this view's
    // kind.
    CGroup::setRect(rect);
    if (CPattSeq* doc = getDocument())
        doc->setRect(getViewKind(), ToDocRect(rect));
}

} // namespace qx
