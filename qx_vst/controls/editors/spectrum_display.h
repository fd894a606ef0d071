#pragma once
// The panel face of a "Freq Analyser": a decibel grid, a frequency axis on a
// linear or logarithmic scale ("Freq Scale") and the twin's latest curves.
// The twin publishes whole curves into a store both sides share (the display
// keeps it alive while it may read it), so a paint never sees a torn curve
// and never reads a closed DSP. GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/editors/self_drawing.h"

namespace qx {

class FreqAnalyserCurves;

// A frequency label: "20k", "1.5k", "900.0".
std::wstring FormatFreq(int32_t f);
// The frequencies of the vertical lines, from the right: the linear scale's
// multiples of 1000 Hz from the highest multiple of 5000 Hz at or below
// Nyquist, the logarithmic scale's 20 kHz down to 20 Hz.
std::vector<int32_t> FreqAnGridFrequencies(int32_t sampleRate, bool logarithmic);
// The decibel step of the grid for a display h pixels high: 10 dB above
// 100 pixels, else 20 dB.
int32_t FreqAnDecibelStep(int32_t h);

class Ctl_FreqAn : public Ctl_SelfDrawing
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_FreqAn(); }
    static constexpr int32_t kLinearEntries = 1024;
    static constexpr int32_t kBandEntries = 528;

    Ctl_FreqAn();
    explicit Ctl_FreqAn(Module_Info* description);
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- document ---
    ug_base* CreateDspObject() override;
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;
    void Activate(bool fromArchive) override;
    void OnPropertyChanged(CPlug4* plug) override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

    // --- owner of the visual ---
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void getPreferredSize(Size& out) override { out = {128, 50}; }
    void paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin);

    // "Freq Scale" reads anything but "0".
    bool isLogarithmic() const;
    int32_t getSampleRate() const { return sampleRate_; }
    // The curves drawn: the twin's newest when it published any.
    std::array<float, kLinearEntries>& linear() { return linear_; }
    std::array<float, kBandEntries>& band() { return band_; }

private:
    void init();
    void takeCurves();

    std::array<float, kLinearEntries> linear_;
    std::array<float, kBandEntries> band_;
    int32_t sampleRate_ = 44100;
    std::shared_ptr<const FreqAnalyserCurves> curves_;
};

} // namespace qx
