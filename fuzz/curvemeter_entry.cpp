// curvemeter's main under another name, for the fuzzing harness.
#define main ProgramMain
#include "../curvemeter/main.cpp"
