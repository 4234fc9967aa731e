// Both programs composed from the library in this process, as a library
// user would write them: what `gridmeter PATH ARGS...` or `curvemeter PATH
// ARGS...` prints, and its exit status, with nothing written anywhere and
// nothing shared, so that any number may run at once on any threads. The
// concurrency test and the fuzz targets compare it with the programs and
// with the plain measurements.
#ifndef TESTS_IN_PROCESS_H
#define TESTS_IN_PROCESS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "meters.h"
#include "outcome.h"

enum class Program { kGridmeter, kCurvemeter };

// Where the reader gets its file: by default it opens the path; `open`, when
// set, gives a stream instead (the fuzz targets' inputs in memory), and
// `block` sets the reader's block size.
struct Source {
  std::function<std::FILE *()> open;
  std::size_t block = rif::kLargestBlock;
};

// `args` are the words after the path, as on the command line.
Outcome InProcess(Program program, const std::string &path, const std::vector<std::string> &args,
                  const Source &source = {});

#endif
