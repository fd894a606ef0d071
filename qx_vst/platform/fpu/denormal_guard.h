#pragma once
// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// caller's floating-point mode on every exit, exceptions included. Inline:
// the engine takes one around every host call, and the control register is
// written only when its value has to change.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace qx {

class DenormalGuard
{
public:
    DenormalGuard() : saved_(currentMode())
    {
#if defined(__x86_64__) || defined(__i386__)
        const uint32_t flushing = saved_ | kFlushToZero | kDenormalsAreZero;
        if (flushing != saved_)
            _mm_setcsr(flushing);
#endif
    }
    ~DenormalGuard()
    {
#if defined(__x86_64__) || defined(__i386__)
        // Whatever ran inside (a hosted plug-in too) may have changed it.
        if (currentMode() != saved_)
            _mm_setcsr(saved_);
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    static uint32_t currentMode()
    {
#if defined(__x86_64__) || defined(__i386__)
        return _mm_getcsr();
#else
        return 0;
#endif
    }

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr uint32_t kFlushToZero = 0x8000;      // MXCSR.FTZ
    static constexpr uint32_t kDenormalsAreZero = 0x0040; // MXCSR.DAZ
#endif
    uint32_t saved_;
};

} // namespace qx
