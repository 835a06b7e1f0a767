#include "fpumask.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Exception mask bits: IM, DM, ZM, OM, UM, PM. The x87 control word keeps them in bits 0-5,
// MXCSR in bits 7-12.
constexpr unsigned short X87ExceptionMask = 0x003F;
constexpr unsigned int MXCSRExceptionMask = 0x1F80;

} // namespace

unsigned short CurrentX87ControlWord() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short Word = 0;
    asm volatile("fnstcw %0" : "=m"(Word));
    return Word;
#else
    return 0;
#endif
}

unsigned int CurrentMXCSR() {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

void MaskFPUExceptions() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short Word = CurrentX87ControlWord();
    Word |= X87ExceptionMask;
    asm volatile("fldcw %0" : : "m"(Word));
    _mm_setcsr(_mm_getcsr() | MXCSRExceptionMask);
#endif
}
