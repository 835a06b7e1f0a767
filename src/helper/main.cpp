#include "helpermain.h"

// The helper reads no arguments.
int main() {
    return HelperMain();
}
