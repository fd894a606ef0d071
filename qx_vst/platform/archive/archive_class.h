#pragma once
// Serialisable classes by name. Registered by static initialisers before any
// archive is read; looked up from any thread after that.
#include <cstdint>
#include <string>

namespace qx {

class ArchiveObject;

class ArchiveClass
{
public:
    // Set in a schema when the class reads every stored schema itself
    // (Archive::getObjectSchema tells which one it got).
    static constexpr uint32_t kVersionableSchema = 0x80000000u;
    using Factory = ArchiveObject* (*)();

    // Registers the class under its name; a second class of the same name is
    // refused (the first one stays and the duplicate is reported by name()).
    ArchiveClass(const char* name, uint32_t schema, Factory factory);

    const std::string& name() const { return name_; }
    uint32_t schema() const { return schema_; }
    uint16_t storedSchema() const { return (uint16_t)(schema_ & 0xFFFF); }
    bool acceptsSchema(uint16_t stored) const;
    ArchiveObject* create() const { return factory_ ? factory_() : nullptr; }

    // The registered class of that name, or null.
    static const ArchiveClass* find(const std::string& name);

private:
    std::string name_;
    uint32_t schema_;
    Factory factory_;
};

} // namespace qx
