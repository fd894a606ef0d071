#pragma once
// The programs of a container and of everything below it that has none of
// its own: the current program and the program names. The parameters, their
// program values and the host chunk come with the parameter layer; until then
// the chunk is empty and copying a program copies no values. Stored patch
// managers are not read yet (their class makes nothing), so a project that
// holds one is refused as of an unknown class. GUI thread only.
#include <cstdint>
#include <map>
#include <string>

#include "qx_vst/document/doc_ob.h"
#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class Archive;
class CContainer;
class CQuillexDocBase;

class CPatchManager : public ArchiveObject, public LoadedNode
{
public:
    static const ArchiveClass kArchiveClass;
    static constexpr int32_t kProgramCount = 128;

    explicit CPatchManager(CContainer* container = nullptr) : container_(container) {}

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    // --- LoadedNode ---
    void DiscardLinks() override { container_ = nullptr; }

    CContainer* getContainer() const { return container_; }
    void setContainer(CContainer* container) { container_ = container; }

    int32_t getProgram() const { return program_; }
    // Programs outside 0..127 are ignored; the DSP side hears "setp".
    virtual void SetProgram(int32_t program);
    // -1 stands for the current program. A name never set reads as the default.
    std::wstring getProgramName(int32_t program = -1) const;
    // "=" and "," are removed: names travel in comma-separated lists. False
    // when the stored name did not change.
    virtual bool setProgramName(const std::wstring& text, int32_t program = -1);
    static std::wstring DefaultProgramName(int32_t program);
    // Copies the current program's values into programs first to last.
    virtual void CopyCurrentProgram(int32_t /*first*/, int32_t /*last*/) {}
    // The host chunk of one program (preset) or of all of them.
    virtual void WriteChunk(Archive& /*ar*/, bool /*preset*/) {}
    virtual void ReadChunk(Archive& /*ar*/, bool /*preset*/) {}
    // Registers the parameters' handles with the document.
    virtual void RegisterParameters(CQuillexDocBase* /*doc*/) {}

    // Makes the patch manager a container creates for itself; tests and the
    // parameter layer may install their own kind.
    using Factory = CPatchManager* (*)(CContainer*);
    static Factory setFactory(Factory factory);
    static CPatchManager* Create(CContainer* container);

protected:
    CContainer* container_ = nullptr;
    int32_t program_ = 0;
    std::map<int32_t, std::wstring> names_;
};

} // namespace qx
