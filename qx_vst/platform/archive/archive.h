#pragma once
// A reading or storing archive over bytes in memory, in the class library's
// usual binary form: little-endian integers, bool as one byte, counts of 16
// bits with an escape, wide strings with a Unicode-marked length prefix, and
// objects by class tag (docs/archive-format.md gives the byte layouts).
// One archive is used by one thread at a time. Every read checks what remains
// and throws ArchiveException (EndOfFile) instead of reading past the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qx_vst/platform/archive/archive_exception.h"

namespace qx {

class ArchiveObject;
class ArchiveClass;

class Archive
{
public:
    // Storing: bytes collect in getBytes().
    Archive();
    // Loading: the archive keeps its own copy of the bytes.
    explicit Archive(std::vector<uint8_t> bytes);
    Archive(const void* data, size_t size);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsLoading() const { return loading_; }
    bool IsStoring() const { return !loading_; }

    // Raw bytes. Read throws WriteOnly on a storing archive and EndOfFile when
    // fewer than size bytes remain (nothing is consumed then); Write throws
    // ReadOnly on a loading archive.
    void Read(void* data, size_t size);
    void Write(const void* data, size_t size);
    // Throws EndOfFile unless at least size more bytes can be read.
    void RequireBytes(uint64_t size) const;
    size_t getPosition() const { return position_; }
    size_t getRemaining() const { return bytes_.size() - position_; }
    const std::vector<uint8_t>& getBytes() const { return bytes_; }

    template <typename T> Archive& operator>>(T& v) requires std::is_arithmetic_v<T>
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            uint8_t b = 0;
            Read(&b, 1);
            v = b != 0;
        }
        else
        {
            uint8_t b[sizeof(T)];
            Read(b, sizeof b);
            v = fromLittleEndian<T>(b);
        }
        return *this;
    }
    template <typename T> Archive& operator<<(T v) requires std::is_arithmetic_v<T>
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            uint8_t b = v ? 1 : 0;
            Write(&b, 1);
        }
        else
        {
            uint8_t b[sizeof(T)];
            toLittleEndian(v, b);
            Write(b, sizeof b);
        }
        return *this;
    }

    // Element counts: 16 bits, 0xFFFF escapes to 32 bits. A count read with a
    // minimum item size larger than 0 is checked against the bytes left, so a
    // caller never sizes a container from an impossible count.
    uint32_t ReadCount(uint32_t minBytesPerItem = 0);
    void WriteCount(uint32_t count);
    // A count stored as a plain int32: a negative one is bad data (thrown
    // with the given text), a positive one is checked like ReadCount's.
    uint32_t ReadInt32Count(uint32_t minBytesPerItem, const char* negativeText);

    // Wide text in the archived string form (Unicode-marked; ANSI strings of
    // older archives are read as Windows-1252).
    std::wstring ReadString();
    void WriteString(const std::wstring& text);
    // Narrow bytes: a uint32 byte count, then the bytes.
    std::string ReadByteString();
    void WriteByteString(const std::string& bytes);

    // Objects by class tag. A new object is created by class name, registered
    // before its body is read (so references may form cycles) and then reads
    // its body. The caller owns new objects; a tag of an object seen before
    // returns the same pointer. When a new object's body throws and nothing
    // took a reference to it meanwhile, the archive deletes it before
    // rethrowing. Null is a valid stored object.
    ArchiveObject* ReadObject() { return readObject(nullptr); }
    // As ReadObject, refusing (BadClass) an object that is not a T.
    template <typename T> T* ReadObjectAs()
    {
        return static_cast<T*>(
            readObject([](const ArchiveObject* o) { return dynamic_cast<const T*>(o) != nullptr; }));
    }
    // As ReadObjectAs for interfaces that are not archive objects themselves.
    template <typename T> T* ReadObjectCast()
    {
        return dynamic_cast<T*>(
            readObject([](const ArchiveObject* o) { return dynamic_cast<const T*>(o) != nullptr; }));
    }
    void WriteObject(ArchiveObject* object);
    // Storing by class name, for writers that build records field by field
    // (test fixtures): the class tag of a new object (a class record the
    // first time a name is used, then a reference to it); returns the index
    // the new object takes. The caller writes the body next.
    uint32_t WriteNewObjectTag(const std::string& className, uint16_t schema);
    // The tag of an object stored before (or any index, to build bad data).
    void WriteObjectReference(uint32_t index);

    // Objects may nest this deep (an object read while reading another);
    // deeper data throws BadData instead of exhausting the stack.
    static constexpr int kMaxObjectDepth = 1000;

    // Loaders of object graphs that clean up themselves: while set, the
    // archive never deletes an object it created, also when its body throws;
    // getCreatedObjects lists every object this archive created, each with
    // the object whose body was being read at the time (null at top level).
    void setKeepObjectsOnError(bool keep) { keepObjectsOnError_ = keep; }
    struct CreatedObject
    {
        ArchiveObject* object;
        ArchiveObject* readBy;
    };
    std::vector<CreatedObject> getCreatedObjects() const;
    // Entries (classes and objects) read so far: unchanged by a read that
    // named an object read before.
    size_t getEntryCount() const { return loaded_.size(); }
    // Schema stored for the object whose body is being read.
    uint16_t getObjectSchema() const { return objectSchema_; }

    // Version of the project being read; set by whoever reads its header,
    // compared by the records whose layout changed between versions.
    int32_t getDocumentVersion() const { return documentVersion_; }
    void setDocumentVersion(int32_t version) { documentVersion_ = version; }

