#pragma once
// The one error type of the archive layer. Loaders catch it and refuse the
// data; nothing in the layer aborts or reads past the end of its bytes.
#include <stdexcept>
#include <string>

namespace qx {

class ArchiveException : public std::runtime_error
{
public:
    enum class Cause
    {
        EndOfFile, // fewer bytes remain than a field or length needs
        ReadOnly,  // a write on a loading archive
        WriteOnly, // a read on a storing archive
        BadIndex,  // an object or class tag that names nothing seen before
        BadClass,  // an unknown class name, or an object of an unexpected class
        BadSchema, // a class stored with a schema its reader does not accept
        BadData,   // objects that read well but do not fit together, or nest too deeply
    };

    ArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

} // namespace qx
