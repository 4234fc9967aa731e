// Reading a file with the reader under test, in process or in a child.
#ifndef TESTS_READING_H
#define TESTS_READING_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process.h"

struct Image {
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  std::vector<std::uint16_t> samples;  // row after row
};

// Reads in this process: the file must be readable.
Image Read(const std::string &path);

// Reads `path` row by row through a handle and hands each row to `row`, as
// the programs read; a failure prints "PATH : MESSAGE" on standard error and
// ends the process with its status, as the programs do (for a child).
void EachRowOrExit(const std::string &path, const std::function<void(const std::uint16_t *row, std::uint32_t width)> &row);

// Reads as both programs do, in a child, for the exact diagnostics. With
// `memory_limit` set, the child's address space may grow by that many bytes.
Outcome ReadIn(const std::string &path, long memory_limit = 0);

#endif
