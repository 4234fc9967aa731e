// Fuzzing harness: runs one program's real main on the input file, with the
// other arguments chosen by the file's last byte, so that the fuzzer varies
// them too (the byte rarely matters to the image: offsets count from the
// start). Built once per program, with the program's main renamed.
//
//   bits 0-2: threshold word, from the table below (both polarities)
//   bits 3-4: curvemeter's segment (none, 1, 2, 5); gridmeter ignores them
//   bit 5:    pixel sizes 0.5 and 2
#include <cstdio>
#include <vector>

int ProgramMain(int argc, char **argv);

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage : %s INPUT\n", argv[0]);
    return 2;
  }
  int last = 0;
  if (std::FILE *f = std::fopen(argv[1], "rb")) {
    if (std::fseek(f, -1, SEEK_END) == 0) last = std::getc(f);
    std::fclose(f);
  }
  if (last < 0) last = 0;

  static const char *const thresholds[] = {"1", "128", "32768", "0", "65535", "-128", "-0", "--5"};
  static const char *const segments[] = {nullptr, "1", "2", "5"};
  static char half[] = "0.5", two[] = "2";
  std::vector<char *> args = {argv[0], argv[1]};
  if (last & 0x20) {
    args.push_back(half);
    args.push_back(two);
  }
#ifdef FUZZ_CURVEMETER
  if (const char *segment = segments[last >> 3 & 3]) args.push_back(const_cast<char *>(segment));
#else
  (void)segments;
#endif
  args.push_back(const_cast<char *>(thresholds[last & 7]));
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return ProgramMain(count, args.data());
}
