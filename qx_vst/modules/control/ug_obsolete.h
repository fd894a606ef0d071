#pragma once
// Module types of an earlier generation, kept so that projects holding them
// load with every plug and wire: each instance warns once when its graph
// opens and then does nothing; its outputs keep the zeros of their
// allocation. Audio thread after open.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_obsolete : public ug_base
{
public:
    void open() override;
    // The box names the module by its type: these types have no name text.
    std::wstring className() const override { return typeId(); }
    virtual const wchar_t* typeId() const = 0;

protected:
    // Scratch for the non-audio inputs; nothing reads them.
    int16_t enumScratch = 0;
    bool boolScratch = false;
    MidiOutput midiOutScratch;

private:
    bool warned = false;
};

class ug_obs_USwitch_v1 : public ug_obsolete
{
public:
    ug_base* Create() override { return new ug_obs_USwitch_v1(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    const wchar_t* typeId() const override { return L"Switch_obs"; }
};

class ug_obs_USwitch2_v1 : public ug_obsolete
{
public:
    ug_base* Create() override { return new ug_obs_USwitch2_v1(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    const wchar_t* typeId() const override { return L"Switch2_obs"; }
};

class ug_obs_UPushButton : public ug_obsolete
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kControllerId,
        kIgnoreProgramChange,
        kNrpn,
        kSignalOut,
        kInverseOut,
        kLoValue,
        kHiValue,
        kToggle,
    };
    ug_base* Create() override { return new ug_obs_UPushButton(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    const wchar_t* typeId() const override { return L"Button"; }
};

} // namespace qx
