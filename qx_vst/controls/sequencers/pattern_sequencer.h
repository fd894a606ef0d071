#pragma once
// The document side of "Step Sequencer" and "Drum Sequencer": 32 patterns
// of up to 32 steps, the current pattern, a chain of up to 100 pattern
// numbers and the tempo. The DSP twin (ug_step_sequencer) asks for one bar
// of MIDI at a time on the audio thread; what it reads there (the current
// pattern, the chain, the step counts and the steps) are relaxed atomics
// written whole by the GUI thread, so no lock is taken and a bar built while
// a pattern changes may mix old and new steps, never torn values.
// CStepSeq is an older stored form that only reads its data.
#include <array>
#include <atomic>
#include <cstdint>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/modules/control/step_pattern_source.h"
#include "qx_vst/panel/group.h"

namespace qx {

class ug_step_sequencer;

// Archive version from which a pattern sequencer stores its panel rectangle.
constexpr int32_t kFirstVersionWithPatternPanelRect = 111000;

class CPattSeq : public CControl, public StepPatternSource
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPattSeq(); }

    static constexpr int32_t kPatterns = 32;
    static constexpr int32_t kMaxSteps = 32;
    static constexpr int32_t kChainLength = 100;
    // A step is a sixteenth of the twin's 24-clock beat.
    static constexpr int32_t kStepTicks = 6;

    CPattSeq();
    explicit CPattSeq(Module_Info* description);

    // --- ArchiveObject ---
    // The module record, then the sequencer's fields; counts beyond the
    // arrays are read whole and the surplus dropped.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- CUG / CControl ---
    bool isEditable() const override { return false; }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    ug_base* CreateDspObject() override;
    void clearDspObject() override;
    // The twin's "refr": in chain mode the document follows its chain position.
    void Refresh() override;

    // --- own operations, in slot order ---
    virtual void OnPatternSelected(bool /*noneInvolved*/) {}
    virtual void CopySteps(int32_t source, int32_t first, int32_t last);
    virtual void UpdateDsp(int32_t /*pattern*/) {}
    // StepPatternSource's: an empty bar here.
    void BuildBar(int32_t /*pattern*/, MidiBar& /*bar*/) override {}
    virtual void setSelectedRow(int32_t /*row*/) {}
    virtual void reservedPatternOp(int32_t /*value*/) {}
    virtual void setStepCount(int32_t count);
    virtual void ClearPattern(bool flag);

    // --- StepPatternSource (audio thread) ---
    int32_t currentPattern() override { return current_.load(std::memory_order_relaxed); }
    bool chainMode() override { return chainMode_.load(std::memory_order_relaxed); }
    int32_t chainEntry(int32_t slot) override;

    // --- plain operations (GUI thread) ---
    void selectPattern(int32_t pattern);
    void selectChainEntry(int32_t index);
    void setTempo(float bpm);
    void setChainMode(bool on) { chainMode_.store(on, std::memory_order_relaxed); }
    void setChainEntry(int32_t slot, int32_t pattern);

    int32_t getCurrentPattern() const { return current_.load(std::memory_order_relaxed); }
    int32_t getChainPosition() const { return chainPos_.load(std::memory_order_relaxed); }
    float getTempo() const { return tempo_; }
    // 0 for a pattern number outside 0..31.
    int32_t getStepCount(int32_t pattern) const;
    ug_step_sequencer* getTwin() const;

    static bool isPattern(int32_t p) { return p >= 0 && p < kPatterns; }

protected:
    // What both sequencers' UpdateDsp do: the twin rebuilds its next bar and
    // takes the tempo (one that is not a positive number never reaches it).
    void ReloadTwin();
    // Steps of a stored pattern: how many follow (checked against the bytes
    // left, `bytesPerStep` each) and how many of them fit.
    struct StoredSteps
    {
        uint32_t stored = 0;
        int32_t kept = 0;
    };
    static StoredSteps ReadStepCount(Archive& ar, uint32_t bytesPerStep);
    void setStoredStepCount(int32_t pattern, int32_t count);
    void setCurrent(int32_t p) { current_.store(p, std::memory_order_relaxed); }

    std::atomic<int32_t> chainPos_{0};
    std::atomic<bool> chainMode_{false};
    float tempo_ = 120.0f;
    std::array<std::atomic<int32_t>, kChainLength> chain_;
    std::array<std::atomic<int32_t>, kPatterns> stepCounts_;
    std::atomic<int32_t> current_{0};

private:
    void init();
    ug_step_sequencer* twin_ = nullptr;
};

// One step of a CStepSeq2 pattern as a plain value.
struct NoteStep
{
    int32_t note = 48; // negative: a rest
    int32_t velocity = 100;
    int32_t third = 1; // kept with the step, not played
    int32_t modulation = 0;
    bool tie = false;
    bool operator==(const NoteStep&) const = default;
};

class CStepSeq2 : public CPattSeq
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CStepSeq2(); }

    CStepSeq2();
    explicit CStepSeq2(Module_Info* description);

    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void OnPatternSelected(bool noneInvolved) override;
    void CopySteps(int32_t source, int32_t first, int32_t last) override;
    void UpdateDsp(int32_t pattern) override;
    void BuildBar(int32_t pattern, MidiBar& bar) override;
    void setStepCount(int32_t count) override;
    void ClearPattern(bool flag) override;

    void setEditIndex(int32_t index);
    int32_t getEditIndex() const { return editIndex_; }
    NoteStep getStep(int32_t pattern, int32_t step) const;
    // Stores the step (pattern and step in range) and tells the twin.
    void setStep(int32_t pattern, int32_t step, const NoteStep& value);

private:
    struct Step
    {
        std::atomic<int32_t> note{48}, velocity{100}, third{1}, modulation{0};
        std::atomic<bool> tie{false};
    };
    void init();
    void store(Step& s, const NoteStep& v);

    std::array<std::array<Step, kMaxSteps>, kPatterns> steps_;
    int32_t editIndex_ = 0;
};

// The older stored form of the step sequencer: read, kept, given to nothing.
class CStepSeq : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CStepSeq(); }
    static constexpr int32_t kPatterns = 32, kMaxSteps = 32, kChainLength = 100;

    CStepSeq();
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    struct OldStep
    {
        int32_t note = 0, velocity = 0, third = 0, modulation = 0, unused = 0;
    };
    bool isChainMode() const { return chainMode_; }
    float getTempo() const { return tempo_; }
    int32_t getStepCount(int32_t p) const { return stepCounts_[(size_t)p]; }
    int32_t getChainEntry(int32_t k) const { return chain_[(size_t)k]; }
    const OldStep& getStep(int32_t p, int32_t s) const { return steps_[(size_t)p][(size_t)s]; }
    const DocRect& getOldRect() const { return rect_; }

private:
    bool chainMode_ = false;
    float tempo_ = 120.0f;
    std::array<std::array<OldStep, kMaxSteps>, kPatterns> steps_{};
    std::array<int32_t, kChainLength> chain_;
    std::array<int32_t, kPatterns> stepCounts_{};
    DocRect rect_{10, 10, 100, 100};
};

// The panel visual of every pattern sequencer: no children, draws nothing;
// its rectangle is the document's panel rectangle.
class ctl_step_seq : public CGroup
{
public:
    // The document (its notifier detaches this when it goes away).
    explicit ctl_step_seq(CPattSeq* document) : CGroup(document) {}
    void Open() override;
    void setRect(const Rect& rect) override;
    void paint(platform::DeviceContext& /*dc*/) override {}
    CPattSeq* getDocument();
};

} // namespace qx
