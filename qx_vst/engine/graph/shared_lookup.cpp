/*
 * Keeps one list of lookup tables, found by name, key and owner, and hands out plain pointers to
 * them while the list keeps ownership. A table starts out unfilled: whoever gets one not yet
 * marked initialised computes its entries and then marks it. Modules ask through their master's
 * CreateSharedLookup, and the interpolation table here is requested and filled the same way.
 */
#include "qx_vst/engine/graph/shared_lookup.h"

#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/memory/aligned_memory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

LookupTable::~LookupTable() { platform::FreeAligned(entries_); }

// Leaves size_ at 0 when n is not positive or the memory is refused, which is how FindOrCreate
// notices a failure.
void LookupTable::Allocate(int32_t n)
{
    platform::FreeAligned(entries_);
    entries_ = nullptr;
    size_ = 0;
    if (n <= 0)
        return;
    // Rounds up to whole 32-byte units: 517 entries take 2068 bytes, so 2080 are requested.
    const size_t bytes = ((size_t)n * 4 + 31) & ~(size_t)31;
    entries_ = static_cast<Entry*>(platform::AllocateAligned(32, bytes));
    if (entries_)
        size_ = n;
}

void LookupTable::SetValue(int32_t index, float x)
{
    entries_[index].f = (x != 0.0f && std::fabs((double)x) < 1e-20) ? 0.0f : x;
}

// The masks are those of the "Denormal Detector": bits 30..20 clear, bits 19..0 not.
bool IsDenormalFloat(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return (b & 0x7FF00000u) == 0 && (b & 0x000FFFFFu) != 0;
}

namespace {

struct SharedLookupHolder
{
    std::unique_ptr<LookupTable> table;
    int32_t key;
    const void* owner;
    std::wstring name;
};

struct TableList
{
    std::mutex lock; // LookupTableLock
    std::vector<std::unique_ptr<SharedLookupHolder>> holders;
};

TableList& tables()
{
    // Freed when the library is unloaded: a host may load it again.
    static TableList list;
    return list;
}

} // namespace

namespace SharedLookupTables {

LookupTable* FindOrCreate(const std::wstring& name, int32_t key, const void* owner, int32_t size,
                          bool integer, bool create)
{
    TableList& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // A hit ignores size and integer: the table keeps the form its first creator gave it.
    for (auto& h : t.holders)
        if (h->key == key && h->owner == owner && h->name == name)
            return h->table.get();
    if (!create)
        return nullptr;
    auto table = std::make_unique<LookupTable>(integer);
    table->Allocate(size);
    // Nothing has been listed yet, so a failed allocation leaves no empty holder for later callers
    // to find.
    if (table->getSize() != size)
        return nullptr;
    auto h = std::make_unique<SharedLookupHolder>();
    h->table = std::move(table);
    h->key = key;
    h->owner = owner;
    h->name = name;
    LookupTable* result = h->table.get();
    // Growing the vector moves only the holders' pointers, so table addresses already handed out
    // stay valid.
    t.holders.push_back(std::move(h));
    return result;
}

size_t Count()
{
    TableList& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.holders.size();
}

} // namespace SharedLookupTables

// True means the caller must now fill the table. False covers a table already filled, none
// obtained, or no master; in the last case the table member is left untouched.
bool SharedTableRef::Create(ug_base* module, const std::wstring& name, int32_t k)
{
    if (!module->master)
        return false;
    LookupTable* tab = nullptr;
    module->master->CreateSharedLookup(name, &tab, k, 517, false, true, true);
    table = tab;
    if (tab && !tab->isInitialised())
    {
        key = k;
        return true;
    }
    return false;
}

const float* getSincInterpolationTable(IQxAudioMaster* master)
{
    LookupTable* tab = nullptr;
    master->CreateSharedLookup(L"Sine-C Interpolation", &tab, -1, 320, false, true, true);
    if (!tab)
        return nullptr;
    if (tab->isInitialised())
        return tab->floats();

    // Computed in extended precision, stored as floats.
    long double e[320] = {};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 8; ++j)
        {
            // Taps of one row lie 32 steps apart, a full sinc period. Row 16, tap j = 4 gives c =
            // 16: sinc 0.637 times squared window 0.962, about 0.612, stored at e[131].
            const int c = i - 128 + 32 * j;
            const long double w = std::cos(c * pi / 256);
            const long double s = c == 0 ? 1.0L : std::sin(c * pi / 32) / (c * pi / 32);
            e[8 * i + 7 - j] = w * w * s;
        }
    e[3] = 1.0L;
    e[256] = 0.0L;
    // Row 32 is row 0 moved one place along, so its peak sits at e[260] instead of e[3].
    for (int k = 0; k < 8; ++k)
        e[257 + k] = e[k];
    float* out = tab->floats();
    for (int g = 0; g < 33; ++g)
    {
        // Dividing each row by its sum makes its weights add up to one, so a constant signal keeps
        // its level at every fraction.
        long double sum = 0;
        for (int k = 0; k < 8 && 8 * g + k < 320; ++k)
            sum += e[8 * g + k];
        for (int k = 0; k < 8 && 8 * g + k < 320; ++k)
        {
            float v = (float)(e[8 * g + k] / sum);
            out[8 * g + k] = IsDenormalFloat(v) ? 0.0f : v;
        }
    }
    for (int k = 264; k < 320; ++k)
        out[k] = (float)e[k];
    // Marked ready only after it is filled, so a second instance never reads a half table.
    tab->setInitialised();
    return out;
}

} // namespace qx
