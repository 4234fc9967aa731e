// meters, checked standard output: the front ends' results, and the one
// line that says they were lost. A write that fails keeps the system's
// reason; the stream's error flag catches a failure that a buffered write
// met on the way (stdio may report it at any later call).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "meters.h"

namespace meters {

namespace {

constexpr char kStandardOutput[] = "standard output";

// errno after a failed stdio call, or EIO when the call set none.
int Reason() { return errno != 0 ? errno : EIO; }

}  // namespace

bool CheckedOutput::Write(const char *data, std::size_t size) {
  if (error_ != 0) return false;
  errno = 0;
  if (std::fwrite(data, 1, size, stdout) != size) error_ = Reason();
  return error_ == 0;
}

bool CheckedOutput::Print(const char *format, ...) {
  if (error_ != 0) return false;
  std::va_list args;
  va_start(args, format);
  errno = 0;
  if (std::vfprintf(stdout, format, args) < 0) error_ = Reason();
  va_end(args);
  return error_ == 0;
}

bool CheckedOutput::failed() {
  if (error_ == 0 && std::ferror(stdout)) error_ = EIO;
  return error_ != 0;
}

int CheckedOutput::Close() {
  if (error_ == 0) {
    errno = 0;
    if (std::fflush(stdout) != 0) error_ = Reason();
    else if (std::ferror(stdout)) error_ = EIO;
  }
  if (error_ == 0) return 0;
  std::fputs(rif::ErrorLine(kStandardOutput, std::string(std::strerror(error_)) + ".").c_str(), stderr);
  return 1;
}

}  // namespace meters
