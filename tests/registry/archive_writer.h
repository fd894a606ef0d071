/*
 * Serialises plain structs field by field into an Archive, and the version given to the writer
 * decides which fields are present. A caller fills a DescriptionRecord, passes it to
 * description(), appends any derived-class fields through the public archive, then takes the
 * bytes. Classes and objects draw their indices from one shared counter, so the order of writes
 * fixes the numbers that later class tags and back references carry.
 */
#pragma once
// Writes module-description records the way a project archive holds them
// (the records are read-only in the runtime, so tests build the bytes).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx::test {

// Not PinRecord: the project writer has one of that name, and both meet in one binary.
struct ArchivedPinRecord
{
    std::wstring name;
    int32_t pinId = 0;
    int32_t direction = 0;
    int32_t datatype = DT_FLOAT;
    uint32_t flags = 0;
};

struct ParameterRecord
{
    int32_t id = 0;
    int32_t datatype = DT_FLOAT;
    uint32_t flags = 0;
    std::wstring name;
};

struct DescriptionRecord
{
    std::wstring id = L"Archived";
    int32_t nameId = 7;
    int32_t categoryId = 8;
    uint32_t flags = 0x100;
    std::wstring name = L"Archived Name";
    std::wstring category = L"Archived Category";
    std::wstring help = L"Help";
    std::vector<ArchivedPinRecord> dspPins;
    std::vector<ArchivedPinRecord> guiPins;
    std::vector<ParameterRecord> parameters;
};

class RecordWriter
{
public:
    explicit RecordWriter(int32_t version) : version_(version) {}

    void beginObject(const std::string& cls)
    {
        // The first use of a class writes its name and gives the class an index; later uses write
        // 0x8000 combined with that index. For a description with two pins, Module_Info gets 1 and
        // its object 2, InterfaceObject gets 3 and the first pin 4, then the second pin is tagged
        // 0x8003 and numbered 5.
        auto it = classes_.find(cls);
        if (it == classes_.end())
        {
            ar << (uint16_t)0xFFFF << (uint16_t)1 << (uint16_t)cls.size();
            ar.Write(cls.data(), cls.size());
            classes_[cls] = next_++;
        }
        else
            ar << (uint16_t)(0x8000 | it->second);
        lastObject_ = next_++;
    }
    // After description() this is the last pin written, or the description itself when it has no
    // pins.
    uint32_t lastObjectIndex() const { return lastObject_; }
    void reference(uint32_t index) { ar << (uint16_t)index; }
    // Indices start at 1, which leaves 0 free to mean no object.
    void null() { ar << (uint16_t)0; }

    void pin(const ArchivedPinRecord& p)
    {
        beginObject("InterfaceObject");
        ar << p.direction << p.name << std::wstring() << std::wstring() << (int32_t)p.flags << p.datatype
           << p.pinId << (int32_t)-1 << (int32_t)0;
        // The closing field changes type, not just value: a number in later versions, a string in
        // earlier ones.
        if (version_ > 120259)
            ar << (int32_t)-1;
        else
            ar << std::wstring();
    }

    // The Module_Info record; a derived class's tail is the caller's.
    void description(const DescriptionRecord& d, const std::string& cls = "Module_Info")
    {
        beginObject(cls);
        ar << d.id << d.nameId << d.categoryId << (int32_t)d.flags;
        // The limits are exclusive: version 118000 writes name and category, but neither the help
        // text nor the parameter names.
        if (version_ > 117999)
            ar << d.name << d.category;
        if (version_ > 119069)
            ar << d.help;
        ar << (int32_t)d.dspPins.size();
        for (const ArchivedPinRecord& p : d.dspPins)
            pin(p);
        ar << (int32_t)d.guiPins.size();
        for (const ArchivedPinRecord& p : d.guiPins)
            pin(p);
        ar << (int32_t)d.parameters.size();
        // Parameters are written inline without beginObject(), so they take no index and cannot be
        // the target of reference().
        for (const ParameterRecord& p : d.parameters)
        {
            ar << p.id << p.datatype << (int32_t)p.flags;
            if (version_ > 119081)
                ar << p.name;
        }
    }

    std::vector<uint8_t> bytes() const { return ar.getBytes(); }

    Archive ar;

private:
    int32_t version_;
    std::map<std::string, uint32_t> classes_;
    uint32_t next_ = 1;
    uint32_t lastObject_ = 0;
};

} // namespace qx::test
