#pragma once
// A graph-building failure; thrown by value and caught where the DSP is built.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class ug_base;

struct QxException
{
    enum Code : int32_t
    {
        FeedbackLoop = 1,
        SeveralNoteSources = 2,
        PolyphonicFeedback = 3,
    };
    int32_t code = 0;
    ug_base* module = nullptr;
    int32_t reserved = 0;
    std::wstring text;
    std::vector<int32_t> handles;
};

} // namespace qx
