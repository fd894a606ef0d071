#include "qx_vst/document/gui/panel_build.h"

#include <cstdlib>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/gui_converters.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

namespace {

IDocumentPanelBuilder* builder = nullptr;

// The plug of that name and direction that is not a boundary plug.
CPlug4* findNamedPlug(const CUG& module, const wchar_t* name, int32_t direction)
{
    for (CPlug4* p : module.getPlugs())
        if (!p->isIoPlug() && p->getDirection() == direction && p->getName() == name)
            return p;
    return nullptr;
}

bool isLinkedDatatype(int32_t datatype)
{
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_BOOL || datatype == DT_FLOAT ||
           datatype == DT_INT;
}

// A control leaves whatever it is attached to (a default value goes with it).
void Unbind(generic_control* control)
{
    control->DetachFromVariable();
    control->OnVariableGone();
}

// The module with that handle: from the document's registry, else by a
// walk below the container (a container without a document).
CUG* findModule(const CContainer& top, int32_t handle)
{
    if (CQuillexDocBase* doc = top.getDocument())
        if (auto* m = dynamic_cast<CUG*>(doc->getRegistry().findObject(handle)))
            return m;
    if (top.getHandle() == handle)
        return const_cast<CContainer*>(&top);
    it_doc_ob_recursive it(&top);
    for (it.First(); !it.IsDone(); it.Next())
        if (auto* m = dynamic_cast<CUG*>(it.CurrentItem()))
            if (m->getHandle() == handle)
                return m;
    return nullptr;
}

// Links a panel input pin to the output d of a module without a visual.
void LinkThroughConverter(IGuiPin* pin, CPlug4* d)
{
    auto* control = dynamic_cast<generic_control*>(pin);
    auto* value = static_cast<generic_feature*>(d->getVariable());
    if (!control || !value)
        return;
    in_gui_converter_base* converter = CreateGuiConverter(d->getDatatype());
    if (!converter)
        return;
    if (!converter->getControl()->AttachTo(value))
    {
        delete converter;
        return;
    }
    Unbind(control);
    // A pin of another type stays on its dummy; the converter, unused, goes.
    if (!control->AttachTo(converter->getFeature()))
        delete converter;
}

// Adds a panel output pin to the splitter in front of the input d of a
// module without a visual.
void LinkThroughSplitter(IGuiPin* pin, CPlug4* d)
{
    auto* feature = dynamic_cast<generic_feature*>(pin);
    auto* control = static_cast<generic_control*>(d->getControl());
    if (!feature || !control)
        return;
    in_gui_splitter_base* splitter = nullptr;
    if (control->isAttached())
    {
        // Fed by something else than the panel: left alone.
        splitter = dynamic_cast<in_gui_splitter_base*>(control->getVariable());
        if (!splitter)
            return;
    }
    else
    {
        splitter = CreateGuiSplitter(d->getDatatype());
        if (!splitter)
            return;
        if (!control->AttachTo(splitter->getFeature()))
        {
            delete splitter;
            return;
        }
    }
    splitter->AddSource(feature);
}

} // namespace

void setDocumentPanelBuilder(IDocumentPanelBuilder* b) { builder = b; }
IDocumentPanelBuilder* getDocumentPanelBuilder() { return builder; }

// --- CUG ---

void CUG::AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins)
{
    if (builder && parent)
        builder->AddModuleVisuals(*this, parent, pins);
}

