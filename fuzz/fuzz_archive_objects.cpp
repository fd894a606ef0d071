// Arbitrary bytes into the document object loader: it must refuse bad data
// with an archive error and never crash, hang or leak. The first byte picks
// one of the archive versions whose gates change the records, and its top
// bit whether a root container or a list of modules is read.
#include <cstddef>
#include <cstdint>

#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/platform/archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t kVersions[] = {110000, 111379, 111380, 118899, 118900, 119000, 119079, 119080,
                                        120240, 120241, 120549, 120960, 94810,  94811,  94950,  94951,
                                        95269,  95270,  95320,  95321,  111340, 111341, 118799, 118800};
    if (size < 1)
        return 0;
    qx::Archive ar(data + 1, size - 1);
    ar.setDocumentVersion(kVersions[(data[0] & 0x7F) % (sizeof kVersions / sizeof kVersions[0])]);
    try
    {
        // The top bit picks a root container instead of a list of modules.
        qx::LoadedDocumentObjects doc =
            (data[0] & 0x80) ? qx::LoadRootContainer(ar) : qx::LoadDocumentObjects(ar);
    }
    catch (const qx::ArchiveException&)
    {
    }
    return 0;
}
