/*
 * Forwards each question from the host to the root container or the document at the moment it is
 * asked. Nothing is stored here beyond the two references, so an answer follows the project as it
 * stands at that call.
 */
#include "qx_vst/shell/document_graph.h"

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

ug_container* DocumentGraphSource::BuildRoot(QxAudioMaster& master)
{
    return GenerateDspGraph(root_, master);
}

// DeleteAudioMaster calls this before it deletes the master, so no document module is still linked
// to the old graph when the next one is built.
void DocumentGraphSource::ForgetGraph() { root_.clearDspObject(); }

int32_t DocumentGraphSource::audioInputs() const { return root_.countPlugs(DR_IN); }
int32_t DocumentGraphSource::audioOutputs() const { return root_.countPlugs(DR_OUT); }
bool DocumentGraphSource::takesMidi() const { return root_.findMidiInPlug() != nullptr; }
bool DocumentGraphSource::hasMidiOutput() const { return root_.findMidiOutPlug() != nullptr; }
std::wstring DocumentGraphSource::effectName() const { return root_.getName(); }
std::wstring DocumentGraphSource::vendorText() const { return doc_.vendorText; }
std::wstring DocumentGraphSource::productText() const { return doc_.productText; }
int32_t DocumentGraphSource::vstFlags() const { return doc_.vstFlags; }
bool DocumentGraphSource::canMono() const { return doc_.canMono; }

std::wstring DocumentGraphSource::plugName(int32_t direction, int32_t index) const
{
    // DT_FSAMPLE limits the search to audio plugs. A null result becomes an empty name, so callers
    // need no check.
    CPlug4* p = root_.findNthPlug(direction, DT_FSAMPLE, index);
    return p ? p->getName() : std::wstring();
}

std::wstring DocumentGraphSource::inputName(int32_t index) const { return plugName(DR_IN, index); }
std::wstring DocumentGraphSource::outputName(int32_t index) const { return plugName(DR_OUT, index); }

} // namespace qx
