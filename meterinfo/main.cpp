// meterinfo: what gridmeter and curvemeter will see in a TIFF file, what
// to type, and which of the newer front ends read it.
//
//   meterinfo [--json] TIFF
//
// The report is the library's (rif::DescribeFile, lib/files/info.cpp), which
// the Python module's meters.info gives as a dict. --json gives it as one
// JSON object, its errors included. Exit status 0 once the report is
// printed, whether the programs read the file or not; 1 for a usage error,
// a file whose directory cannot be listed (the reader's words, "PATH :
// MESSAGE") or memory refused.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "meters.h"
#include "version.h"

namespace {

// --- meterinfo's own messages --------------------------------------------------------

constexpr char kUsage[] = "usage : meterinfo [--json] TIFF";
constexpr char kUnknownOption[] = "meterinfo: unknown option ";  // and the word
constexpr char kExtraOperand[] = "meterinfo: extra operand ";    // and the word
constexpr char kHelp[] =
    "usage : meterinfo [--json] TIFF\n"
    "Tells what gridmeter and curvemeter will see in TIFF and what to type:\n"
    "size, bits, compression, layout, pages, photometric interpretation, the\n"
    "samples in use, Otsu's threshold as each program's word, the pixel size,\n"
    "what the frame adds; for a file they refuse, the reason and one command\n"
    "that converts it. Options may come before or after TIFF; -- ends them.\n"
    "  --json     the same as one JSON object, errors included\n"
    "  --help     this text\n"
    "  --version  the version\n";

// An error: "TEXT" on standard error, or with --json one object on
// standard output, {"path": ..., "status": 1, "error": TEXT}, so that a
// caller that parses the output parses its errors too.
int Fail(bool json, const std::string *path, const std::string &text) {
  if (json)
    std::fputs(rif::InfoError(path, text).c_str(), stdout);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // Options may stand anywhere before "--"; --json anywhere makes every
  // answer JSON, the errors about the other words included.
  bool json = false;
  for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k)
    if (std::strcmp(argv[k], "--json") == 0) json = true;
  std::vector<std::string> operands;
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    if (options_end || word.size() < 2 || word[0] != '-') {
      operands.push_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "--help") {
      std::fputs(kHelp, stdout);
      return meters::CheckedOutput().Close();
    } else if (word == "--version") {
      std::printf("meterinfo %s\n", METERS_VERSION);
      return meters::CheckedOutput().Close();
    } else if (word != "--json") {
      return Fail(json, nullptr, kUnknownOption + word + "\n" + kUsage);
    }
  }
  if (operands.size() > 1) return Fail(json, nullptr, kExtraOperand + operands[1] + "\n" + kUsage);
  if (operands.empty()) return Fail(json, nullptr, kUsage);

  const rif::FileReport report = rif::DescribeFile(operands[0], json);
  if (report.status != 0) return Fail(json, &operands[0], report.error);
  // A report that cannot be written (a full disk, a closed output) is an
  // error, said on standard error.
  meters::CheckedOutput output;
  output.Write(report.out);
  return output.Close();
}
