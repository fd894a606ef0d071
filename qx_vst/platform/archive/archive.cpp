/*
 * Turns values, text and object graphs into bytes and back, in the one direction the constructor
 * fixes. Reads check the bytes left, then move position_ on; writes append to bytes_. Classes and
 * objects share one run of indices from 1 up, and a repeated one is stored as a tag with its
 * index. A new entry's own index is not stored, so loading must add to loaded_ in the same order
 * in which storing calls nextIndex. Objects reach their children by calling the archive again from
 * Serialize.
 */
#include "qx_vst/platform/archive/archive.h"

#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/archive_object.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {
constexpr uint16_t kNullTag = 0;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
// An index of 0x7FFF or more does not fit the 16-bit tag: this value announces a 32-bit tag, whose
// top bit marks a class.
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint32_t kMaxMapCount = 0x3FFFFFFE;
} // namespace

Archive::Archive() : loading_(false) {}

Archive::Archive(std::vector<uint8_t> bytes) : loading_(true), bytes_(std::move(bytes))
{
    // Takes slot 0, the null tag, so that the first class read gets index 1 as it did when stored.
    loaded_.push_back({});
}

// Null data gives an empty archive whatever the size says, so the first read throws EndOfFile.
Archive::Archive(const void* data, size_t size)
    : loading_(true),
      bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data ? size : 0))
{
    loaded_.push_back({});
}

Archive::~Archive() = default;

void Archive::RequireBytes(uint64_t size) const
{
    if (!loading_)
        throw ArchiveException(ArchiveException::Cause::WriteOnly, "archive: read while storing");
    if (size > getRemaining())
        throw ArchiveException(ArchiveException::Cause::EndOfFile,
                               "archive: unexpected end of data at byte " + std::to_string(position_));
}

void Archive::Read(void* data, size_t size)
{
    RequireBytes(size);
    // With nothing to copy, both pointers may be null, which memcpy does not allow.
    if (size)
        std::memcpy(data, bytes_.data() + position_, size);
    position_ += size;
}

void Archive::Write(const void* data, size_t size)
{
    if (loading_)
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "archive: write while loading");
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

uint32_t Archive::ReadCount(uint32_t minBytesPerItem)
{
    uint16_t w = 0;
    *this >> w;
    // Counts up to 65534 take one word; 65535 is the escape, so it is itself stored long, as FF FF
    // FF FF 00 00.
    uint32_t count = w;
    if (w == 0xFFFF)
        *this >> count;
    // Multiplied in 64 bits: 0x40000000 items of 4 bytes would wrap to 0 in 32 bits and pass the
    // check.
    RequireBytes((uint64_t)count * minBytesPerItem);
    return count;
}

uint32_t Archive::ReadInt32Count(uint32_t minBytesPerItem, const char* negativeText)
{
    int32_t count = 0;
    *this >> count;
    // Tested before the cast, which would turn -1 into 4294967295.
    if (count < 0)
        throw ArchiveException(ArchiveException::Cause::BadData, negativeText);
    RequireBytes((uint64_t)count * minBytesPerItem);
    return (uint32_t)count;
}

void Archive::WriteCount(uint32_t count)
{
    if (count < 0xFFFF)
        *this << (uint16_t)count;
    else
    {
        *this << (uint16_t)0xFFFF;
        *this << count;
    }
}

// Length prefix: a byte below 0xFF, else a word below 0xFFFF, else a dword
// below 0xFFFFFFFF, else a qword. 0xFF 0xFFFE in front marks UTF-16 text.
uint64_t Archive::readStringLength(int& charSize)
{
    // The bytes FF FE FF 05 trace as escape, marker word 0xFFFE, then length 5 in two-byte units.
    // Without the marker the length counts single bytes.
    charSize = 1;
    uint8_t b = 0;
    *this >> b;
    if (b < 0xFF)
        return b;
    uint16_t w = 0;
    *this >> w;
    if (w == 0xFFFE)
    {
        charSize = 2;
        *this >> b;
        if (b < 0xFF)
            return b;
        *this >> w;
    }
    if (w < 0xFFFF)
        return w;
    uint32_t d = 0;
    *this >> d;
    if (d < 0xFFFFFFFFu)
        return d;
    uint64_t q = 0;
    *this >> q;
    return q;
}

