// The archive record of a patch parameter (the base's fields, then the
// typed parameter's metadata in patch_parameter_typed.cpp) and the registry
// that makes an empty parameter of a datatype for the archive to fill.
#include <map>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_exception.h"

namespace qx {

namespace {
// The map is a function-local static because the registrations below run during static
// initialisation. It is built on the first call, whichever source file makes that call.
std::map<int32_t, PatchParameterRegistry::Factory>& Registry()
{
    static std::map<int32_t, PatchParameterRegistry::Factory> map;
    return map;
}
} // namespace

// --- archive record ---

void PatchParameter_base::Serialize(Archive& ar, int32_t version)
{
    if (ar.IsStoring())
    {
        // Storing writes one layout only and takes no notice of version. The order must match the
        // reading half below field by field, since the record holds no tags to resynchronise on.
        ar << (int32_t)getHandle();
        ar.WriteObject(plug_);
        ar.WriteString(name_);
        ar << (bool)ignoreProgramChange << automation;
        ar.WriteString(automationSysex);
        ar << (bool)privateFlag << (bool)legacyChunkFlag << hostControl << hostAutomationIndex
           << (bool)storedInPatches;
        ar.WriteString(hostControlName);
        ar << legacyHandle;
        ar.WriteObject(owner_);
        ar << parameterId << (bool)isPolyphonic << (bool)isPolyphonicGate;
        ar << getStoreCount() << getProgramCount();
        // Without storedInPatches the record ends at the two counts, and the reader fills its
        // stores with the default instead.
        if (storedInPatches)
            for (int32_t v = 0; v < getStoreCount(); ++v)
                for (int32_t p = 0; p < getProgramCount(); ++p)
                {
                    const PatchStorageBase* s = getStore(v);
                    const int32_t n = s->getSize(p);
                    ar << n;
                    if (n > 0)
                        ar.Write(s->getData(p), (size_t)n);
                }
        return;
    }

    // The flags are bytes in memory but bools in the archive, so they pass through a local and end
    // up as exactly 0 or 1.
    auto readFlag = [&ar](uint8_t& field) {
        bool b = false;
        ar >> b;
        field = b ? 1 : 0;
    };
    int32_t handle = -1;
    ar >> handle;
    setHandle(handle);
    if (version < 111000)
        legacyHandle = handle;
    // A field that the file's version lacks keeps the value it had before the call. A version
    // 95400 record, for instance, gives handle, plug and name, then leaves at the 111000 test with
    // automation untouched.
    if (version >= 95311)
        plug_ = ar.ReadObject();
    if (version >= 95391)
        name_ = ar.ReadString();
    if (version >= 95401)
    {
        readFlag(ignoreProgramChange);
        ar >> automation;
        if (version >= 111000)
            automationSysex = ar.ReadString();
    }
    if (version >= 95601)
        readFlag(privateFlag);
    // Older records end here, so this path creates no stores and reads neither owner nor values.
    if (version < 111000)
    {
        parameterId = -1;
        return;
    }
    if (version >= 111360)
        readFlag(legacyChunkFlag);
    // Only this one version carries the extra bool. It has to be consumed, or every later field
    // would be read from the wrong position.
    if (version == 120242)
    {
        bool discarded = false;
        ar >> discarded;
    }
    if (version >= 120243)
        ar >> hostControl;
    if (version >= 120244)
        ar >> hostAutomationIndex;
    if (version >= 120290)
        readFlag(storedInPatches);
    hostControlName = ar.ReadString();
    ar >> legacyHandle;
    owner_ = dynamic_cast<CUG*>(ar.ReadObject());
    ar >> parameterId;
    readFlag(isPolyphonic);
    readFlag(isPolyphonicGate);
    int32_t voices = 0, programs = 0;
    ar >> voices >> programs;
    // Counts the stores cannot take are damaged data, not a reason to
    // allocate what they say.
    if (voices < 0 || voices > kParameterVoiceCount || programs < 1 || programs > kParameterProgramCount)
        throw ArchiveException(ArchiveException::Cause::BadData,
                               "patch parameter: voice or program count out of range");
    // Polyphony and ignoreProgramChange shape the stores, so both must be read before this call.
    CreateStores(!storedInPatches, programs);
    if (storedInPatches)
    {
        std::vector<uint8_t> bytes;
        // The loops follow the record's counts, not the stores made. A value whose voice has no
        // store is still read, which keeps the archive in step, and is then dropped.
        for (int32_t v = 0; v < voices; ++v)
            for (int32_t p = 0; p < programs; ++p)
            {
                const uint32_t n = ar.ReadInt32Count(1, "patch parameter: negative value size");
                bytes.resize((size_t)n);
                if (n > 0)
                    ar.Read(bytes.data(), (size_t)n);
                if (PatchStorageBase* s = getStore(v))
                    s->SetValue(bytes.data(), (int32_t)n, p);
            }
    }
    if (!isPolyphonic && !ignoreProgramChange && programs < kParameterProgramCount)
    {
        // Programs P..127 take program 0's value; the ones read keep theirs.
        PatchStorageBase* s = getStore(0);
        // With programs = 4, kept saves programs 1 to 3 before the resize and they are written
        // back after it, leaving 4 to 127 with program 0's value. Slot 0 stays empty because
        // program 0 is never rewritten.
        std::vector<std::vector<uint8_t>> kept((size_t)programs);
        for (int32_t p = 1; p < programs; ++p)
            readStore(0, p, kept[(size_t)p]);
        s->setPatchCount(kParameterProgramCount);
        for (int32_t p = 1; p < programs; ++p)
            s->SetValue(kept[(size_t)p].data(), (int32_t)kept[(size_t)p].size(), p);
    }
}

// --- registry -------------------------------------------------------------------

bool PatchParameterRegistry::Register(int32_t id, Factory factory)
{
    // The first factory for an id stays; a duplicate changes nothing and returns false.
    return Registry().emplace(id, factory).second;
}

std::unique_ptr<PatchParameter_base> PatchParameterRegistry::Create(int32_t id)
{
    auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : std::unique_ptr<PatchParameter_base>(it->second());
}

namespace {
template <typename P> PatchParameter_base* Make() { return new P(); }
// Initialising this constant performs the registrations. The chain stops at the first false, so an
// id already taken would leave the types after it unregistered.
[[maybe_unused]] const bool kRegistered =
    PatchParameterRegistry::Register(DT_INT, &Make<PatchParameter_int>) &&
    PatchParameterRegistry::Register(DT_ENUM, &Make<PatchParameter_enum>) &&
    PatchParameterRegistry::Register(DT_FLOAT, &Make<PatchParameter_float>) &&
    PatchParameterRegistry::Register(DT_BOOL, &Make<PatchParameter_bool>) &&
    PatchParameterRegistry::Register(DT_TEXT, &Make<PatchParameter_text>) &&
    PatchParameterRegistry::Register(DT_BLOB, &Make<PatchParameter_blob>);
} // namespace

} // namespace qx
