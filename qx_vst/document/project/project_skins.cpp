/*
 * Keeps one process-wide reader function, null until set; each later set replaces it.
 */
#include "qx_vst/document/project/project_skins.h"

#include <atomic>

namespace qx {

namespace {
std::atomic<ProjectSkinReader> reader{nullptr};
} // namespace

void SetProjectSkinReader(ProjectSkinReader r) { reader.store(r); }

ProjectSkinReader GetProjectSkinReader() { return reader.load(); }

} // namespace qx
