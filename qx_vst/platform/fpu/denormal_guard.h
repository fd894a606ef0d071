#pragma once
// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// caller's floating-point mode on every exit, exceptions included.
#include <cstdint>

namespace qx {

class DenormalGuard
{
public:
    DenormalGuard();
    ~DenormalGuard();
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    static uint32_t currentMode();

private:
    uint32_t saved_;
};

} // namespace qx
