#pragma once
// Writes project archives for tests with the storing side of the archive
// layer, record for record as the document loader reads them, at any archive
// version. Records are written in pieces (begin..., then the nested
// references, then ...Tail) so that fixtures can nest objects, refer back to
// objects still being written, and build deliberately bad data.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx::test {

struct PinRecord
{
    int32_t direction = 0;
    std::wstring name = L"Pin";
    std::wstring defaultText;
    std::wstring metadata;
    uint32_t flags = 0;
    int32_t datatype = DT_FLOAT;
    int32_t pinId = 0;
    int32_t parameterId = -1;
    int32_t parameterField = 0;
    int32_t hostControl = -1;
};

struct ContainerRecord
{
    std::array<int32_t, 4> ownPanelRect{0, 0, 0, 0};
    std::array<int32_t, 4> panelViewRect{30, 30, 530, 330};
    std::array<int32_t, 4> structureViewRect{0, 0, 500, 400};
    std::array<int32_t, 2> panelScroll{0, 0};
    std::array<int32_t, 2> structureScroll{0, 0};
    int32_t ignored = 0;
    std::wstring skin = L"default";
    std::vector<std::wstring> programNames; // the old form, before the patch manager
    bool hideOptionalPlugs = false;
    std::array<int32_t, 2> groupPos{-99999, -99999};
    std::array<int32_t, 4> clientRect{10, 10, 310, 210};
};

// A module type that lives in a module library ("Module_Info3"): the
// description record, then the library's file name and the parts it has.
struct LibraryModuleRecord
{
    std::wstring id;
    std::wstring name;
    std::wstring category;
    uint32_t flags = 0x100;
    std::vector<PinRecord> dspPins;
    std::vector<PinRecord> guiPins;
    int32_t ugFlags = 0;
    int32_t graphicsApi = 0;
    std::wstring file; // the embedded library's name
    bool gui = false;
    bool dsp = true;
};

// A skin image record ("CAnimBitmap"): the image record, then its
// description. Versions after 94960 carry a PNG block, older ones raw
// 32-bit pixels (T = 255 - alpha in the top byte).
struct SkinImageRecord
{
    std::wstring name = L"background";
    int32_t width = 0, height = 0; // as stored (a PNG's own size replaces them)
    int32_t kind = 0;              // written after version 95162
    std::vector<uint8_t> png;
    int32_t pngLength = -1; // the stored length; -1: png.size()
    std::vector<uint32_t> rawPixels;
    int32_t rawCount = -1; // the stored count; -1: rawPixels.size()
    int32_t segmentCount = 5, mouseResponse = -1, rangeEnd = 50, rangeStart = 0;
    std::array<int32_t, 4> handleRect{0, 0, 10, 10};
    int32_t frameWidth = 10, frameHeight = 10, lastFrame = 0, type = 1;
    std::array<int32_t, 4> padding{0, 0, 0, 0}; // left, right, top, bottom; version 95061 on
};

// One skin of the project header's skin list.
struct SkinRecord
{
    std::wstring name = L"default";
    std::vector<SkinImageRecord> images;
    // Writes the font category list (a count, then that many references);
    // unset: an empty list.
    std::function<void(class ProjectWriter&)> fonts;
};

// One font category of a skin ("SkinFontInfo"); background colour and
// flags are written after version 95129.
struct SkinFontRecord
{
    std::wstring category = L"normal";
    std::wstring face = L"Arial";
    int32_t size = 12;
    int32_t textColour = 0;        // 0x00BBGGRR
    int32_t backgroundColour = -1; // -1: none
    int32_t flags = 1;
};

// The own fields of a "VST Plugin" module (class "Ctl_VST_Plugin"), after
// its module fields: the hosted plug-in's file name, its unique id, the
// stored programs (a chunk, or parameter values per program), and the panel
// rectangle (versions 111000 on). The stored counts default to what the
// vectors hold; set them to write records that do not fit.
struct VstPluginRecord
{
    std::wstring file;
    int32_t uniqueId = 0;
    bool chunkFlag = false;
    std::vector<uint8_t> chunk;
    std::optional<int32_t> chunkSize;    // unset: chunk.size()
    int32_t parameterCount = 0;          // values written per program without a chunk
    std::optional<int32_t> programCount; // unset: programNames.size()
    int32_t currentProgram = 0;
    std::vector<std::wstring> programNames;
    std::vector<std::vector<float>> values; // per program; missing values are 0
    std::vector<int32_t> spareWords;
    std::array<int32_t, 4> panelRect{0, 0, 0, 0};
};

// The own fields of a pattern sequencer module ("CStepSeq2" or "CDrumSeq"),
// after its module fields: the sequencer part (an ignored word, tempo, chain
// mode, the chain, the current pattern, the panel rectangle from version
// 111000 on), then per pattern 0..31 its step count and steps. Patterns past
// the vectors are written with 0 steps; storedSteps and chainCount write
// counts that do not match what follows.
struct PatternNoteStep
{
    int32_t note = 48, velocity = 100, modulation = 0, third = 1;
    bool tie = false;
};
struct PatternSeqRecord
{
    float tempo = 120.0f;
    bool chainMode = false;
    std::vector<int32_t> chain{1};
    std::optional<int32_t> chainCount; // unset: chain.size()
    int32_t currentPattern = 1;
    std::array<int32_t, 4> panelRect{10, 20, 110, 70};
    bool drum = false;
    std::vector<std::vector<PatternNoteStep>> notes;  // CStepSeq2
    std::vector<std::vector<uint32_t>> masks;         // CDrumSeq
    std::vector<std::pair<int, int32_t>> storedSteps; // (pattern, count written)
};

