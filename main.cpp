/*
 * Hands the arguments to RunOmbrel, whose result is the exit status.
 */
#include "window/startup.h"

int main(int argc, char** argv) { return ombrel::RunOmbrel(argc, argv); }
