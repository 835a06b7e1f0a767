#pragma once

// Masks all six floating-point exceptions (invalid operation, denormal operand, division by zero,
// overflow, underflow, inexact result) in the x87 control word and in MXCSR, so that faults give
// special values instead of traps. The program body calls it first of all.
void MaskFPUExceptions();

// The x87 control word and MXCSR as they are now (tests).
unsigned short CurrentX87ControlWord();
unsigned int CurrentMXCSR();
