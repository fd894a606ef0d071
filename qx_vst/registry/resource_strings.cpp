#include "qx_vst/registry/resource_strings.h"

namespace qx {

namespace {
struct Entry
{
    int32_t id;
    const wchar_t* text;
};
// Only these ids of the module tables have a string; every other id gives
// empty text and the description falls back to its own texts.
constexpr Entry kStrings[] = {
    {494, L"VST Input"},  {495, L"VST Output"},       {32819, L"Oscillator"},
    {32820, L"Waveform"}, {32822, L"Phase Dist Osc"},
};
constexpr size_t kMaxLength = 100;
} // namespace

std::wstring LoadResourceString(int32_t id)
{
    for (const Entry& e : kStrings)
        if (e.id == id)
            return std::wstring(e.text).substr(0, kMaxLength);
    return {};
}

} // namespace qx
