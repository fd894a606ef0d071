/*
 * Finds the SoundFont file named by a module's plug, loads it into a new bank and passes that bank
 * to the module's sound unit. Every path ends in one setDocumentBank call: null when the name is
 * empty or the load fails, the bank otherwise. Damaged parts do not stop a load; they are only
 * reported before the bank is passed on.
 */
#include "qx_vst/document/soundfont_doc.h"

#include <istream>
#include <memory>
#include <string>

#include "qx_vst/document/cug.h"
#include "qx_vst/document/document_base.h"
#include "qx_vst/document/plug4.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {
constexpr int32_t kIconInformation = 0x40;
constexpr size_t kListedMessages = 10;
} // namespace

void LoadSoundfontForDsp(CUG& module, SoundfontBankUser& user)
{
    // Banks the audio thread let go of last are freed here, off it.
    SoundfontBank::FreeRetired();
    CPlug4* plug = module.findPlugByName(L"File Name");
    const std::wstring name = plug ? plug->getDefault() : std::wstring();
    if (name.empty())
    {
        user.setDocumentBank(nullptr);
        return;
    }
    CQuillexDocBase* doc = module.getDocument();
    std::unique_ptr<std::istream> file = doc ? doc->OpenFile(name, L"sf2") : nullptr;
    auto* bank = new SoundfontBank();
    bank->Reset();
    // Taken before the load, so that the failure path can give the bank up with Release.
    bank->AddRef();
    if (!file || bank->Load(*file) != 0)
    {
        std::wstring text = module.getName() + L": Can't load file: " + name;
        // Only a stream that was opened can have left a load error to add.
        if (file && !bank->getLoadError().empty())
            text += L"\n" + bank->getLoadError();
        MessageService::Show(text, kIconInformation);
        bank->Release();
        user.setDocumentBank(nullptr);
        return;
    }
    const auto& dropped = bank->getLoadMessages();
    if (!dropped.empty())
    {
        std::wstring text = module.getName() + L": " + name + L": parts of the file are damaged and were left out:";
        // With 13 messages, ten are listed and the last line reads "(and 3 more)".
        for (size_t k = 0; k < dropped.size() && k < kListedMessages; ++k)
            text += L"\n" + dropped[k];
        if (dropped.size() > kListedMessages)
            text += L"\n(and " + std::to_wstring(dropped.size() - kListedMessages) + L" more)";
        MessageService::Show(text, kIconInformation);
    }
    user.setDocumentBank(bank); // the document's reference goes with it
}

} // namespace qx
