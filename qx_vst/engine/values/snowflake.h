#pragma once
// The int32 handle shared by a document object or GUI-side parameter and its
// DSP twin, and the document's registry that keeps handles unique.
// GUI thread only.
#include <cstdint>
#include <cstddef>
#include <map>

namespace qx {

class UniqueSnowflake
{
public:
    UniqueSnowflake() = default;
    virtual ~UniqueSnowflake() = default;
    int32_t getHandle() const { return handle_; }
    void setHandle(int32_t h) { handle_ = h; }

private:
    int32_t handle_ = -1; // -1 none given, -2 unregistered
};

class SnowflakeRegistry
{
public:
    SnowflakeRegistry();
    explicit SnowflakeRegistry(uint32_t seed);

    int32_t NewHandle();
    // A handle already held by another object is replaced by a new one.
    void Register(UniqueSnowflake* object);
    void RegisterNew(UniqueSnowflake* object);
    void Unregister(UniqueSnowflake* object);
    void RemoveHandle(int32_t handle) { map_.erase(handle); }
    bool isHandleClash(const UniqueSnowflake* object) const;
    UniqueSnowflake* findObject(int32_t handle) const;
    UniqueSnowflake* getObject(int32_t handle) const { return map_.at(handle); }
    size_t size() const { return map_.size(); }

private:
    std::map<int32_t, UniqueSnowflake*> map_;
    uint32_t state_;
};

} // namespace qx
