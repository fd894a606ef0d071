#pragma once
// The document of "Drum Sequencer": a pattern sequencer whose steps are bit
// masks over a fixed 17-row drum kit (row 0 the accent). Bits 17..31 have no
// row note and play nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "qx_vst/controls/sequencers/pattern_sequencer.h"

namespace qx {

struct DrumKitRow
{
    int32_t note;
    const wchar_t* name;
    const wchar_t* shortName;
};
constexpr int32_t kDrumKitRows = 17;
extern const DrumKitRow kDrumKit[kDrumKitRows];

class CDrumSeq : public CPattSeq
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CDrumSeq(); }
    static constexpr int32_t kAccentVelocity = 110;
    static constexpr int32_t kNormalVelocity = 90;

    CDrumSeq();
    explicit CDrumSeq(Module_Info* description);

    // The sequencer's fields, then per pattern a step count and its masks.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void OnPatternSelected(bool noneInvolved) override;
    void CopySteps(int32_t source, int32_t first, int32_t last) override;
    void UpdateDsp(int32_t pattern) override;
    void BuildBar(int32_t pattern, MidiBar& bar) override;
    void setSelectedRow(int32_t row) override;
    void ClearPattern(bool flag) override;

    bool isStepSet(int32_t step) const;
    void setStep(int32_t step, bool on);
    std::wstring getRowName(int32_t row) const;
    int32_t getRowCount() const { return kDrumKitRows; }
    int32_t getSelectedRow() const { return selectedRow_; }
    // 0 outside the patterns and steps.
    uint32_t getMask(int32_t pattern, int32_t step) const;
    void setMask(int32_t pattern, int32_t step, uint32_t mask);

private:
    void init();

    int32_t selectedRow_ = 1;
    std::array<std::array<std::atomic<uint32_t>, kMaxSteps>, kPatterns> masks_;
    std::array<int16_t, 32> rowNotes_{};
};

} // namespace qx
