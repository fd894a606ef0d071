#pragma once
// The document side of the SoundFont modules, until their panel control
// exists: while the graph is generated (GUI thread), the bank that the
// module's "File Name" names is opened through the document's file service
// (confined names, an embedded "sf2" file from memory), loaded and handed to
// the module's unit generator, which holds it from then on. A file that
// cannot be loaded is said in a message box, and the module plays nothing;
// zones the load dropped are listed in one message.
namespace qx {

class CUG;
class SoundfontBankUser;

void LoadSoundfontForDsp(CUG& module, SoundfontBankUser& user);

} // namespace qx
