/*
 * Writes project records field by field into one archive, testing the document version at each
 * field whose presence or form depends on it. The functions that open a record put out its class
 * tag and return the archive index, which a caller can pass to ref() later; the tails put out the
 * fields that come after the nested references. The order of calls is therefore the order of the
 * stored data, and a caller must write the plugs, wires or children it announced between the two.
 * Stored counts can be overridden in several records, while the loops still write what the vectors
 * hold.
 */
#include "support/project_writer.h"

namespace qx::test {

namespace {
// A "First" constant is the lowest version that has the form and a "Last" constant the highest, so
// both bounds are inclusive wherever they are tested.
constexpr int32_t kLastVersionWithHostControlNames = 120259;
constexpr int32_t kFirstVersionWithDescriptions = 110001;
constexpr int32_t kFirstVersionWithSkippedWord = 119000;
constexpr int32_t kLastVersionWithSkippedWord = 120240;
constexpr int32_t kLastVersionWithWireLists = 119079;
constexpr int32_t kFirstVersionWithBendPoints = 118900;
constexpr int32_t kLastVersionWithoutWireStyle = 120549;
constexpr int32_t kFirstVersionWithSdk2ParameterId = 111380;
constexpr int32_t kFirstVersionWithPatchManager = 95270;
// Overlaps with the patch manager's range: versions 95270 to 95320 have both the patch manager
// reference and the child count.
constexpr int32_t kLastVersionWithChildCount = 95320;
constexpr int32_t kFirstVersionWithOwnPanelRect = 94951;
constexpr int32_t kFirstVersionWithGroupPos = 110001;
constexpr int32_t kFirstVersionWithControlsOnParent = 111341;
constexpr int32_t kFirstVersionWithClientRect = 118800;
constexpr int32_t kFirstVersionWithVstPanelRect = 111000;
} // namespace

uint32_t ProjectWriter::pin(const PinRecord& p)
{
    const uint32_t index = begin("InterfaceObject");
    ar_ << p.direction << p.name << p.defaultText << p.metadata << (int32_t)p.flags << p.datatype << p.pinId
        << p.parameterId << p.parameterField;
    // The same slot changes type: a number from 120260 on, a string up to 120259. The older form
    // gets an empty string, so p.hostControl is lost there.
    if (version_ > kLastVersionWithHostControlNames)
        ar_ << p.hostControl;
    else
        ar_ << std::wstring();
    return index;
}

void ProjectWriter::docOb(int32_t handle, bool describe)
{
    // Before 110001 the part is absent altogether, handle included. With describe set, the
    // description must already be in the archive, because only the handle follows here.
    if (version_ < kFirstVersionWithDescriptions)
        return;
    if (!describe)
        null();
    ar_ << handle;
}

uint32_t ProjectWriter::beginCug(int32_t handle, int32_t plugCount, const char* className)
{
    const uint32_t index = begin(className);
    docOb(handle);
    ar_ << plugCount;
    return index;
}

uint32_t ProjectWriter::moduleInfo(const std::wstring& moduleId)
{
    const uint32_t index = begin("Module_Info");
    ar_ << moduleId << (int32_t)-1 << (int32_t)-1 << (int32_t)0;
    // These empty strings fill the places where libraryModule stores the name and category;
    // without them every later field would shift.
    if (version_ > 117999)
        ar_ << std::wstring() << std::wstring();
    if (version_ > 119069)
        ar_ << std::wstring();
    ar_ << (int32_t)0 << (int32_t)0 << (int32_t)0; // DSP pins, GUI pins, parameters
    return index;
}

uint32_t ProjectWriter::libraryModule(const LibraryModuleRecord& r)
{
    const uint32_t index = begin("Module_Info3");
    ar_ << r.id << (int32_t)-1 << (int32_t)-1 << (int32_t)r.flags;
    if (version_ > 117999)
        ar_ << r.name << r.category;
    if (version_ > 119069)
        ar_ << std::wstring();
    // Each pin count is followed directly by that many whole pin records, nested in this one.
    ar_ << (int32_t)r.dspPins.size();
    for (const PinRecord& p : r.dspPins)
        pin(p);
    ar_ << (int32_t)r.guiPins.size();
    for (const PinRecord& p : r.guiPins)
        pin(p);
    ar_ << (int32_t)0; // parameters
    ar_ << r.ugFlags << r.graphicsApi << r.file << (uint8_t)(r.gui ? 1 : 0) << (uint8_t)(r.dsp ? 1 : 0);
    return index;
}

uint32_t ProjectWriter::beginDescribedCug(int32_t handle, int32_t plugCount, const std::wstring& moduleId,
                                          const char* className)
{
    const uint32_t index = begin(className);
    // The same version bound as in docOb, so a description never appears without the handle that
    // follows it. In older versions moduleId is dropped and lastModuleInfo_ keeps its previous
    // value.
    if (version_ >= kFirstVersionWithDescriptions)
    {
        lastModuleInfo_ = moduleInfo(moduleId);
        docOb(handle, true);
    }
    ar_ << plugCount;
    return index;
}

void ProjectWriter::cugTail(const std::wstring& name, int16_t excluded, std::array<int32_t, 4> rect,
                            int32_t skipped)
{
    ar_ << name << excluded;
    for (int32_t v : rect)
        ar_ << v;
    // Both ends are included: 119000 and 120240 carry the word, 118999 and 120241 do not.
    if (version_ >= kFirstVersionWithSkippedWord && version_ <= kLastVersionWithSkippedWord)
        ar_ << skipped;
}

void ProjectWriter::containerHead(const std::wstring& name, bool controlsOnParent)
{
    cugTail(name);
    if (version_ >= kFirstVersionWithControlsOnParent)
        ar_ << controlsOnParent;
}

// Complements the inline program names in containerTail: a version has either this reference or
// those names.
bool ProjectWriter::hasPatchManagerRef() const { return version_ >= kFirstVersionWithPatchManager; }

void ProjectWriter::childCount(int32_t n)
{
    // Versions past 95320 store no count; there containerTail's null ends the list instead.
    if (version_ <= kLastVersionWithChildCount)
        ar_ << n;
}

void ProjectWriter::containerTail(const ContainerRecord& r)
{
    // This null must come straight after the last child reference, so nothing may be written
    // between the children and this call.
    if (version_ > kLastVersionWithChildCount)
        null();
    if (version_ >= kFirstVersionWithOwnPanelRect)
        for (int32_t v : r.ownPanelRect)
            ar_ << v;
    for (int32_t v : r.panelViewRect)
        ar_ << v;
    for (int32_t v : r.structureViewRect)
        ar_ << v;
    ar_ << r.panelScroll[0] << r.panelScroll[1] << r.structureScroll[0] << r.structureScroll[1];
    ar_ << r.ignored << r.skin;
    // Without a patch manager, the container carries the program names itself, followed by a zero
    // word.
    if (version_ < kFirstVersionWithPatchManager)
    {
        ar_.WriteCount((uint32_t)r.programNames.size());
        for (const std::wstring& n : r.programNames)
            ar_ << n;
        ar_ << (int32_t)0;
    }
    // The bounds rise inward (94951, 110001, 118800), so nesting the tests loses no case. Version
    // 112000, for example, writes the flag and groupPos but no clientRect.
    if (version_ >= kFirstVersionWithOwnPanelRect)
    {
        ar_ << (uint8_t)(r.hideOptionalPlugs ? 1 : 0);
        if (version_ >= kFirstVersionWithGroupPos)
        {
            ar_ << r.groupPos[0] << r.groupPos[1];
            if (version_ >= kFirstVersionWithClientRect)
                for (int32_t v : r.clientRect)
                    ar_ << v;
        }
    }
}

void ProjectWriter::wireCount(int32_t n)
{
    // From 119080 on the count is a plain 32-bit number, before that the archive's own count form.
    if (version_ > kLastVersionWithWireLists)
        ar_ << n;
    else
        ar_.WriteCount((uint32_t)n);
}

uint32_t ProjectWriter::beginWire(int32_t handle)
{
    const uint32_t index = begin("CLine2");
    docOb(handle);
    return index;
}

void ProjectWriter::wireTail(const std::vector<std::pair<int32_t, int32_t>>& bends, int32_t style)
{
    // Three forms: nothing before 118900, bends alone up to 120549, bends and then the style from
    // 120550 on. Whatever the version does not have is dropped silently.
    if (version_ < kFirstVersionWithBendPoints)
        return;
    ar_ << (int32_t)bends.size();
    for (const auto& [x, y] : bends)
        ar_ << x << y;
    if (version_ > kLastVersionWithoutWireStyle)
        ar_ << style;
}

void ProjectWriter::sdk2Tail(int32_t parameterId)
{
    if (version_ >= kFirstVersionWithSdk2ParameterId)
        ar_ << parameterId;
}

uint32_t ProjectWriter::selfContained(int32_t id, bool hidden, const std::wstring& name, int32_t datatype,
                                      int32_t direction)
{
    const uint32_t index = begin("PlugDescriptionSelfContained");
    ar_ << id << (uint8_t)(hidden ? 1 : 0) << name << datatype << direction;
    return index;
}

uint32_t ProjectWriter::skinImage(const SkinImageRecord& r)
{
    const uint32_t index = begin("CAnimBitmap");
    ar_ << r.height << r.width << r.name;
    if (version_ > 95162)
        ar_ << r.kind;
    if (version_ <= 94960)
    {
        // A rawCount of 0 or more replaces only the stored number: with rawCount 10 and 4 pixels,
        // 10 is written and 4 pixels follow.
        const int32_t n = r.rawCount >= 0 ? r.rawCount : (int32_t)r.rawPixels.size();
        ar_ << n << (int32_t)0;
        for (uint32_t p : r.rawPixels)
            ar_ << p;
    }
    else
    {
        ar_ << (r.pngLength >= 0 ? r.pngLength : (int32_t)r.png.size());
        // data() of an empty vector may be null, so no write is made for it; the length before it
        // is stored all the same.
        if (!r.png.empty())
            ar_.Write(r.png.data(), r.png.size());
    }
    ar_ << r.segmentCount << r.mouseResponse << r.rangeEnd << r.rangeStart;
    for (int32_t v : r.handleRect)
        ar_ << v;
    ar_ << r.frameWidth << r.frameHeight << r.lastFrame << r.type;
    if (version_ >= 95061)
        for (int32_t v : r.padding)
            ar_ << v;
    return index;
}

void ProjectWriter::skinList(const std::vector<SkinRecord>& skins)
{
    ar_ << (int32_t)skins.size();
    for (const SkinRecord& skin : skins)
    {
        ar_ << skin.name;
        for (const SkinImageRecord& image : skin.images)
            skinImage(image);
        // The images have no count, so this null marks their end.
        null();
        // The callback writes into this same archive and must put out the count itself, as
        // fontCategories does. An unset callback still needs the zero count, or the next skin's
        // name would be read in its place.
        if (skin.fonts)
            skin.fonts(*this);
        else
            ar_.WriteCount(0);
    }
}

void ProjectWriter::fontCategories(const std::vector<SkinFontRecord>& fonts)
{
    ar_.WriteCount((uint32_t)fonts.size());
    for (const SkinFontRecord& f : fonts)
    {
        begin("SkinFontInfo");
        ar_ << f.category << f.face << f.size << f.textColour;
        if (version_ > 95129)
            ar_ << f.backgroundColour << f.flags;
    }
}

void ProjectWriter::cug2Tail(std::array<int32_t, 4> guiRect)
{
    for (int32_t v : guiRect)
        ar_ << v;
}

void ProjectWriter::vstPluginTail(const VstPluginRecord& r)
{
    // Only the stored number can be overridden; the loop below runs over programNames, so a
    // programCount of 10 with two names still writes two programs.
    const int32_t programs = r.programCount.value_or((int32_t)r.programNames.size());
    ar_ << r.file << r.uniqueId << (int32_t)(r.chunkFlag ? 1 : 0) << r.parameterCount << programs
        << r.currentProgram;
    if (r.chunkFlag)
    {
        ar_ << r.chunkSize.value_or((int32_t)r.chunk.size());
        if (!r.chunk.empty())
            ar_.Write(r.chunk.data(), r.chunk.size());
    }
    for (size_t i = 0; i < r.programNames.size(); ++i)
    {
        ar_ << r.programNames[i];
        // With a chunk, a program is its name alone.
        if (r.chunkFlag)
            continue;
        // Exactly parameterCount values per program, whatever the vector holds: for 3 parameters
        // and values {0.5}, this writes 0.5, 0, 0. Surplus values are left out.
        for (int32_t j = 0; j < r.parameterCount; ++j)
            ar_ << (i < r.values.size() && (size_t)j < r.values[i].size() ? r.values[i][(size_t)j] : 0.0f);
    }
    ar_ << (int32_t)r.spareWords.size();
    for (int32_t w : r.spareWords)
        ar_ << w;
    if (version_ >= kFirstVersionWithVstPanelRect)
        for (int32_t v : r.panelRect)
            ar_ << v;
}

void ProjectWriter::patternSeqTail(const PatternSeqRecord& r)
{
    ar_ << (int32_t)0 << r.tempo << (int32_t)(r.chainMode ? 1 : 0)
        << r.chainCount.value_or((int32_t)r.chain.size());
    for (int32_t e : r.chain)
        ar_ << e;
    ar_ << r.currentPattern;
    if (version_ >= 111000)
        for (int32_t v : r.panelRect)
            ar_ << v;
    // All 32 patterns are written, since no pattern count is stored; those past the vectors get a
    // step count of 0.
    for (int p = 0; p < 32; ++p)
    {
        const size_t n = r.drum ? (p < (int)r.masks.size() ? r.masks[(size_t)p].size() : 0)
                                : (p < (int)r.notes.size() ? r.notes[(size_t)p].size() : 0);
        int32_t count = (int32_t)n;
        // The last matching entry wins. An entry (0, 16) over two real steps stores 16 and then
        // only those two steps.
        for (const auto& [pattern, stored] : r.storedSteps)
            if (pattern == p)
                count = stored;
        ar_ << count;
        for (size_t k = 0; k < n; ++k)
        {
            // A drum step is one 32-bit mask, a note step five fields, so r.drum must agree with
            // the class tag the module was begun with.
            if (r.drum)
            {
                ar_ << r.masks[(size_t)p][k];
                continue;
            }
            const PatternNoteStep& st = r.notes[(size_t)p][k];
            ar_ << st.note << st.velocity << st.modulation << st.third << (int32_t)(st.tie ? 1 : 0);
        }
    }
}

void ProjectWriter::oldStepSeqTail(const OldStepSeqRecord& r)
{
    for (int32_t v : r.rect)
        ar_ << v;
    // Patterns come before the chain here, the reverse of patternSeqTail, and their number is
    // stored instead of being fixed at 32.
    ar_ << r.patternCount.value_or((int32_t)r.patterns.size()) << r.tempo;
    for (const auto& pattern : r.patterns)
    {
        ar_ << (int32_t)pattern.size();
        for (const auto& st : pattern)
            for (int32_t v : st)
                ar_ << v;
    }
    ar_ << (int32_t)(r.chainMode ? 1 : 0) << (int32_t)r.chain.size();
    for (int32_t e : r.chain)
        ar_ << e;
}

} // namespace qx::test
