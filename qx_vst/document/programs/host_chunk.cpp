/*
 * Writes the plug-in's programs as one binary block and reads such blocks back, in the written
 * layout and in several earlier ones. Reading has two phases: Parse fills a StagedChunk without
 * changing any program or parameter, and Apply stores names and values only when Parse reports
 * success. Archive errors and failed allocations during parsing become the Damaged status, so
 * callers judge by the result. Reader and writer must agree on the preset flag, since the block
 * does not say which program a preset belongs to.
 */
#include "qx_vst/document/programs/host_chunk.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {

// What sets the layouts apart, as Parse reads them: 852154, 852170 and 852218 hold values as text
// only, matched by position, by legacy number and by name. 852171 adds binary value blocks, 852172
// puts a datatype before each block, 852173 drops the text part and keys blocks by handle, and
// 852174 adds automation and sysex.
constexpr int32_t kV852154 = 852154, kV852170 = 852170, kV852171 = 852171, kV852172 = 852172,
                  kV852173 = 852173, kV852174 = 852174, kV852218 = 852218;
const wchar_t* const kOldVersionMessage = L"Parameters could not be loaded (old file version)";

bool isAcceptedVersion(int32_t v)
{
    return v == kV852154 || v == kV852170 || v == kV852171 || v == kV852172 || v == kV852173 ||
           v == kV852174 || v == kV852218;
}

[[noreturn]] void Damaged(const char* what)
{
    throw ArchiveException(ArchiveException::Cause::BadData, std::string("host chunk: ") + what);
}

// minBytesEach is the least room one element takes in the block, so that a count can be held
// against the bytes that are left.
int32_t ReadCount(Archive& ar, uint32_t minBytesEach)
{
    return (int32_t)ar.ReadInt32Count(minBytesEach, "host chunk: negative count");
}

// Built by shifts so that the order is little-endian on every machine: 258 becomes 02 01 00 00.
std::vector<uint8_t> IntBytes(int32_t v)
{
    std::vector<uint8_t> out(4);
    for (int i = 0; i < 4; ++i)
        out[(size_t)i] = (uint8_t)((uint32_t)v >> (8 * i));
    return out;
}

// One parameter's part of the block, parsed but not applied.
struct StagedEntry
{
    // Not owned: the parameter belongs to the patch manager and has to live until Apply has run.
    PatchParameter_base* target = nullptr;
    // A value block read by the parameter itself.
    bool isBlock = false;
    // -1 stands for all programs, as in a bank; a preset puts its one program here.
    int32_t program = -1;
    std::vector<std::vector<uint8_t>> values;
    bool withAutomation = false;
    int32_t automation = -1;
    std::wstring sysex;
    // Single values of old forms, written as field 0 of voice 0.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> writes;
};

// Everything Parse collects. A failed read is undone simply by dropping it.
struct StagedChunk
{
    std::vector<std::pair<int32_t, std::wstring>> names;
    std::vector<StagedEntry> entries;
};

// A value block of a datatype; automation fields for the newest version.
void ParseValueBlock(Archive& ar, int32_t datatype, int32_t version, StagedEntry& entry)
{
    // Bounding the count by the datatype's smallest encoding comes before the reserve, which would
    // otherwise take memory for any number the block claims.
    const int32_t count = ReadCount(ar, (uint32_t)ChunkValueMinimumBytes(datatype));
    entry.values.reserve((size_t)count);
    std::vector<uint8_t> value;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!ReadChunkValue(ar, datatype, value))
            Damaged("value of an unknown datatype");
        entry.values.push_back(std::move(value));
    }
    if (version == kV852174)
    {
        entry.withAutomation = true;
        ar >> entry.automation;
        entry.sysex = ar.ReadString();
    }
}

// Old value texts converted by the datatype of the parameter's field 0.
bool ConvertLegacyText(PatchParameter_base& p, const std::wstring& text, std::vector<uint8_t>& out)
{
    // Stays -1 if the parameter names no datatype, which ends in the default branch: the text is
    // then dropped, though Parse has already read past it.
    int32_t dt = -1;
    p.getFieldDatatype(PF_VALUE, dt);
    switch (dt)
    {
    case 0:
    case 8: out = IntBytes(StringToInt(text)); return true;
    case 3:
    case 6:
    {
        const float f = (float)StringToDouble(text);
        out.resize(4);
        std::memcpy(out.data(), &f, 4);
        return true;
    }
    case 1:
    {
        // Low byte first and no terminator, so "A" becomes 41 00.
        const std::u16string units = ToUtf16(text);
        out.resize(units.size() * 2);
        for (size_t i = 0; i < units.size(); ++i)
        {
            out[2 * i] = (uint8_t)(units[i] & 0xFF);
            out[2 * i + 1] = (uint8_t)(units[i] >> 8);
        }
        return true;
    }
    default: return false;
    }
}

