#pragma once
// The drawn segments of a "Multistage Env", handed from the GUI thread to
// the audio thread. A record is immutable once made and carries an atomic
// reference count; the list that made it is the only one that deletes it,
// on the GUI thread, once nobody holds it. The audio thread only takes and
// drops references: it never allocates or frees a record.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

// The envelope a "Multistage Env" starts with.
constexpr const wchar_t* kDefaultEnvelopeText = L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)";

struct EnvelopeSegment
{
    float level = 0.0f; // target, 1.0 = full scale
    float rate = 10.0f; // level change per second
    int32_t kind = 0;   // KIND_*
};

enum EnvelopeSegmentKind : int32_t
{
    KIND_ORDINARY = 0,
    KIND_SUSTAIN = 1,
    KIND_END = 2, // the last segment that plays
};

class EnvelopeSegmentRecord
{
public:
    explicit EnvelopeSegmentRecord(std::vector<EnvelopeSegment> segments) : entries_(std::move(segments)) {}
    EnvelopeSegmentRecord(const EnvelopeSegmentRecord&) = delete;
    EnvelopeSegmentRecord& operator=(const EnvelopeSegmentRecord&) = delete;

    const EnvelopeSegment* data() const { return entries_.data(); }
    int32_t size() const { return (int32_t)entries_.size(); }

    // Any thread; Release never deletes.
    void AddRef() { references_.fetch_add(1); }
    void Release() { references_.fetch_sub(1); }
    int32_t references() const { return references_.load(); }

private:
    std::atomic<int32_t> references_{0};
    const std::vector<EnvelopeSegment> entries_;
};

// The records of one envelope, newest current. Publish and Collect run on
// the GUI thread only; Acquire on any thread, lock-free. The list must
// outlive every module that reads it.
class EnvelopeSegmentList
{
public:
    EnvelopeSegmentList() = default;
    EnvelopeSegmentList(const EnvelopeSegmentList&) = delete;
    EnvelopeSegmentList& operator=(const EnvelopeSegmentList&) = delete;

    // A new current record of these entries (the editor adds its own end
    // entry); then old records nobody holds are deleted.
    void Publish(std::vector<EnvelopeSegment> segments);
    // Deletes records with no reference, keeping the two newest.
    void Collect();
    // The current record with a reference taken for the caller, or null.
    EnvelopeSegmentRecord* Acquire() const;

    int32_t recordCount() const { return (int32_t)records_.size(); }

private:
    std::vector<std::unique_ptr<EnvelopeSegmentRecord>> records_;
    std::atomic<EnvelopeSegmentRecord*> current_{nullptr};
    // Readers between loading current_ and taking their reference: Collect
    // waits for the next call rather than free what one of them may hold.
    mutable std::atomic<int32_t> loading_{0};
};

} // namespace qx
