#pragma once
// Module document classes that differ from CUG only in their archive record
// or their class name: the module of an older-interface module library,
// which remembers its library file, and two classes that keep their own
// name in projects. GUI thread only.
#include <string>

#include "qx_vst/document/objects/cug.h"

namespace qx {

// Archive version from which a library module no longer stores its file name.
constexpr int32_t kFirstVersionWithoutPluginFileName = 111000;

class CPlugin : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlugin(); }

    CPlugin() = default;
    // The library file is the description's id.
    explicit CPlugin(Module_Info* description);

    // The module record; before 111000 the library file name follows.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    const std::wstring& getFileName() const { return fileName_; }
    // Keeps the name and takes the registry's description of that id, or
    // its "Plugin" description when it has none.
    void BindFileName(const std::wstring& fileName);

private:
    std::wstring fileName_;
};

class CMidiAutomator : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CMidiAutomator(); }
    using CUG::CUG;
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};

class CSwitch : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CSwitch(); }
    using CUG::CUG;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
};

} // namespace qx
