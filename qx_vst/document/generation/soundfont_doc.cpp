/*
 * Hands a SoundFont user its bank by one of three routes: the bank of a module that is itself a
 * bank source, a bank loaded from the name in the module's plug, or null. Each route ends in
 * setDocumentBank, and a bank that is not null arrives with one reference added for that handover.
 */
#include "qx_vst/document/generation/soundfont_doc.h"

#include <istream>
#include <memory>
#include <string>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/sampling/soundfont_source.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {
constexpr size_t kListedMessages = 10;
} // namespace

SoundfontBank* LoadSoundfontBank(const std::wstring& moduleName, CQuillexDocBase* doc,
                                 const std::wstring& name)
{
    std::unique_ptr<std::istream> file = doc ? doc->OpenFile(name, L"sf2") : nullptr;
    auto* bank = new SoundfontBank();
    bank->Reset();
    // Taken before the load, so the failure path gives the bank up with Release.
    bank->AddRef();
    if (!file || bank->Load(*file) != 0)
    {
        std::wstring text = moduleName + L": Can't load file: " + name;
        // Without an opened file Load never ran, so there is no reason to add.
        if (file && !bank->getLoadError().empty())
            text += L"\n" + bank->getLoadError();
        MessageService::Show(text, kMsgInformation);
        bank->Release();
        return nullptr;
    }
    const auto& dropped = bank->getLoadMessages();
    if (!dropped.empty())
    {
        std::wstring text = moduleName + L": " + name + L": parts of the file are damaged and were left out:";
        for (size_t k = 0; k < dropped.size() && k < kListedMessages; ++k)
            text += L"\n" + dropped[k];
        // With 13 entries the loop lists 10 and this adds "(and 3 more)"; with exactly 10 nothing
        // is added.
        if (dropped.size() > kListedMessages)
            text += L"\n(and " + std::to_wstring(dropped.size() - kListedMessages) + L" more)";
        MessageService::Show(text, kMsgInformation);
    }
    return bank;
}

void LoadSoundfontForDsp(CUG& module, SoundfontBankUser& user)
{
    // Banks the audio thread let go of last are freed here, off it.
    SoundfontBank::FreeRetired();
    // A panel control owns the bank: the unit generator shares it and
    // follows the control's table and file changes from then on.
    if (auto* source = dynamic_cast<SoundfontBankSource*>(&module))
    {
        user.setBankSource(source);
        SoundfontBank* shared = source->getSharedBank();
        // Matches the reference a freshly loaded bank carries, so both routes hand over alike.
        if (shared)
            shared->AddRef();
        user.setDocumentBank(shared);
        return;
    }
    CPlug4* plug = module.findPlugByName(L"File Name");
    const std::wstring name = plug ? plug->getDefault() : std::wstring();
    // A missing plug and an empty default both clear the bank without a message.
    if (name.empty())
    {
        user.setDocumentBank(nullptr);
        return;
    }
    SoundfontBank* bank = LoadSoundfontBank(module.getName(), module.getDocument(), name);
    user.setDocumentBank(bank); // the document's reference goes with it
}

} // namespace qx
