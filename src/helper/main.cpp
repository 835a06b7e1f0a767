#include "fpumask.h"
#include "helpermain.h"

// The helper reads no arguments.
int main() {
    // Floating-point faults give special values here too, never traps.
    MaskFPUExceptions();
    return HelperMain();
}