private:
    struct LoadEntry
    {
        const ArchiveClass* cls = nullptr; // a class entry
        ArchiveObject* object = nullptr;   // an object entry
        uint16_t schema = 0;
        bool referenced = false;
        ArchiveObject* readBy = nullptr;
    };
    using AcceptFn = bool (*)(const ArchiveObject*);

    ArchiveObject* readObject(AcceptFn accept);
    const ArchiveClass* readNewClass(uint16_t& schema);
    void writeClass(const ArchiveClass& cls);
    void writeTag(uint32_t index, bool isClass);
    uint32_t nextIndex();
    uint64_t readStringLength(int& charSize);

    template <typename T> static T fromLittleEndian(const uint8_t* b)
    {
        using U =
            std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u |= (U)((U)b[i] << (8 * i));
        T v;
        static_assert(sizeof v == sizeof u);
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    template <typename T> static void toLittleEndian(T v, uint8_t* b)
    {
        using U =
            std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        U u;
        std::memcpy(&u, &v, sizeof u);
        for (size_t i = 0; i < sizeof(T); ++i)
            b[i] = (uint8_t)(u >> (8 * i));
    }

    bool loading_;
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    int32_t documentVersion_ = 0;
    uint16_t objectSchema_ = 0;
    std::vector<LoadEntry> loaded_;                         // index 0 is the null tag
    std::unordered_map<const void*, uint32_t> storedIndex_; // classes and objects
    uint32_t storeCount_ = 1;
    std::unordered_map<std::string, uint32_t> storedClassByName_;
    ArchiveObject* reading_ = nullptr; // the object whose body is being read
    int depth_ = 0;
    bool keepObjectsOnError_ = false;
};

inline Archive& operator>>(Archive& ar, std::wstring& text)
{
    text = ar.ReadString();
    return ar;
}
inline Archive& operator<<(Archive& ar, const std::wstring& text)
{
    ar.WriteString(text);
    return ar;
}
inline Archive& operator>>(Archive& ar, std::string& bytes)
{
    bytes = ar.ReadByteString();
    return ar;
}
inline Archive& operator<<(Archive& ar, const std::string& bytes)
{
    ar.WriteByteString(bytes);
    return ar;
}

} // namespace qx