// The older step sequencer ("CStepSeq"), after its module fields.
struct OldStepSeqRecord
{
    std::array<int32_t, 4> rect{1, 2, 3, 4};
    float tempo = 100.0f;
    std::vector<std::vector<std::array<int32_t, 4>>> patterns; // note, velocity, modulation, third
    std::optional<int32_t> patternCount;
    bool chainMode = false;
    std::vector<int32_t> chain;
};

class ProjectWriter
{
public:
    explicit ProjectWriter(int32_t version) : version_(version) { ar_.setDocumentVersion(version); }

    Archive& archive() { return ar_; }
    int32_t version() const { return version_; }
    std::vector<uint8_t> bytes() const { return ar_.getBytes(); }

    // References.
    void null() { ar_.WriteObject(nullptr); }
    void ref(uint32_t index) { ar_.WriteObjectReference(index); }
    uint32_t begin(const std::string& className, uint16_t schema = 1)
    {
        return ar_.WriteNewObjectTag(className, schema);
    }

    // The loader's list of modules: a count in the class library's form.
    void moduleList(uint32_t count) { ar_.WriteCount(count); }

    // A pin description, whole.
    uint32_t pin(const PinRecord& pin);

    // The document-object part: a description reference (written by the
    // caller when describe is true, else null) and the handle.
    void docOb(int32_t handle, bool describe = false);

    // Module: docOb, then the plug count; the caller writes that many plug
    // references, then cugTail.
    uint32_t beginCug(int32_t handle, int32_t plugCount, const char* className = "CUG");
    // The same with a description record naming a module type by id (no
    // pins of its own), which resolving replaces by the registered one.
    uint32_t beginDescribedCug(int32_t handle, int32_t plugCount, const std::wstring& moduleId,
                               const char* className = "CUG");
    // A minimal description record: the id, no pins, no parameters.
    uint32_t moduleInfo(const std::wstring& moduleId);
    // An archived Module_Info3, whole (a project's description list carries it).
    uint32_t libraryModule(const LibraryModuleRecord& record);
    void cugTail(const std::wstring& name, int16_t excluded = 0, std::array<int32_t, 4> rect = {0, 0, 0, 0},
                 int32_t skipped = 0);
    // The own field of a "CUG2" (a newer-interface module), after cugTail:
    // its GUI's panel rectangle, left, top, right, bottom.
    void cug2Tail(std::array<int32_t, 4> guiRect);
    // The own fields of a "VST Plugin" module, after cugTail.
    void vstPluginTail(const VstPluginRecord& record);
    // The own fields of a pattern sequencer or of the older step sequencer.
    void patternSeqTail(const PatternSeqRecord& record);
    void oldStepSeqTail(const OldStepSeqRecord& record);

    // Container: beginContainer and the plug references as for a module,
    // then containerHead; when hasPatchManagerRef the caller writes the
    // patch manager reference; then childCount (the count exists only in old
    // versions), the child references, and containerTail, which ends a list
    // without count with a null reference.
    uint32_t beginContainer(int32_t handle, int32_t plugCount)
    {
        return beginCug(handle, plugCount, "CContainer");
    }
    void containerHead(const std::wstring& name, bool controlsOnParent = false);
    bool hasPatchManagerRef() const;
    void childCount(int32_t n);
    void containerTail(const ContainerRecord& record = {});

    // Plug: the caller writes the chain head reference, then wireCount and
    // that many wire references (plugTail for the boundary plug's fields).
    uint32_t beginPlug(const char* className = "CPlug4") { return begin(className); }
    void wireCount(int32_t n);
    // Boundary plug: direction and datatype; the caller writes the pair reference.
    void ioTail(uint16_t direction, uint16_t datatype) { ar_ << direction << datatype; }

    // Wire: docOb; the caller writes from and to, then wireTail.
    uint32_t beginWire(int32_t handle);
    void wireTail(const std::vector<std::pair<int32_t, int32_t>>& bends = {}, int32_t style = 1);

    // Decorators: the caller writes the inner link after begin, then the tail.
    uint32_t beginDecorator(const char* className) { return begin(className); }
    void namableTail(const std::wstring& name) { ar_ << name; }
    void defaultTail(const std::wstring& text) { ar_ << text; }
    void autoduplicateTail(int32_t pinId) { ar_ << pinId; }
    void sdk2Tail(int32_t parameterId);
    uint32_t selfContained(int32_t id, bool hidden, const std::wstring& name, int32_t datatype,
                           int32_t direction);

    // Skins: one image record, whole; and the list a header carries
    // (the count, then each skin's name, images, null and font list).
    uint32_t skinImage(const SkinImageRecord& image);
    void skinList(const std::vector<SkinRecord>& skins);
    // A skin's font list: the count, then each category record. Fits
    // SkinRecord::fonts.
    void fontCategories(const std::vector<SkinFontRecord>& fonts);

    // The archive index of the description the last described module got.
    uint32_t lastModuleInfo() const { return lastModuleInfo_; }

private:
    Archive ar_;
    int32_t version_;
    uint32_t lastModuleInfo_ = 0;
};

} // namespace qx::test
