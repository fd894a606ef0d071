/*
 * Saves the SSE control register, switches on the two modes that treat denormal results and
 * operands as zero, and writes the saved value back at the end of the guard's life. On other
 * processors it changes nothing.
 */
#include "qx_vst/platform/fpu/denormal_guard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace qx {

namespace {
#if defined(__x86_64__) || defined(__i386__)
constexpr uint32_t kFlushToZero = 0x8000;     // MXCSR.FTZ
constexpr uint32_t kDenormalsAreZero = 0x0040; // MXCSR.DAZ
#endif
} // namespace

uint32_t DenormalGuard::currentMode()
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

DenormalGuard::DenormalGuard() : saved_(currentMode())
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#endif
}

DenormalGuard::~DenormalGuard()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#endif
}

} // namespace qx
