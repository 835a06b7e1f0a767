/*
 * Hands the command line to RunDrovana, whose exit status becomes the process's.
 */
#include "drovanaprogram.h"

int main(int argc, char** argv) {
    return RunDrovana(argc, argv);
}
