#pragma once
// "Multistage Env": any number of segments drawn in the panel's envelope
// editor. The segments come as an immutable, reference-counted record from
// the envelope's segment list (EnvelopeSegmentList); UI notification 7 says
// a new record is current. Without a record the envelope stays at 0. The
// drawn envelope's text is the panel's own ("patchValue", a GUI pin kept in
// a patch parameter): the audio side never reads it.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/modules/synth/envelope_segments.h"
#include "qx_vst/modules/synth/ug_envelope.h"

namespace qx {

class ug_envelope_ms : public ug_envelope_base
{
public:
    enum Pin
    {
        PN_GATE = 0,
        PN_OVERALL_LEVEL,
        PN_OUT,
        PN_IGNORE_PROGRAM_CHANGE,
        PN_PATCH_VALUE, // the editor's text; no plug on the audio side
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kSegmentsChanged = 7;
    // Entries read from a record at most: the engine counts segments in 16 bits.
    static constexpr int32_t kMaxSegments = 32000;

    ~ug_envelope_ms() override;
    ug_base* Create() override { return new ug_envelope_ms(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnUiNotify(int32_t code, int32_t value) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void StartSegment() override;

    // Where the records come from until the editor's document object
    // exists; voice clones take their prototype's. Set before open.
    void setSegmentSource(const EnvelopeSegmentList* list) { source = list; }

    void LoadSegments();
    void ReloadSegments();

    const EnvelopeSegmentRecord* heldRecord() const { return held; }

private:
    void setSegment(void (ug_envelope_ms::*fn)(int32_t, int32_t)) { segment = static_cast<SegmentFn>(fn); }
    float SegmentLevel(int32_t i) const;

    const EnvelopeSegmentList* source = nullptr;
    EnvelopeSegmentRecord* held = nullptr;
    const EnvelopeSegment* segments = nullptr;
};

} // namespace qx
