#pragma once
// A unit generator that picks entries of a list the document holds: the list
// its module's first enum output presents, its own or that of the plug it is
// wired to. The document hands the text over while the graph is generated
// (GUI thread), so the audio thread never parses it.
#include <string>

namespace qx {

class DocumentEnumListUser
{
public:
    virtual ~DocumentEnumListUser() = default;
    virtual void setEnumListText(const std::wstring& list) = 0;
};

} // namespace qx