std::vector<PatchParameter_base*> LegacyCandidates(const std::vector<PatchParameter_base*>& all)
{
    // Ordered by name in UTF-16 code units; among equal names the later in
    // manager order comes first.
    std::vector<PatchParameter_base*> list;
    // Walking backwards and then sorting stably is what puts the later of two equal names first:
    // a1, b, a2, where a1 and a2 share the name "a", is collected as a2, b, a1 and sorted to a2,
    // a1, b. An unstable sort would not keep that order.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->legacyChunkFlag)
            list.push_back(*it);
    std::stable_sort(list.begin(), list.end(), [](PatchParameter_base* a, PatchParameter_base* b) {
        // Plain wstring comparison would differ where wchar_t has 32 bits: characters beyond
        // U+FFFF sort before U+E000 as UTF-16 units but after it as whole characters. Since 852154
        // matches by position, another order would give values to the wrong parameters.
        return ToUtf16(a->getName()) < ToUtf16(b->getName());
    });
    return list;
}

// Consumes the block strictly in order, so even parts nobody wants have to be read. An unknown
// version or missing parameters are returned as a status, damage is thrown; either way staged may
// be half filled and must not be applied.
HostChunkResult::Status Parse(Archive& ar, IHostChunkPrograms& programs, bool preset, StagedChunk& staged)
{
    int32_t version = 0;
    ar >> version;
    if (!isAcceptedVersion(version))
        return HostChunkResult::Status::UnknownVersion;
    const bool handles = version == kV852173 || version == kV852174;
    int32_t k = 0, s = 0;
    // No minimum size yet, because what a key takes depends on the version; the RequireBytes calls
    // below make that check before the keys are stored.
    if (!handles)
        k = ReadCount(ar, 0);
    // The upper limit matters: 852218 is the larger number but has no binary blocks.
    if (version >= kV852171 && version <= kV852174)
        s = ReadCount(ar, 0);
    std::vector<int32_t> keys;
    std::vector<std::wstring> legacyNames;
    if (version == kV852218)
    {
        // Each name takes at least one byte, so k names need at least k bytes.
        ar.RequireBytes((uint64_t)k);
        for (int32_t i = 0; i < k; ++i)
            legacyNames.push_back(ar.ReadString());
    }
    else
    {
        // Added up in 64 bits, since two large counts times 4 would overflow 32. Legacy keys come
        // first and block keys after them, which is why block e finds its key at k + e.
        ar.RequireBytes(((uint64_t)k + (uint64_t)s) * 4);
        keys.resize((size_t)k + (size_t)s);
        for (int32_t& key : keys)
            ar >> key;
    }

    int32_t n = 0;
    ar >> n;
    int32_t first = 0, last = 0;
    // A preset goes into the program that is current now, whichever one it was saved from, and the
    // stored count is not used. For a bank, 128 programs give 0 to 127, and a count of 0 gives a
    // last of -1, so the loops over programs do not run.
    if (preset)
        first = last = programs.getChunkCurrentProgram();
    else
    {
        if (n < 0)
            Damaged("negative program count");
        first = 0;
        last = n - 1;
    }
    ar.RequireBytes((uint64_t)((int64_t)last - first + 1));
    for (int64_t i = first; i <= last; ++i)
    {
        std::wstring name = ar.ReadString();
        // Names past the programs a parameter can keep are read to get beyond them, then dropped.
        if (i < kParameterProgramCount)
            staged.names.emplace_back((int32_t)i, std::move(name));
    }

    const std::vector<PatchParameter_base*> all = programs.getChunkParameters();
    const int32_t programsEach = last - first + 1;

    if (!handles)
    {
        const std::vector<PatchParameter_base*> candidates = LegacyCandidates(all);
        // Points one past the last match and wraps round. For 852154 every candidate matches, so
        // the cursor alone does the pairing: with three candidates the fourth entry goes to the
        // first one again.
        size_t cursor = 0;
        for (int32_t j = 0; j < k; ++j)
        {
            PatchParameter_base* match = nullptr;
            if (!candidates.empty())
            {
                auto matches = [&](PatchParameter_base* c) {
                    if (version == kV852154)
                        return true;
                    if (version == kV852218)
                        return c->getName() == legacyNames[(size_t)j];
                    return c->legacyHandle == keys[(size_t)j];
                };
                // Trying the cursor before searching from the start lets equal keys reach
                // different parameters. With candidates A, A, B, two entries named A go to the
                // first and the second; a search alone would give both to the first. An entry
                // without a match leaves the cursor where it is.
                if (matches(candidates[cursor]))
                    match = candidates[cursor];
                else
                    for (PatchParameter_base* c : candidates)
                        if (matches(c))
                        {
                            match = c;
                            break;
                        }
                if (match)
                    cursor = (cursor + 1) % candidates.size();
            }
            StagedEntry entry;
            entry.target = match;
            ar.RequireBytes((uint64_t)programsEach);
            for (int64_t i = first; i <= last; ++i)
            {
                const std::wstring text = ar.ReadString();
                std::vector<uint8_t> bytes;
                // The text has been read by now even when there is no match, which keeps the
                // archive in step. Only programs that the parameter really has receive a write.
                if (match && i < kParameterProgramCount && i < match->getProgramCount() &&
                    ConvertLegacyText(*match, text, bytes))
                    entry.writes.emplace_back((int32_t)i, std::move(bytes));
            }
            if (match && !entry.writes.empty())
                staged.entries.push_back(std::move(entry));
        }
    }

    for (int32_t e = 0; e < s; ++e)
    {
        const int32_t key = keys[(size_t)k + (size_t)e];
        PatchParameter_base* p = nullptr;
        if (handles)
            p = programs.findChunkParameter(key);
        else
            for (PatchParameter_base* c : all)
                if (c->legacyHandle == key)
                {
                    p = c;
                    break;
                }
        // A parameter without stores cannot take values, so it is treated like one that was not
        // found.
        if (p && !p->hasStores())
            p = nullptr;
        // -1 means that the block states no datatype, as in 852171, and the parameter's own is
        // assumed.
        int32_t datatype = -1;
        if (version >= kV852172)
            ar >> datatype;
        const bool oldEnum = version == kV852171 || version == kV852172;

        // Three ways on from here. A parameter with a matching or unstated datatype is staged. If
        // there is neither parameter nor datatype, the block's length cannot be known and the
        // whole read ends as MissingParameters. In any other case the values are read by the
        // stated datatype and dropped.
        if (p && (datatype == p->getDatatype() || datatype == -1))
        {
            StagedEntry entry;
            entry.target = p;
            if (oldEnum && p->getDatatype() == DT_ENUM)
            {
                // These versions store enum values as 16 bits each, unlike the blocks
                // ParseValueBlock reads.
                const int32_t count = ReadCount(ar, 2);
                std::vector<uint8_t> listBytes;
                p->getValueRaw(PF_ENUM_LIST, 0, -1, listBytes);
                std::u16string units(listBytes.size() / 2, u'\0');
                for (size_t i = 0; i < units.size(); ++i)
                    units[i] = (char16_t)(listBytes[2 * i] | (listBytes[2 * i + 1] << 8));
                const std::wstring list = FromUtf16(units);
                EnumListIterator it(list);
                it.First();
                const bool hasEntry = !it.isDone();
                // Taken before FindValue searches with the same iterator.
                const int32_t firstValue = hasEntry ? it.value() : 0;
                const bool zeroListed = it.FindValue(0);
                for (int32_t i = 0; i < count; ++i)
                {
                    int16_t v = 0;
                    ar >> v;
                    int32_t value = v;
                    // A stored 0 that the list does not contain becomes the first entry's value:
                    // with "Low=1,High=2" a 0 turns into 1, while a list containing 0 keeps it.
                    // With an empty list the 0 stays.
                    if (value == 0 && !zeroListed && hasEntry)
                        value = firstValue;
                    // Added in 64 bits, as the count comes from the block. Values for programs the
                    // parameter does not have are read and dropped.
                    const int64_t program = (int64_t)first + i;
                    if (program < p->getProgramCount())
                        entry.writes.emplace_back((int32_t)program, IntBytes(value));
                }
            }
            else
            {
                entry.isBlock = true;
                entry.program = preset ? first : -1;
                ParseValueBlock(ar, p->getDatatype(), version, entry);
            }
            staged.entries.push_back(std::move(entry));
        }
        else if (!p && datatype == -1)
            return HostChunkResult::Status::MissingParameters;
        else if (version == kV852172 && datatype == DT_ENUM)
        {
            // Skipped here rather than by ParseValueBlock because enum values of this version take
            // two bytes each.
            const int32_t count = ReadCount(ar, 2);
            std::vector<uint8_t> skip((size_t)count * 2);
            if (count > 0)
                ar.Read(skip.data(), skip.size());
        }
        else
        {
            // Read and dropped; a datatype nobody knows cannot be skipped.
            if (!isChunkDatatype(datatype))
                Damaged("unknown datatype");
            // Parsing into a throwaway entry also moves past the automation and sysex fields that
            // 852174 puts behind the values.
            StagedEntry dropped;
            ParseValueBlock(ar, datatype, version, dropped);
        }
    }
    return HostChunkResult::Status::Applied;
}

