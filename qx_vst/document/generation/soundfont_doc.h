#pragma once
// The document side of the SoundFont modules: while the graph is generated
// (GUI thread), the unit generator shares the bank of the module's panel
// control; a module stored without one has the bank its "File Name" names
// opened through the document's file service (confined names, an embedded
// "sf2" file from memory), loaded and handed over, held from then on. A file that
// cannot be loaded is said in a message box, and the module plays nothing;
// zones the load dropped are listed in one message.
#include <string>

namespace qx {

class CQuillexDocBase;
class CUG;
class SoundfontBank;
class SoundfontBankUser;

// Opens and loads the bank `name` names through the document's file
// service; the bank with one reference, or null after a message box saying
// why (`<module name>: Can't load file: <name>`). Zones the load dropped
// are listed in one information message. GUI thread.
SoundfontBank* LoadSoundfontBank(const std::wstring& moduleName, CQuillexDocBase* doc,
                                 const std::wstring& name);

void LoadSoundfontForDsp(CUG& module, SoundfontBankUser& user);

} // namespace qx
