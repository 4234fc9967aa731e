// Running code under test in a child process (see process.h).
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Printed and Failed build the outcome a test compares a run against: status 0 with only standard
// output, or status 1 with only standard error.
Outcome Printed(const std::string &out) { return Outcome{0, out, ""}; }
Outcome Failed(const std::string &err) { return Outcome{1, "", err}; }

namespace {

// The child wrote through a copy of this descriptor, so the shared offset sits at the end of the
// file. Without the lseek back to 0 the read would return nothing. The descriptor is closed here,
// so each one can be slurped only once.
std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The file is unlinked as soon as it is opened. The open descriptor alone keeps it alive, so
// nothing is left in the folder once it is closed.
int TempFd() {
  std::string path = TempPath("capture");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  unlink(path.c_str());
  if (fd < 0) std::abort();
  return fd;
}

// Forks; the child reads `input` from a pipe, writes its output into two
// files and runs `child`.
Outcome Fork(const std::function<void()> &child, const std::string &input = "") {
  // Both capture files are opened before the fork, so the child inherits them and the parent can
  // read them after the child ends.
  int out = TempFd(), err = TempFd(), pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::abort();
  // Flushing before fork keeps output still buffered in the parent from being copied into the
  // child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The child drops its copy of the write end. Reading standard input then sees end of file once
    // the parent closes its own end.
    close(pipe_ends[1]);
    dup2(pipe_ends[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    child();
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors, which belong to the test process, not to
    // the child.
    _exit(0);
  }
  close(pipe_ends[0]);
  // A child may stop reading, or exit, before all of it is written.
  signal(SIGPIPE, SIG_IGN);
  // A single write whose failure is ignored. Input beyond the pipe's capacity would block here
  // until the child reads it.
  if (!input.empty() && write(pipe_ends[1], input.data(), input.size()) < 0) {
  }
  close(pipe_ends[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome o;
  // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGSEGV (11)
  // gives 139.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = Slurp(out);
  o.err = Slurp(err);
  // Seconds is user plus system CPU time, not wall time.
  o.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  // On Linux ru_maxrss is in kilobytes.
  o.peak_kb = usage.ru_maxrss;
  return o;
}

// The first field of /proc/self/statm is the total program size in pages. It is 0 if the file
// can't be read, and multiplying by the page size gives bytes.
long AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

Outcome RunProgram(const std::vector<std::string> &argv, const std::string &input, long address_space) {
  return Fork([&argv, address_space] {
    // The soft and hard limits are set alike, so the program can't raise its own. Zero or a
    // negative value sets no limit.
    if (address_space > 0) {
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space);
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char *> args;
    // The const_cast is needed because execv takes non-const pointers. The strings stay alive
    // because the child execs before argv could go away.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // execv returns only on failure, and 127 then matches a shell's status for a command it can't
    // run.
    _exit(127);
  }, input);
}

Outcome RunProgramTo(const std::vector<std::string> &argv, LostOutput output) {
  int ends[2] = {-1, -1};
  // The pipe is made in the parent with its read end closed at once. Every write the child makes
  // to the other end then fails with EPIPE.
  if (output == LostOutput::kReaderGone) {
    if (pipe(ends) != 0) std::abort();
    close(ends[0]);
  }
  Outcome o = Fork([&argv, output, &ends] {
    switch (output) {
      case LostOutput::kFullDisk: {
        const int full = open("/dev/full", O_WRONLY);
        // Status 126 tells a missing /dev/full apart from a failed execv (127).
        if (full < 0) _exit(126);
        dup2(full, STDOUT_FILENO);
        close(full);
        break;
      }
      case LostOutput::kClosed:
        close(STDOUT_FILENO);
        break;
      case LostOutput::kReaderGone:
        signal(SIGPIPE, SIG_IGN);  // kept across execv
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        break;
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  });
  // The parent closes its copy of the write end only once the child has ended.
  if (ends[1] >= 0) close(ends[1]);
  return o;
}

Replay ReadReplay(const std::string &expect, const std::string &path) {
  // Every "FILE" is replaced. Moving on by the path's length skips the text just inserted, so a
  // path that itself contains "FILE" isn't replaced again.
  const auto fill = [&path](std::string text) {
    for (std::size_t at = 0; (at = text.find("FILE", at)) != std::string::npos; at += path.size())
      text.replace(at, 4, path);
    return text;
  };
  Replay replay;
  std::ifstream in(expect);
  std::string command, line;
  std::getline(in, command);
  in >> replay.expected.status;
  // After the status is read with >>, this getline consumes the rest of that line, so the loop
  // starts on the first output line.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Lines with any other prefix are skipped, and each kept line gets back its newline.
    if (line.rfind("out: ", 0) == 0) replay.expected.out += fill(line.substr(5)) + "\n";
    if (line.rfind("err: ", 0) == 0) replay.expected.err += fill(line.substr(5)) + "\n";
  }
  std::istringstream words(command);
  // The command is split on whitespace, and FILE is filled in within each word.
  for (std::string word; words >> word;) replay.argv.push_back(fill(word));
  return replay;
}

Outcome Isolated(const std::function<void()> &body, long memory_limit) {
  return Fork([&] {
    if (memory_limit > 0) {
      rlimit limit{};
      // The limit is the child's present address space plus memory_limit, measured after the fork.
      // It therefore allows growth relative to the test process's current size.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(AddressSpace() + memory_limit);
      setrlimit(RLIMIT_AS, &limit);
    }
    body();
  });
}

namespace {

bool UnderValgrind() { return std::getenv("METERS_VALGRIND") != nullptr; }

}  // namespace

double Slowdown() {
#ifdef METERS_SANITIZED
  // AddressSanitizer poisons the shadow of every allocation: for the rows of
  // an image 2^31 - 1 samples wide (6 GB that a plain build never touches)
  // that alone took 5 to 6 s of a shared 2-core machine.
  const double sanitized = 20;
#else
  const double sanitized = 1;
#endif
  // Under both the sanitizers and valgrind the factors multiply: 20 × 50 = 1000.
  return sanitized * (UnderValgrind() ? 50 : 1);
}

bool MemoryIsMeasurable() {
#ifdef METERS_SANITIZED
  return false;
#else
  return !UnderValgrind();
#endif
}

namespace {

// The test's temporary folder, removed at exit by the process that made it
// (children that exit through the code under test must leave it alone).
struct TempFolder {
  std::string path;
  // The owner is recorded when the folder is made. A forked child inherits this value with its
  // parent's pid, so its getpid differs and it leaves the folder alone.
  pid_t owner = getpid();
  TempFolder() {
    const char *base = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and non-empty. mkdtemp replaces the XXXXXX in place, which is
    // why the string's own buffer is passed.
    path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/meters-test-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (getpid() == owner) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string TempPath(const std::string &name) {
  // Both statics are created on the first call. The serial prefix keeps repeated names apart, so
  // the third call yields "3-capture".
  static TempFolder folder;
  static int serial = 0;
  return folder.path + "/" + std::to_string(++serial) + "-" + name;
}

std::string WriteTemp(const std::string &name, const tiff::Bytes &bytes) {
  std::string path = TempPath(name);
  // The temporary stream is written and closed by the end of the statement, so the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string Picture(const std::vector<std::vector<std::uint16_t>> &rows) {
  std::vector<std::uint16_t> samples;
  for (const auto &row : rows) samples.insert(samples.end(), row.begin(), row.end());
  // The width comes from the first row, so rows must not be empty, and every row is taken to be
  // that long.
  const auto width = static_cast<std::uint32_t>(rows[0].size());
  const tiff::File f =
      tiff::Gray(width, static_cast<std::uint32_t>(rows.size()), 16, {tiff::Pack(samples, width, 16, false)});
  return WriteTemp("picture.tif", f.Build());
}

Outcome Meter(const char *program, const std::string &path, std::vector<std::string> args) {
  // The program and the path go in front, so argv reads: program, path, then args.
  args.insert(args.begin(), {program, path});
  return RunProgram(args);
}
