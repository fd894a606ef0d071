// Arbitrary bytes into the document object loader: it must refuse bad data
// with an archive error and never crash, hang or leak. The first byte picks
// one of the archive versions whose gates change the records.
#include <cstddef>
#include <cstdint>

#include "qx_vst/document/object_loader.h"
#include "qx_vst/platform/archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t kVersions[] = {110000, 111379, 111380, 118899, 118900, 119000,
                                        119079, 119080, 120240, 120241, 120549, 120960};
    if (size < 1)
        return 0;
    qx::Archive ar(data + 1, size - 1);
    ar.setDocumentVersion(kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])]);
    try
    {
        qx::LoadedDocumentObjects doc = qx::LoadDocumentObjects(ar);
    }
    catch (const qx::ArchiveException&)
    {
    }
    return 0;
}
