#include "qx_vst/modules/synth/envelope_segments.h"

namespace qx {

void EnvelopeSegmentList::Publish(std::vector<EnvelopeSegment> segments)
{
    records_.push_back(std::make_unique<EnvelopeSegmentRecord>(std::move(segments)));
    current_.store(records_.back().get());
    Collect();
}

void EnvelopeSegmentList::Collect()
{
    // A reader that starts after this load sees the newest record, which is
    // kept; one that started before may hold any record not yet counted.
    if (loading_.load() != 0)
        return;
    const size_t keep = 2;
    for (size_t i = 0; i + keep < records_.size();)
        if (records_[i]->references() == 0)
            records_.erase(records_.begin() + (std::ptrdiff_t)i);
        else
            ++i;
}

EnvelopeSegmentRecord* EnvelopeSegmentList::Acquire() const
{
    loading_.fetch_add(1);
    EnvelopeSegmentRecord* r = current_.load();
    if (r)
        r->AddRef();
    loading_.fetch_sub(1);
    return r;
}

} // namespace qx
