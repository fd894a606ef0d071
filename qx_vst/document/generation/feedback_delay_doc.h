#pragma once
// Document objects of "Feedback Delay" and "Feedback Delay - MIDI". Each
// module is two unit generators in the DSP graph: the input half made
// through the module's description like any module, and its output half
// (the companion), made here and paired with it, so that the wires the
// document draws from the module's outputs leave from the companion.
// Both read exactly the module record. GUI thread (inside the DSP build).
#include "qx_vst/document/objects/cug.h"

namespace qx {

class ug_container;

class CFeedbackDelayBase : public CUG
{
public:
    using CUG::CUG;

    // Input half, with its companion made and paired; null when the module
    // is kept out of the DSP or its input half cannot be made (no companion
    // then either). The pair belongs to the caller until it is added.
    ug_base* CreateDspObject() override;
    // Makes the pair and adds both halves to target; the patch manager of
    // owner serves both. Returns the input half, or null as above.
    ug_base* AddToDspContainer(ug_container* target, ug_container* owner) override;
    ug_base* getCompanion() const { return companion_; }
    void clearDspObject() override;

protected:
    // The description the companion names itself by.
    virtual Module_Info* companionDescription() const { return getDescription(); }

private:
    ug_base* companion_ = nullptr; // not owned
};

class CFeedbackDelay : public CFeedbackDelayBase
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CFeedbackDelay(); }
    using CFeedbackDelayBase::CFeedbackDelayBase;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

protected:
    // The registry's "Feedback Delay" description.
    Module_Info* companionDescription() const override;
};

class CFeedbackDelayMidi : public CFeedbackDelayBase
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CFeedbackDelayMidi(); }
    using CFeedbackDelayBase::CFeedbackDelayBase;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};

} // namespace qx
