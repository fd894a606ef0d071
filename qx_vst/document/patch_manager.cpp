/*
 * Keeps the current program number and the program names of a container, and makes patch managers
 * through a replaceable factory. Names sit in a sparse map, so a program without an entry takes
 * its name from DefaultProgramName. SetProgram stores the number before it tells the DSP through
 * the container; without a container the number just changes here.
 */
#include "qx_vst/document/patch_manager.h"

#include "qx_vst/document/container.h"
#include "qx_vst/engine/engine_types.h"
#include "qx_vst/engine/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

// No factory: the stored record is the parameter layer's to read.
const ArchiveClass CPatchManager::kArchiveClass("CPatchManager", 1, nullptr);

namespace {
CPatchManager* makeDefault(CContainer* container) { return new CPatchManager(container); }
CPatchManager::Factory factory = &makeDefault;
} // namespace

// A null argument puts makeDefault back, so Create can call the factory without a check. The
// previous one is returned so that a caller can restore it.
CPatchManager::Factory CPatchManager::setFactory(Factory f)
{
    Factory previous = factory;
    factory = f ? f : &makeDefault;
    return previous;
}

CPatchManager* CPatchManager::Create(CContainer* container) { return factory(container); }

void CPatchManager::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "patch manager");
    throw ArchiveException(ArchiveException::Cause::BadClass, "archive: patch manager records are not read yet");
}

void CPatchManager::SetProgram(int32_t program)
{
    if (program < 0 || program >= kProgramCount)
        return;
    program_ = program;
    if (container_)
        container_->SendIntToDsp(FourCC("setp"), program);
}

std::wstring CPatchManager::DefaultProgramName(int32_t program)
{
    // Programs count from 0 but names from 1: program 4 gives "5", padded to three places.
    std::wstring number = IntToString(program + 1);
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), L' ');
    return L"Patch " + number;
}

std::wstring CPatchManager::getProgramName(int32_t program) const
{
    if (program == -1)
        program = program_;
    auto it = names_.find(program);
    return it == names_.end() ? DefaultProgramName(program) : it->second;
}

bool CPatchManager::setProgramName(const std::wstring& text, int32_t program)
{
    if (program == -1)
        program = program_;
    std::wstring name;
    for (wchar_t c : text)
        if (c != L'=' && c != L',')
            name += c;
    auto it = names_.find(program);
    if (it != names_.end() && it->second == name)
        return false;
    // A first entry counts as a change even when it equals the default name.
    names_[program] = name;
    return true;
}

} // namespace qx
