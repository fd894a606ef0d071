#pragma once
// A visual that is the top of its own tree, answering a given document: for
// GUI objects that reach the document through the panel.
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/visual_ob.h"

namespace qx::test {

template <typename Visual> class OnTopView : public Visual, public ITopView
{
public:
    explicit OnTopView(CQuillexDocBase& doc) : doc_(doc) {}
    ITopView* getTopView() override { return this; }
    GuiPinMap& getGuiPinMap() override { return pins_; }
    CQuillexDocBase* getDocument() override { return &doc_; }

private:
    CQuillexDocBase& doc_;
    GuiPinMap pins_;
};

} // namespace qx::test