void Apply(const StagedChunk& staged, IHostChunkPrograms& programs)
{
    for (const auto& [program, name] : staged.names)
        programs.setChunkProgramName(program, name);
    for (const StagedEntry& e : staged.entries)
    {
        // A block comes from outside: no value is stored beyond its
        // parameter's range.
        if (e.isBlock)
        {
            // LimitToRange changes the bytes in place and the staged chunk is const, hence the
            // copy. The loop over single writes takes its pairs by value for the same reason.
            std::vector<std::vector<uint8_t>> values = e.values;
            for (std::vector<uint8_t>& v : values)
                e.target->LimitToRange(v);
            e.target->ApplyChunkValues(values, e.program, e.withAutomation, e.automation, e.sysex, true);
        }
        else
            for (auto [program, bytes] : e.writes)
            {
                e.target->LimitToRange(bytes);
                e.target->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, program);
            }
    }
    // Comes last, so that the display is refreshed with names and values already in place.
    programs.OnChunkApplied();
}

} // namespace

PatchParameter_base* IHostChunkPrograms::findChunkParameter(int32_t handle) const
{
    for (PatchParameter_base* p : getChunkParameters())
        if (p->getHandle() == handle)
            return p;
    return nullptr;
}

bool isChunkParameter(const PatchParameter_base& p)
{
    // The datatype test keeps blocks readable elsewhere: a project without the parameter has to
    // skip its values by datatype, and Parse rejects a datatype it does not know.
    return p.storedInPatches && p.hasStores() && isChunkDatatype(p.getDatatype());
}

