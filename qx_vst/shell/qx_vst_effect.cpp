#include "qx_vst/shell/qx_vst_effect.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/resource/scramble.h"

namespace qx {

namespace {
constexpr int32_t kIconWarning = 0x30;

std::wstring widen(const std::string& s)
{
    // Paths are shown, not used: bytes above 0x7F stand for themselves.
    std::wstring w;
    w.reserve(s.size());
    for (unsigned char c : s)
        w.push_back(static_cast<wchar_t>(c));
    return w;
}
} // namespace

std::atomic<int32_t> InstanceCreationLock::word{0};

InstanceCreationLock::InstanceCreationLock()
{
    for (;;)
    {
        while (word.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int32_t expected = 0;
        if (word.compare_exchange_strong(expected, 1))
            return;
    }
}

InstanceCreationLock::~InstanceCreationLock() { word.store(0); }

bool InstanceCreationLock::isHeld() { return word.load() != 0; }

std::string QxVst::LibraryPath()
{
    return resource::PathOfObjectContaining(reinterpret_cast<const void*>(&VSTPluginMain));
}

QxVst::QxVst(vst2::audioMasterCallback host, bool& failed)
    : AudioEffectX(host, kInitialPrograms, 0)
{
    failed = false;
    InstanceCreationLock lock;
    programsAreChunks();
    canProcessReplacing();
    std::vector<uint8_t> project;
    if (!ReadProjectResource(LibraryPath(), project) || !LoadProject(project))
    {
        failed = true;
        return;
    }
}

QxVst::~QxVst() = default;

bool QxVst::ReadProjectResource(const std::string& libraryPath, std::vector<uint8_t>& project)
{
    const std::filesystem::path path(libraryPath);
    try
    {
        const auto dir = resource::ResourceDirectory::read(libraryPath);
        if (auto bytes =
                dir.load(resource::kProjectResourceType, resource::kProjectResourceId))
        {
            project = std::move(*bytes);
            resource::Descramble(project.data(), project.size());
            return true;
        }
    }
    catch (const resource::ResourceError& e)
    {
        MessageService::Show(widen(path.stem().string()) + L": " + widen(e.what()),
                             kIconWarning);
        return false;
    }
    MessageService::Show(widen(path.stem().string()) + L": Can't find plugin resource data. (" +
                             widen(std::filesystem::path(path).replace_extension(".dat").string()) +
                             L")",
                         kIconWarning);
    return false;
}

bool QxVst::LoadProject(const std::vector<uint8_t>& /*project*/)
{
    // The document loader is not bound yet: no project can be loaded, so no
    // effect is created.
    return false;
}

void QxVst::processReplacing(float** /*inputs*/, float** outputs, vst2::VstInt32 sampleFrames)
{
    // No DSP: silence in every output the effect reports.
    if (!outputs || sampleFrames <= 0)
        return;
    for (vst2::VstInt32 c = 0; c < cEffect.numOutputs; ++c)
        if (outputs[c])
            std::fill(outputs[c], outputs[c] + sampleFrames, 0.0f);
}

} // namespace qx

extern "C" qx::vst2::AEffect* VSTPluginMain(qx::vst2::audioMasterCallback host) noexcept
{
    using namespace qx::vst2;
    try
    {
        if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        bool failed = false;
        auto* effect = new qx::QxVst(host, failed);
        if (failed)
        {
            delete effect;
            return nullptr;
        }
        return effect->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}

// The older hosts' name for the same entry. C++ cannot define a function
// called main with this signature, so it gets another name and this label.
extern "C" qx::vst2::AEffect* qx_vst_main_entry(qx::vst2::audioMasterCallback host) noexcept
    __asm__("main");
extern "C" qx::vst2::AEffect* qx_vst_main_entry(qx::vst2::audioMasterCallback host) noexcept
{
    return VSTPluginMain(host);
}
