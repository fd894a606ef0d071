#pragma once
// The roads from document objects to the dialogs drawn in the editor
// window. The document layer cannot see the dialogs (they live in the
// controls layer above it), so the controls layer fills these in at start-up.
// Each answers false when no editor of that document is open to show the
// dialog in; the caller then falls back on what it did without one. While a
// dialog is open in that editor a second is refused: the hook answers true
// and shows nothing (the file chooser's `done` hears false). Nothing waits for the user: the dialog
// applies its result itself when OK is chosen. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {

class CQuillexDocBase;
class CUG_with_patches;
class IGuiHost;

struct DialogHooks
{
    // "Assign Controller" over fields 11 and 12 of the parameter `handle` of `host`.
    std::function<bool(CQuillexDocBase*, IGuiHost* host, int32_t handle)> assignController;
    // "Patch Copy" over the container's programs.
    std::function<bool(CQuillexDocBase*, CUG_with_patches& container)> patchCopy;
    // The 0-based ranges a copy of the current program goes to for a range
    // counted from 1 (never the current program).
    std::function<std::vector<std::pair<int32_t, int32_t>>(int32_t current, int32_t from, int32_t to)> copyRanges;
    // The about box with that text.
    std::function<bool(CQuillexDocBase*, const std::wstring& text)> about;
    // The file chooser; `done` runs once: (true, the name handed back) on a
    // choice, (false, {}) on Cancel or when the editor closes under it.
    // `newNames`: reading also takes a name not there yet.
    std::function<bool(CQuillexDocBase*, bool forReading, bool newNames, const std::wstring& extension,
                       const std::wstring& name, std::function<void(bool chosen, const std::wstring& name)> done)>
        browse;
    // Pumps the editor the document's dialogs are drawn in until `finished`
    // holds, the editor closes or its window goes; returns at once without
    // one. For a caller that must answer within its own call (a hosted
    // plug-in's file request); the only nested loop.
    std::function<void(CQuillexDocBase*, const std::function<bool()>& finished)> pumpUntil;
};

DialogHooks& GetDialogHooks();

// A file chooser's answer for an object that may be gone when it comes:
// `apply` runs only while `alive` still holds true.
inline std::function<void(bool, const std::wstring&)> WhileAlive(
    std::weak_ptr<bool> alive, std::function<void(bool chosen, const std::wstring& name)> apply)
{
    return [alive = std::move(alive), apply = std::move(apply)](bool chosen, const std::wstring& name) {
        const std::shared_ptr<bool> still = alive.lock();
        if (still && *still)
            apply(chosen, name);
    };
}

} // namespace qx
