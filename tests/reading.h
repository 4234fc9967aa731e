// Reading a file with the reader under test, in process or in a child.
#ifndef TESTS_READING_H
#define TESTS_READING_H

#include <cstdint>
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

// Reads as both programs do, in a child, for the exact diagnostics. With
// `memory_limit` set, the child's address space may grow by that many bytes.
Outcome ReadIn(const std::string &path, long memory_limit = 0);

#endif
