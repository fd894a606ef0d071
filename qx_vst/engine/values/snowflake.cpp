/*
 * Hands out int32 handles and maps each back to its object; new handles come from a pseudo-random
 * sequence, redrawn while the map already holds the number.
 */
#include "qx_vst/engine/values/snowflake.h"

#include <ctime>

namespace qx {

SnowflakeRegistry::SnowflakeRegistry()
    : SnowflakeRegistry((uint32_t)((uint64_t)std::time(nullptr) % 0x7fffffffu))
{
}

SnowflakeRegistry::SnowflakeRegistry(uint32_t seed) : state_(seed % 0x7fffffffu)
{
    // Zero would multiply to zero for ever, so NewHandle could never move on from it.
    if (state_ == 0)
        state_ = 1;
}

int32_t SnowflakeRegistry::NewHandle()
{
    for (;;)
    {
        // The modulus is prime, so a non-zero state never becomes zero and handles stay within
        // 1..2147483646, clear of the negative marks. State 1 gives 48271. The product needs 64
        // bits.
        state_ = (uint32_t)(((uint64_t)state_ * 48271u) % 2147483647u);
        int32_t candidate = (int32_t)(state_ & 0x7fffffffu);
        if (map_.find(candidate) == map_.end())
            return candidate;
    }
}

void SnowflakeRegistry::Register(UniqueSnowflake* object)
{
    for (;;)
    {
        auto [it, inserted] = map_.emplace(object->getHandle(), object);
        if (inserted || it->second == object)
            return;
        object->setHandle(NewHandle());
    }
}

void SnowflakeRegistry::RegisterNew(UniqueSnowflake* object)
{
    object->setHandle(NewHandle());
    Register(object);
}

void SnowflakeRegistry::Unregister(UniqueSnowflake* object)
{
    if (object->getHandle() < 0)
        return;
    auto it = map_.find(object->getHandle());
    if (it != map_.end() && it->second == object)
        map_.erase(it);
    object->setHandle(-2);
}

bool SnowflakeRegistry::isHandleClash(const UniqueSnowflake* object) const
{
    auto it = map_.find(object->getHandle());
    return it != map_.end() && it->second != object;
}

UniqueSnowflake* SnowflakeRegistry::findObject(int32_t handle) const
{
    auto it = map_.find(handle);
    return it == map_.end() ? nullptr : it->second;
}

} // namespace qx
