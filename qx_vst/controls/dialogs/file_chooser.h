#pragma once
// The state and rules of the project-drawn file chooser: one folder's
// entries (folders first, then the files the chosen filter lets through,
// each sorted without regard to letter case), the file-type filter rows, the
// name box, OK and Cancel, and in save mode a question before an existing
// file is overwritten. Paths are absolute throughout: the process's current
// directory is never read or changed. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class FileChooser
{
public:
    struct Filter
    {
        std::wstring label;
        std::vector<std::wstring> extensions; // lower case; empty: all files
    };
    struct Entry
    {
        std::wstring name;
        bool folder;
    };
    enum class State
    {
        Open,
        AskOverwrite, // save mode: the chosen file exists
        Chosen,
        Cancelled,
    };

    // `typeName` and `extension` are the file-type row's ("bmp" also lists
    // PNG files and keeps only the file name of a choice in the data
    // folder); `typeFolder` is where the row's files live; `name` the
    // proposal, relative to the data folder unless absolute.
    FileChooser(bool save, const std::wstring& typeName, const std::wstring& extension,
                const std::wstring& typeFolder, const std::wstring& dataFolder, const std::wstring& name);

    const std::vector<Filter>& filters() const { return filters_; }
    int32_t filterIndex() const { return filter_; }
    void SelectFilter(int32_t index);

    const std::wstring& folder() const { return folder_; }
    // Read anew on every folder or filter change; "..", leading the list
    // unless the folder is the root, goes up.
    const std::vector<Entry>& entries() const { return entries_; }
    // A folder entry opens it; a file entry puts its name in the name box.
    void ActivateEntry(int32_t index);

    // Open mode: a name not there yet (its folder there) is taken too, for
    // a file-name plug whose module may write the file (a recorder's take).
    void AllowNewNames(bool on) { newNames_ = on; }

    const std::wstring& nameBox() const { return name_; }
    void SetName(const std::wstring& text) { name_ = text; }
    // The message of the last refused OK (empty when none).
    const std::wstring& message() const { return message_; }

    // OK: the name box names a folder (opened), a file (chosen, or in save
    // mode asked about when it exists), or nothing usable (message).
    void Ok();
    void Cancel();
    // The answer to the overwrite question.
    void AnswerOverwrite(bool yes);

    State state() const { return state_; }
    // The chosen file's full path.
    const std::wstring& chosenPath() const { return chosen_; }
    // The name handed back: relative to the data folder when the file lies
    // in it (the file name only for the "bmp" row), else the full path. A
    // file reached through a linked folder in the data folder comes back as
    // the full path it really has (relative again when that lies in the
    // data folder), since no writer follows a link below the data folder.
    std::wstring resultName() const;

private:
    void Enter(const std::wstring& folder);
    void Refresh();
    bool Passes(const std::wstring& fileName) const;

    bool save_;
    bool newNames_ = false;
    bool images_;
    std::wstring extension_;
    std::wstring dataFolder_;
    std::vector<Filter> filters_;
    int32_t filter_ = 0;
    std::wstring folder_;
    std::vector<Entry> entries_;
    std::wstring name_;
    std::wstring message_;
    std::wstring chosen_;
    State state_ = State::Open;
};

} // namespace qx
