// gridmeter's main under another name, for the fuzzing harness.
#define main ProgramMain
#include "../gridmeter/main.cpp"
