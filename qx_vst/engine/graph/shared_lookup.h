#pragma once
// Named tables shared by modules, per audio master or by the whole process.
// The process-wide list is guarded by one lock; filling happens outside it.
#include <atomic>
#include <cstdint>
#include <string>

namespace qx {

class IQxAudioMaster;
class ug_base;

class LookupTable
{
public:
    explicit LookupTable(bool integer) : integer_(integer) {}
    virtual ~LookupTable();
    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    // Entries are 32-byte aligned and not cleared; size is set only on success.
    void Allocate(int32_t n);
    // Magnitudes below 1e-20 (compared in double) are stored as 0.
    void SetValue(int32_t index, float x);
    float getValue(int32_t index) const { return entries_[index].f; }
    void SetInteger(int32_t index, int32_t v) { entries_[index].i = v; }
    int32_t getInteger(int32_t index) const { return entries_[index].i; }
    float* floats() { return &entries_[0].f; }
    int32_t* integers() { return &entries_[0].i; }
    int32_t getSize() const { return size_; }
    bool isInteger() const { return integer_; }

    // Set by the first user once the table holds its values.
    bool isInitialised() const { return initialised_.load(std::memory_order_acquire); }
    void setInitialised() { initialised_.store(true, std::memory_order_release); }

private:
    union Entry
    {
        float f;
        int32_t i;
    };
    Entry* entries_ = nullptr;
    int32_t size_ = 0;
    bool integer_;
    std::atomic<bool> initialised_{false};
};

namespace SharedLookupTables {
// Finds the table (name, key, owner), or with create makes and lists a new one.
// owner null means shared by every master in the process.
LookupTable* FindOrCreate(const std::wstring& name, int32_t key, const void* owner, int32_t size,
                          bool integer, bool create);
// Number of tables in the process-wide list (for diagnostics and tests).
size_t Count();
} // namespace SharedLookupTables

// A module's reference to one 517-entry table shared by all masters.
struct SharedTableRef
{
    LookupTable* table = nullptr;
    int32_t key = -99;
    // True when the caller is the first user and must fill the table now.
    bool Create(ug_base* module, const std::wstring& name, int32_t key);
};

// The 8-tap windowed-sinc kernel at 33 phases ("Sine-C Interpolation", 320 floats).
const float* getSincInterpolationTable(IQxAudioMaster* master);

bool IsDenormalFloat(float x);

} // namespace qx
