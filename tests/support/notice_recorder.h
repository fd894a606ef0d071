#pragma once
// Records the codes a document object sends its watchers, and lets go of it
// when it says it is going away (it must not be detached from afterwards).
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/graph/notifier.h"

namespace qx::test {

struct NoticeRecorder : Notifiable
{
    std::vector<int> codes;
    void OnNotify(Notifier* source, int code, void*) override
    {
        codes.push_back(code);
        if (code == NOTIFY_GOING_AWAY)
            source->Detach(this);
    }
};

} // namespace qx::test
