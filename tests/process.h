// Running code under test in a child process, with its standard output,
// standard error and exit status captured exactly.
#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "outcome.h"
#include "tiff_builder.h"

// A successful run that printed `out` and nothing else.
Outcome Printed(const std::string &out);
// A failed run (status 1) that printed `err` on standard error and nothing else.
Outcome Failed(const std::string &err);

// Runs a program; argv[0] is its path. Its standard input is a pipe that
// holds `input` (keep it under the pipe's 64 KB: nothing reads it for sure).
// With `address_space` set, the program's address space is limited to that
// many bytes, as `ulimit -v` does (not available under AddressSanitizer).
Outcome RunProgram(const std::vector<std::string> &argv, const std::string &input = "", long address_space = 0);

// Where RunProgramTo sends a program's standard output: the full disk of
// /dev/full, a closed descriptor, or a pipe whose reader is gone (with
// SIGPIPE ignored, so that the write fails rather than kill the program).
enum class LostOutput { kFullDisk, kClosed, kReaderGone };
Outcome RunProgramTo(const std::vector<std::string> &argv, LostOutput output);

// A kept input's replay, as NAME.expect holds it: line 1 the program and
// its words, FILE standing for the input's path; line 2 the exit status;
// then the expected output lines, each prefixed "out: " (standard output)
// or "err: " (standard error), FILE again standing for the path. argv[0] is
// the program's name as written there.
struct Replay {
  std::vector<std::string> argv;
  Outcome expected;
};
Replay ReadReplay(const std::string &expect, const std::string &path);

// Runs `body` in a forked child, which exits with status 0 when body returns.
// With `memory_limit` set, the child's address space may grow by at most that
// many bytes (not available under AddressSanitizer).
Outcome Isolated(const std::function<void()> &body, long memory_limit = 0);

// How many times longer than in a plain build a run may take: the sanitizers
// (one of them poisons whole allocations) and valgrind (when METERS_VALGRIND
// is set) stretch every time limit.
double Slowdown();
// Whether peak memory and address-space limits mean what they say: not under
// the sanitizers or valgrind, whose own memory comes on top.
bool MemoryIsMeasurable();

// Writes rows of 16-bit samples as an uncompressed TIFF and returns its path.
std::string Picture(const std::vector<std::vector<std::uint16_t>> &rows);

// Runs `program` on the file at `path` with the arguments that follow it.
Outcome Meter(const char *program, const std::string &path, std::vector<std::string> args);

// A fresh path in the test's own temporary folder.
std::string TempPath(const std::string &name);
// Writes `bytes` to a fresh temporary file and returns its path.
std::string WriteTemp(const std::string &name, const tiff::Bytes &bytes);

#endif
