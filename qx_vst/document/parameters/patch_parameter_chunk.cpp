// A patch parameter's values in the host chunk: the forms each datatype is
// written and read in, and the values of one program or of all of them.
#include <algorithm>

#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/parameters/patch_parameter_bytes.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx {

using namespace parameter_bytes;

// --- chunk values -----------------------------------------------------------

bool isChunkDatatype(int32_t datatype)
{
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_BOOL || datatype == DT_FLOAT ||
           datatype == DT_INT || datatype == DT_BLOB;
}

// Each case must write exactly the form ReadChunkValue takes back, because no datatype or length
// is written except a blob's own size. A value shorter than four bytes is written as 0 for the
// numeric types, so the record keeps its width.
void WriteChunkValue(Archive& ar, int32_t datatype, const std::vector<uint8_t>& bytes)
{
    switch (datatype)
    {
    case DT_ENUM:
    case DT_INT: ar << IntFrom(bytes.data(), (int32_t)bytes.size()); break;
    case DT_FLOAT: ar << ParameterValueTraits<float>::from(bytes.data(), (int32_t)bytes.size()); break;
    // Reduces the byte to 0 or 1 and writes an empty vector as 0, so one byte goes out in either
    // case.
    case DT_BOOL: ar << (uint8_t)(!bytes.empty() && bytes[0] ? 1 : 0); break;
    case DT_TEXT: ar.WriteString(TextFromBytes(bytes.data(), (int32_t)bytes.size())); break;
    case DT_BLOB:
        ar << (int32_t)bytes.size();
        if (!bytes.empty())
            ar.Write(bytes.data(), bytes.size());
        break;
    default: break;
    }
}

// Replaces the contents of out with the value in the byte form the stores use. An unknown datatype
// returns false with out empty and nothing taken from the archive.
bool ReadChunkValue(Archive& ar, int32_t datatype, std::vector<uint8_t>& out)
{
    out.clear();
    switch (datatype)
    {
    case DT_ENUM:
    case DT_INT:
    case DT_FLOAT:
        out.resize(4);
        ar.Read(out.data(), 4);
        return true;
    case DT_BOOL:
    {
        uint8_t b = 0;
        ar >> b;
        out.push_back(b ? 1 : 0);
        return true;
    }
    case DT_TEXT: out = TextBytes(ar.ReadString()); return true;
    case DT_BLOB:
    {
        const uint32_t n = ar.ReadInt32Count(1, "chunk: negative blob size");
        out.resize((size_t)n);
        if (n > 0)
            ar.Read(out.data(), (size_t)n);
        return true;
    }
    default: return false;
    }
}

// The fewest bytes one value can take in the chunk. For a blob that is its size field alone, as an
// empty blob has no data after it.
int32_t ChunkValueMinimumBytes(int32_t datatype)
{
    switch (datatype)
    {
    case DT_BOOL: return 1;
    case DT_TEXT: return 4; // FF FE FF and a length byte
    default: return 4;
    }
}

// --- host chunk values ---

void PatchParameter_base::chunkRange(int32_t program, int32_t& first, int32_t& last) const
{
    // A parameter that ignores program changes has a single value in slot 0, so the requested
    // program does not matter here, not even -1.
    if (ignoresProgramChange())
        first = last = 0;
    else if (program == -1)
    {
        first = 0;
        last = kParameterProgramCount - 1;
    }
    else
        first = last = program;
}

void PatchParameter_base::SerializeValues(Archive& ar, int32_t program, bool withAutomation) const
{
    int32_t first = 0, last = 0;
    chunkRange(program, first, last);
    // The range is inclusive: program 5 alone gives 5 - 5 + 1 = 1 value.
    ar << (int32_t)(last - first + 1);
    std::vector<uint8_t> bytes;
    for (int32_t p = first; p <= last; ++p)
    {
        // The count is already written, so a program without a stored value must still produce
        // one; the default fills its place.
        if (!readStore(0, p, bytes))
            bytes = getDefaultBytes();
        WriteChunkValue(ar, getDatatype(), bytes);
    }
    if (withAutomation)
    {
        ar << automation;
        ar.WriteString(automationSysex);
    }
}

void PatchParameter_base::ApplyChunkValues(const std::vector<std::vector<uint8_t>>& values, int32_t program,
                                           bool withAutomation, int32_t automationId,
                                           const std::wstring& sysex, bool notify)
{
    int32_t first = 0, last = 0;
    chunkRange(program, first, last);
    // Bounds which programs are sent on, apart from which are stored: values in slots at or above
    // this limit still go into the store.
    const int32_t sendLimit = ignoresProgramChange() ? 1 : kParameterProgramCount;
    PatchStorageBase* s = getStore(0);
    const int32_t count = getProgramCount();
    auto sendValue = [&](int32_t p) {
        if (!notify || p >= sendLimit || !s)
            return;
        // The flag is raised only around the send and lowered again at once, so that other changes
        // are not affected by it.
        suppressHostReport = 1;
        SendPpc(1, p, 0, s->getData(p), s->getSize(p));
        suppressHostReport = 0;
    };
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Added in 64 bits, so a long list of values cannot wrap the program number before it is
        // compared with count.
        const int64_t p = (int64_t)first + (int64_t)i;
        if (!s || p >= count)
            continue;
        s->SetValue(values[i].data(), (int32_t)values[i].size(), (int32_t)p);
        sendValue((int32_t)p);
    }
    if (program == -1 && !ignoresProgramChange() && s && (int64_t)values.size() < count)
    {
        // A short bank: the programs it does not cover take program 0's
        // value; the ones it covers keep what was just read.
        std::vector<uint8_t> zero;
        // Read after the loop above, so this is the value just applied to program 0, if there was
        // one. With 3 values and a count of 128, programs 3 to 127 receive it. With no values the
        // fill starts at 1, because program 0 is the source.
        readStore(0, 0, zero);
        for (int32_t p = std::max<int32_t>(1, (int32_t)values.size()); p < count; ++p)
        {
            s->SetValue(zero.data(), (int32_t)zero.size(), p);
            sendValue(p);
        }
    }
    if (withAutomation)
    {
        automation = automationId;
        automationSysex = sysex;
        if (notify)
        {
            SendAutomation();
            SendAutomationSysex();
        }
    }
    const int32_t current = getCurrentProgram();
    // Applying program 5 while program 2 is current stores the value but notifies nothing, as the
    // value on show has not changed.
    if (notify && (ignoresProgramChange() || (current >= first && current <= last)))
    {
        NotifyValueChanged(PF_VALUE, 0);
        NotifyValueChanged(PF_NORMALIZED, 0);
        NotifyValueChanged(PF_AUTOMATION, 0);
        NotifyValueChanged(PF_AUTOMATION_SYSEX, 0);
    }
}

} // namespace qx
