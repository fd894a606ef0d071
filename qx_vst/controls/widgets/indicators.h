#pragma once
// Panel controls that show what the DSP side posts: the LED, the peak meter
// and the volt meter (a float the DSP writes into the value plug), the text
// entry, and the text console that prints the lines its DSP twin sends as
// "prnt" messages. GUI thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/controls/widgets/parameter_link.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

// Value plug ids.
constexpr int32_t kIndicatorValuePlug = 6;
constexpr int32_t kTextValuePlug = 9;
// The console's shown lines, its line pitch and the longest line it keeps
// (a longer line from the DSP side is cut there).
constexpr size_t kConsoleLines = 7;
constexpr int32_t kConsoleLinePitch = 12;
constexpr size_t kConsoleLineCap = 1024;

// Base of the three indicators: a float the DSP side writes, one patch slot.
class Ctl_Indicator : public CControl
{
public:
    Ctl_Indicator() { init(); }
    explicit Ctl_Indicator(Module_Info* description) : CControl(description) { init(); }

    // The value plug's value (the peak meter scales it).
    double getValueReal(int32_t patch) const override;
    void setValueReal(int32_t patch, double value) override;
    std::wstring getValueAsText(int32_t patch) const override;
    // (value - minimum) / (maximum - minimum) within 0..1; 0 for an empty range.
    double getNormalized() const override;

protected:
    virtual double scale() const { return 1.0; }

private:
    void init();
};

class Ctl_LED : public Ctl_Indicator
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_LED(); }
    using Ctl_Indicator::Ctl_Indicator;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
};

class Ctl_PeakMeter : public Ctl_Indicator
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_PeakMeter(); }
    using Ctl_Indicator::Ctl_Indicator;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

protected:
    // The DSP side posts percent.
    double scale() const override { return 0.01; }
};

class Ctl_VoltMeter : public Ctl_Indicator, private ParameterLinkOwner
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_VoltMeter(); }
    using Ctl_Indicator::Ctl_Indicator;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    // A label showing the value text (|x| < 0.001 reads 0).
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    // Without a variable on the value plug, the patch parameter's value
    // while a panel is open (the last it showed after).
    double getValueReal(int32_t patch) const override;

private:
    void OnParameterChanged() override { NotifyValueChanged(true); }
    std::unique_ptr<ParameterLinkField<float>> parameterValue_;
};

class Ctl_Text : public CControl, private ParameterLinkOwner
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Text(); }
    Ctl_Text() { init(); }
    explicit Ctl_Text(Module_Info* description) : CControl(description) { init(); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // Without a variable on the value plug, the patch parameter's value
    // while a panel is open (the last it showed after), and typed or chosen
    // texts go to it.
    void setValueFromText(int32_t patch, const std::wstring& text) override;
    std::wstring getValueAsText(int32_t patch) const override;
    std::wstring getDisplayText() const override { return getValueAsText(-1); }
    // A changed owner text rebuilds the control.
    void setOwnerText(const std::wstring& text) override;
    std::wstring getEnumList() const override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

    const std::wstring& getOwnerText() const { return ownerText_; }
    // The first plug "Text Out" feeds, across container boundaries, takes a
    // file name: the edit gets a browse button beside it.
    bool feedsFileName() const;

private:
    void init();
    void OnParameterChanged() override;
    std::wstring ownerText_ = L"xxx";
    std::unique_ptr<ParameterLinkField<std::wstring>> parameterValue_;
};

// A button class projects may hold. Its record is empty (not even the
// module's part), so it has no type, plugs, name or DSP twin, and shows
// nothing.
class Ctl_PushButton : public CControl
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_PushButton(); }
    Ctl_PushButton() = default;
    explicit Ctl_PushButton(Module_Info* description) : CControl(description) {}
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void Serialize(Archive& /*ar*/) override {}
    void CreateVisual(CVisualOb* /*target*/, GuiPinMap& /*pins*/) override {}
};

// The console's window: draws the shown lines through the module.
class CConsoleVisual;

class Ctl_tty : public CControl
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_tty(); }
    Ctl_tty() { setDatatype(DT_ENUM); }
    explicit Ctl_tty(Module_Info* description) : CControl(description) { setDatatype(DT_ENUM); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // "prnt": one wide text, split at line feeds into pending lines.
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;
    // Pending lines are shown, oldest first; the visual repaints.
    void Refresh() override;
    // "<CLS>" clears; other texts starting with "<" are dropped; at most 7
    // lines are kept, each cut at kConsoleLineCap characters.
    void AddLine(const std::wstring& text);
    void paint(platform::DeviceContext& dc, SkinInfo* skin);
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

    const std::deque<std::wstring>& getShownLines() const { return shown_; }

private:
    std::deque<std::wstring> shown_;
    std::deque<std::wstring> pending_;
};

class CConsoleVisual : public CPaintObject
{
public:
    explicit CConsoleVisual(Ctl_tty* console);
    ~CConsoleVisual() override;
    void OnNotify(Notifier* source, int code, void* data) override;
    // Stored as well: the panel's groups lay their children out by the stored size.
    Size getPreferredSize(int32_t, int32_t) override
    {
        storedSize_ = {200, 100};
        return storedSize_;
    }
    Size getMinimumSize() override { return {200, 100}; }
    void paint(platform::DeviceContext& dc) override;

private:
    Ctl_tty* console_;
};

} // namespace qx