void WriteHostChunk(Archive& ar, const IHostChunkPrograms& programs, bool preset)
{
    // One filtered list serves both the handles and the value blocks. The reader pairs them by
    // index, so the two loops must go over the same parameters in the same order.
    std::vector<PatchParameter_base*> stored;
    for (PatchParameter_base* p : programs.getChunkParameters())
        if (p && isChunkParameter(*p))
            stored.push_back(p);
    ar << kHostChunkVersion << (int32_t)stored.size();
    for (PatchParameter_base* p : stored)
        ar << (int32_t)p->getHandle();
    const int32_t current = programs.getChunkCurrentProgram();
    const int32_t first = preset ? current : 0;
    const int32_t last = preset ? current : kParameterProgramCount - 1;
    // 1 for a preset; for a bank, the full number of programs a parameter keeps, whatever the
    // plug-in offers.
    ar << (int32_t)(last - first + 1);
    for (int32_t i = first; i <= last; ++i)
        ar.WriteString(programs.getChunkProgramName(i));
    for (PatchParameter_base* p : stored)
    {
        // Written ahead of the values so that a reader lacking this parameter can still skip them.
        ar << p->getDatatype();
        p->SerializeValues(ar, preset ? current : -1, true);
    }
}

std::vector<uint8_t> WriteHostChunk(const IHostChunkPrograms& programs, bool preset)
{
    Archive ar;
    WriteHostChunk(ar, programs, preset);
    return ar.getBytes();
}

HostChunkResult ReadHostChunk(Archive& ar, IHostChunkPrograms& programs, bool preset)
{
    HostChunkResult result;
    StagedChunk staged;
    try
    {
        result.status = Parse(ar, programs, preset, staged);
    }
    catch (const ArchiveException&)
    {
        // Nothing has been applied at this point, so a damaged block leaves programs and
        // parameters as they were.
        result.status = HostChunkResult::Status::Damaged;
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory while staging counts as damage too, rather than reaching the
        // caller as an exception.
        result.status = HostChunkResult::Status::Damaged;
    }
    if (result.status == HostChunkResult::Status::MissingParameters)
        result.message = kOldVersionMessage;
    if (result.applied())
        Apply(staged, programs);
    return result;
}

HostChunkResult ReadHostChunk(const void* data, size_t size, IHostChunkPrograms& programs, bool preset)
{
    Archive ar(data, size);
    return ReadHostChunk(ar, programs, preset);
}

} // namespace qx