std::wstring Archive::ReadString()
{
    int charSize = 1;
    const uint64_t length = readStringLength(charSize);
    // Divides instead of multiplying, since a 64-bit length times 2 could wrap. With 11 bytes
    // left, at most 5 two-byte units pass.
    if (length > getRemaining() / (uint64_t)charSize)
        throw ArchiveException(ArchiveException::Cause::EndOfFile,
                               "archive: string length " + std::to_string(length) +
                                   " exceeds the data left at byte " + std::to_string(position_));
    const uint8_t* p = bytes_.data() + position_;
    position_ += (size_t)length * charSize;
    if (charSize == 1)
        return DecodeCp1252(reinterpret_cast<const char*>(p), (size_t)length);
    std::u16string units((size_t)length, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (char16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    return FromUtf16(units);
}

void Archive::WriteString(const std::wstring& text)
{
    // The stored length counts UTF-16 units, not characters; "A" becomes FF FE FF 01 41 00.
    const std::u16string units = ToUtf16(text);
    const uint64_t n = units.size();
    *this << (uint8_t)0xFF << (uint16_t)0xFFFE;
    if (n < 0xFF)
        *this << (uint8_t)n;
    else if (n < 0xFFFE)
        *this << (uint8_t)0xFF << (uint16_t)n;
    else if (n < 0xFFFFFFFFu)
        *this << (uint8_t)0xFF << (uint16_t)0xFFFF << (uint32_t)n;
    else
        *this << (uint8_t)0xFF << (uint16_t)0xFFFF << (uint32_t)0xFFFFFFFFu << n;
    std::vector<uint8_t> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        bytes[2 * i] = (uint8_t)(units[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(units[i] >> 8);
    }
    Write(bytes.data(), bytes.size());
}

std::string Archive::ReadByteString()
{
    uint32_t count = 0;
    *this >> count;
    // Checked before the string is built, so a bad count cannot cause a huge allocation.
    RequireBytes(count);
    std::string out(reinterpret_cast<const char*>(bytes_.data() + position_), count);
    position_ += count;
    return out;
}

void Archive::WriteByteString(const std::string& bytes)
{
    *this << (uint32_t)bytes.size();
    Write(bytes.data(), bytes.size());
}

// --- objects ---

const ArchiveClass* Archive::readNewClass(uint16_t& schema)
{
    uint16_t nameLength = 0;
    *this >> schema >> nameLength;
    RequireBytes(nameLength);
    std::string name(reinterpret_cast<const char*>(bytes_.data() + position_), nameLength);
    position_ += nameLength;
    const ArchiveClass* cls = ArchiveClass::find(name);
    if (!cls)
        throw ArchiveException(ArchiveException::Cause::BadClass, "archive: unknown class \"" + name + "\"");
    if (!cls->acceptsSchema(schema))
        throw ArchiveException(ArchiveException::Cause::BadSchema,
                               "archive: class \"" + name + "\" stored with schema " + std::to_string(schema));
    // size() is the index the next entry gets; beyond this limit it could run into the class bit
    // of a 32-bit tag.
    if (loaded_.size() > kMaxMapCount)
        throw ArchiveException(ArchiveException::Cause::BadIndex, "archive: too many objects");
    LoadEntry e;
    e.cls = cls;
    e.schema = schema;
    // The class takes its index here, before its first object takes the next one, as writeClass
    // and WriteObject do.
    loaded_.push_back(e);
    return cls;
}

ArchiveObject* Archive::readObject(AcceptFn accept)
{
    // Tested before the tag is read, so at the limit even a null or a repeated object is refused.
    if (depth_ >= kMaxObjectDepth)
        throw ArchiveException(ArchiveException::Cause::BadData, "archive: objects nested more than " +
                                                                     std::to_string(kMaxObjectDepth) +
                                                                     " deep");
    uint16_t tag = 0;
    *this >> tag;

    const ArchiveClass* cls = nullptr;
    uint16_t schema = 0;
    if (tag == kNewClassTag)
        cls = readNewClass(schema);
    else
    {
        uint32_t full = tag;
        if (tag == kBigObjectTag)
            *this >> full;
        else if (tag & kClassTag)
            full = kBigClassTag | (tag & ~kClassTag);

        const uint32_t index = full & ~kBigClassTag;
        if (index >= loaded_.size())
            throw ArchiveException(ArchiveException::Cause::BadIndex,
                                   "archive: tag " + std::to_string(index) + " names nothing");
        LoadEntry& e = loaded_[index];
        if (full & kBigClassTag)
        {
            if (!e.cls)
                throw ArchiveException(ArchiveException::Cause::BadIndex,
                                       "archive: tag " + std::to_string(index) + " is not a class");
            cls = e.cls;
            schema = e.schema;
        }
        else
        {
            // Null returns before accept is asked, so typed reads can return null too.
            if (index == kNullTag)
                return nullptr;
            // Empty for a class entry, and for an object that was deleted after its body failed.
            if (!e.object)
                throw ArchiveException(ArchiveException::Cause::BadIndex,
                                       "archive: tag " + std::to_string(index) + " is not an object");
            if (accept && !accept(e.object))
                throw ArchiveException(ArchiveException::Cause::BadClass,
                                       "archive: object of unexpected class");
            // Someone now holds this pointer, so the error path below must not delete the object.
            e.referenced = true;
            return e.object;
        }
    }

    ArchiveObject* object = cls->create();
    if (!object)
        throw ArchiveException(ArchiveException::Cause::BadClass,
                               "archive: class \"" + cls->name() + "\" cannot be created");
    // Checked before the object is registered, while deleting it cannot leave a pointer behind in
    // loaded_.
    if (accept && !accept(object))
    {
        delete object;
        throw ArchiveException(ArchiveException::Cause::BadClass,
                               "archive: object of unexpected class \"" + cls->name() + "\"");
    }
    if (loaded_.size() > kMaxMapCount)
    {
        delete object;
        throw ArchiveException(ArchiveException::Cause::BadIndex, "archive: too many objects");
    }
    const size_t index = loaded_.size();
    LoadEntry e;
    e.object = object;
    e.readBy = reading_;
    // Registered before the body is read, so a child that refers back to its parent finds it.
    loaded_.push_back(e);

    // Nested reads overwrite these; restoring them lets the outer body still see its own schema
    // after reading a child.
    const uint16_t outerSchema = objectSchema_;
    ArchiveObject* const outerReading = reading_;
    objectSchema_ = schema;
    reading_ = object;
    ++depth_;
    try
    {
        object->Serialize(*this);
    }
    catch (...)
    {
        objectSchema_ = outerSchema;
        reading_ = outerReading;
        // Looked up by index because nested reads may have grown loaded_ and moved its entries.
        --depth_;
        // Only a cycle could have handed the object out; otherwise nobody has it.
        if (!keepObjectsOnError_ && !loaded_[index].referenced)
        {
            // The cleared entry keeps its slot, so later indices stay valid and a tag naming it
            // throws BadIndex.
            loaded_[index].object = nullptr;
            delete object;
        }
        throw;
    }
    objectSchema_ = outerSchema;
    reading_ = outerReading;
    --depth_;
    return object;
}

std::vector<Archive::CreatedObject> Archive::getCreatedObjects() const
{
    std::vector<CreatedObject> out;
    // Entries come in order of creation, a parent before the objects its body created. Class
    // entries, the null slot and deleted objects have no pointer and are skipped.
    for (const LoadEntry& e : loaded_)
        if (e.object)
            out.push_back({e.object, e.readBy});
    return out;
}

uint32_t Archive::nextIndex()
{
    if (storeCount_ > kMaxMapCount)
        throw ArchiveException(ArchiveException::Cause::BadIndex, "archive: too many objects");
    // Returns the old value; the count starts at 1 because index 0 means null.
    return storeCount_++;
}

void Archive::writeTag(uint32_t index, bool isClass)
{
    // The limit also protects the new-class tag: index 0x7FFF with the class bit set would be
    // 0xFFFF.
    if (index < kBigObjectTag)
        *this << (uint16_t)(isClass ? (kClassTag | index) : index);
    else
        *this << kBigObjectTag << (uint32_t)(isClass ? (kBigClassTag | index) : index);
}

void Archive::writeClass(const ArchiveClass& cls)
{
    // Classes are known by address here, while WriteNewObjectTag knows them by name in a map of
    // its own; both draw indices from the same counter.
    auto it = storedIndex_.find(&cls);
    if (it != storedIndex_.end())
    {
        writeTag(it->second, true);
        return;
    }
    const std::string& name = cls.name();
    *this << kNewClassTag << cls.storedSchema() << (uint16_t)name.size();
    Write(name.data(), name.size());
    storedIndex_.emplace(&cls, nextIndex());
}

uint32_t Archive::WriteNewObjectTag(const std::string& className, uint16_t schema)
{
    if (loading_)
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "archive: write while loading");
    auto it = storedClassByName_.find(className);
    if (it != storedClassByName_.end())
        writeTag(it->second, true);
    else
    {
        *this << kNewClassTag << schema << (uint16_t)className.size();
        Write(className.data(), className.size());
        storedClassByName_.emplace(className, nextIndex());
    }
    // The object's index is used up even if the caller writes no body. The first call for a name
    // gives the class 1 and returns 2; a second call writes tag 0x8001 and returns 3.
    return nextIndex();
}

void Archive::WriteObjectReference(uint32_t index)
{
    if (loading_)
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "archive: write while loading");
    // The index is not checked against what was stored; 0 writes the null tag.
    writeTag(index, false);
}

void Archive::WriteObject(ArchiveObject* object)
{
    if (loading_)
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "archive: write while loading");
    if (!object)
    {
        *this << kNullTag;
        return;
    }
    // Objects are told apart by address, so they must stay alive until storing ends: a new object
    // at a freed address would be written as a reference to the old one.
    auto it = storedIndex_.find(object);
    if (it != storedIndex_.end())
    {
        writeTag(it->second, false);
        return;
    }
    writeClass(object->getArchiveClass());
    // The index is given before the body is written, so a cycle ends in a reference instead of
    // endless recursion, and the numbering matches readObject.
    storedIndex_.emplace(object, nextIndex());
    object->Serialize(*this);
}

} // namespace qx
