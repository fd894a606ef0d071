/*
 * Counts the windowed visuals and lends them one drawing tile, created on the first request while
 * the count is above zero.
 */
#include "qx_vst/panel/shared_tile.h"

#include <memory>
#include <mutex>

namespace qx {
namespace {

std::mutex& sharedDibLock()
{
    static std::mutex m;
    return m;
}

int32_t count = 0;
std::unique_ptr<platform::ImageSurface> tile;

} // namespace

void SharedTile::AddUser()
{
    std::lock_guard<std::mutex> hold(sharedDibLock());
    ++count;
}

void SharedTile::RemoveUser()
{
    std::lock_guard<std::mutex> hold(sharedDibLock());
    // The count never drops below zero; the last user's removal frees the tile, so pointers from
    // pixels() or row() end there.
    if (count > 0 && --count == 0)
        tile.reset();
}

int32_t SharedTile::userCount()
{
    std::lock_guard<std::mutex> hold(sharedDibLock());
    return count;
}

const platform::PixelSurface* SharedTile::pixels()
{
    std::lock_guard<std::mutex> hold(sharedDibLock());
    if (count > 0 && !tile)
        tile = std::make_unique<platform::ImageSurface>(kSize, kSize);
    return tile ? &tile->pixels() : nullptr;
}

uint32_t* SharedTile::row(int32_t y)
{
    // pixels() takes the lock itself; holding it here too would deadlock, as std::mutex is not
    // recursive.
    const platform::PixelSurface* p = pixels();
    return p ? p->row(y) : nullptr;
}

} // namespace qx