void CUG::AttachGuiPins(GuiPatchAutomator* automator, HasGuiPins* visual, GuiPinMap& pins)
{
    if (!visual)
        return;
    pins[getHandle()] = visual;
    std::vector<CPlug4*> plugs;
    for (CPlug4* p : plugs_)
        if (p->isGuiPlug() && !p->isSpareAutoDuplicate() && !p->isIoPlug())
            plugs.push_back(p);

    for (CPlug4* p : plugs)
    {
        const int32_t id = p->getId();
        if (visual->findPin(id))
            continue;
        ClassFactory* factory = getClassFactory(p->getDatatype());
        if (!factory)
            continue;
        IGuiPin* pin = factory->create(p->getDirection(), p->isPolyphonic());
        visual->AddPin(id, pin, true);
        if (auto* gp = dynamic_cast<GuiPin*>(pin))
            gp->AddDelegate(new GuiPinUpdateDelegate_C(visual, id));
    }

    CPatchManager* pm = getPatchManager();
    for (CPlug4* p : plugs)
    {
        IGuiPin* pin = visual->findPin(p->getId());
        if (!pin)
            continue;
        const int32_t field = p->getDescription()->getParameterField(p);
        if (p->isParameterPlug())
        {
            if (PatchParameter_base* parameter = pm ? pm->getParameter(this, p->getParameterId()) : nullptr)
                if (automator)
                    automator->ConnectPin(parameter->getHandle(), field < 0 ? PF_VALUE : field, pin,
                                          p->isPolyphonic());
        }
        else if (p->isHostControlPlug())
        {
            int32_t type = p->getHostControlId();
            if (type == -1)
                type = HostControlFromName(p->getName());
            auto* owner = dynamic_cast<CUG*>(getParent());
            // A plug asking for the list binds the parameter's enum list.
            const int32_t hostField = p->getDescription()->getMetaData(p) == L"{FT_ENUM_LIST}"
                                          ? PF_ENUM_LIST
                                          : (field < 0 ? PF_VALUE : field);
            // The five host-bound views are made on first demand: a fresh
            // project holds none, and its selector would stay unbound.
            const bool view = type >= HC_PATCH_COMMANDS && type <= HC_PROGRAM_NAME;
            if (PatchParameter_base* parameter = pm ? pm->getHostControlParameter(type, view, owner) : nullptr)
                if (automator)
                    automator->ConnectPin(parameter->getHandle(), hostField, pin, p->isPolyphonic());
        }
        else if (pin->getDirection() == 0 && !p->hasDspPeer())
            pin->setDefault(p->getValueText());
    }
}

// --- CContainer ---

void CContainer::AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins)
{
    if (builder && parent)
        builder->AddContainerVisuals(*this, parent, pins);
}

void CContainer::CreateVisual(CVisualOb* target, GuiPinMap& pins)
{
    if (builder && target)
        builder->CreateContainerVisual(*this, target, pins);
}

bool CContainer::showsControlsOnParent()
{
    CPlug4* in = findNamedPlug(*this, L"Controls on Parent", 0);
    CPlug4* out = findNamedPlug(*this, L"Controls on Parent", 1);
    return (in && (in->getValueText() == L"1" || in->getWireCount() > 0)) || (out && out->getWireCount() > 0);
}

bool CContainer::showsControlsOnModule()
{
    CPlug4* p = findNamedPlug(*this, L"Controls on Module", 0);
    return p && (p->getValueText() == L"1" || p->getWireCount() > 0);
}

void CContainer::LinkGuiConnections(const GuiPinMap& local, const GuiPinMap& panel)
{
    for (const auto& [handle, visual] : local)
    {
        CUG* module = visual ? findModule(*this, handle) : nullptr;
        if (!module)
            continue;
        const std::vector<CPlug4*> plugs = module->getPlugs();
        for (CPlug4* p : plugs)
        {
            if (!p->isGuiPlug() || p->isIoPlug() || !isLinkedDatatype(p->getDatatype()))
                continue;
            IGuiPin* pin = visual->findPin(p->getId());
            if (!pin)
                continue;
            // The destinations first: linking must not change the wires walked.
            std::vector<CPlug4*> destinations;
            it_plug_destinations it(p);
            for (it.First(); !it.IsDone(); it.Next())
                if (CPlug4* d = it.CurrentItem())
                    destinations.push_back(d);
            for (CPlug4* d : destinations)
            {
                CUG* other = d->getOwner();
                if (!other)
                    continue;
                auto shown = panel.find(other->getHandle());
                if (p->getDirection() == 0)
                {
                    if (shown == panel.end() || !shown->second)
                        LinkThroughConverter(pin, d);
                    else if (auto* control = dynamic_cast<generic_control*>(pin))
                        if (auto* target = dynamic_cast<generic_feature*>(shown->second->findPin(d->getId())))
                        {
                            Unbind(control);
                            control->AttachTo(target);
                        }
                }
                else if (shown == panel.end() || !shown->second)
                    LinkThroughSplitter(pin, d);
                // An output to a shown module is linked from that module's input.
            }
        }
    }
}

} // namespace qx
