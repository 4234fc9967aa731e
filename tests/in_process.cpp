// Both programs composed from the library in this process (see in_process.h).
// The steps, and the order of their messages, are the programs' own.
#include "in_process.h"

#include <cstdlib>

#include "plain.h"

namespace {

// A run's output as it grows, and the reader's options that feed it.
struct Run {
  // Status 0 with empty output and errors until a failure or the final line sets them; warning and
  // error lines collect in err in the order they come.
  Outcome o{0, "", ""};
  rif::Options options;
  // A reference, so the Source given to the constructor must outlive the Run.
  const Source &source;
  std::string path;

  Run(const std::string &file, const Source &from) : source(from), path(file) {
    options.block = source.block;
    // The sink captures this, so the Run must stay where it is while an ImageFile uses these
    // options; each warning lands in this Run's err.
    options.warn = [this](const char *shown, const char *text) {
      o.err += rif::WarningLine(shown, text);
    };
  }
  // Uses the stream from source.open when one is set, else opens the path, and starts the rows as
  // well, so a fault in either step returns false with the handle holding its failure.
  bool Open(rif::ImageFile &image) const {
    return (source.open ? image.Open(path, source.open()) : image.Open(path)) && image.StartRows();
  }
  // For usage and meter errors: status 1, and the message as a line of its own.
  Outcome &Fail(const std::string &message) {
    o.status = 1;
    o.err += message + "\n";
    return o;
  }
  // Takes the handle's status and message, with the handle's path, through rif::ErrorLine.
  Outcome &Fail(const rif::ImageFile &image) {
    o.status = image.failure().status;
    o.err += rif::ErrorLine(image.path(), image.failure().message);
    return o;
  }
  // Reads every remaining row first, so the file's warnings come before the message; if that
  // reading fails, the handle's error is reported instead of the message.
  Outcome &FailAfterRows(rif::ImageFile &image, const std::string &message) {
    while (image.ReadRow() != nullptr) {
    }
    return image.failed() ? Fail(image) : Fail(message);
  }
};

Outcome Grid(const std::string &path, const std::vector<std::string> &args, const Source &source) {
  Run run(path, source);
  constexpr const char *kUsage = "usage : gridmeter TIFF {Ux Uy} threshold";
  // One word (threshold) or three (Ux Uy threshold); two or four words give the usage line.
  if (args.size() != 1 && args.size() != 3) return run.Fail(kUsage);
  // Every word before the threshold must start with a number.
  for (std::size_t k = 0; k + 1 < args.size(); ++k)
    if (!meters::StartsWithNumber(args[k].c_str(), false)) return run.Fail(kUsage);
  if (!meters::GridLevel::HoldsNumber(args.back().c_str())) return run.Fail(kUsage);
  rif::ImageFile image(run.options);
  // The file is opened only once the words pass, so a bad word never touches it.
  if (!run.Open(image)) return run.Fail(image);
  double Ux = 1.0, Uy = 1.0;
  if (args.size() == 3) {
    Ux = std::strtod(args[0].c_str(), nullptr);
    Uy = std::strtod(args[1].c_str(), nullptr);
  }
  meters::GridMeter meter(image.width(), image.height(), Ux, Uy, meters::GridLevel::FromWord(args.back().c_str()));
  while (const std::uint16_t *row = image.ReadRow()) meter.AddRow(row);
  if (image.failed()) return run.Fail(image);
  const meters::Measure m = meter.Result();
  run.o.out = Line(m.length, m.area);
  return run.o;
}

Outcome Curve(const std::string &path, const std::vector<std::string> &args, const Source &source) {
  Run run(path, source);
  constexpr const char *kUsage = "usage : curvemeter TIFF {Ux Uy} {segment} threshold";
  // One to four words: threshold, segment threshold, Ux Uy threshold, or Ux Uy segment threshold.
  if (args.empty() || args.size() > 4) return run.Fail(kUsage);
  if (args.size() >= 3 && (!meters::StartsWithNumber(args[0].c_str(), false) ||
                           !meters::StartsWithNumber(args[1].c_str(), false)))
    return run.Fail(kUsage);
  if (!meters::CurveLevel::HoldsNumber(args.back().c_str())) return run.Fail(kUsage);
  rif::ImageFile image(run.options);
  if (!run.Open(image)) return run.Fail(image);
  double Ux = 1.0, Uy = 1.0;
  std::int32_t segment = 1;
  if (args.size() >= 3) {
    Ux = std::strtod(args[0].c_str(), nullptr);
    Uy = std::strtod(args[1].c_str(), nullptr);
  }
  // Two or four words put the segment just before the threshold: {"2", "5"} gives segment 2.
  if (args.size() == 2 || args.size() == 4) {
    segment = meters::ToInt(args[args.size() - 2].c_str());
    if (segment <= 0) return run.FailAfterRows(image, "bad segment number.");
  }
  const meters::CurveLevel level = meters::CurveLevel::FromWord(args.back().c_str());
  // The first row is read before the meter is built, so a file that fails on its first row reports
  // the handle's error and no meter is made.
  const std::uint16_t *row = image.ReadRow();
  if (row == nullptr) return run.Fail(image);
  meters::CurveMeter meter(image.width(), image.height(), segment, Ux, Uy, level);
  if (!meter.ok()) return run.FailAfterRows(image, "memory allocation error.");
  for (; row != nullptr; row = image.ReadRow()) meter.AddRow(row);
  if (image.failed()) return run.Fail(image);
  const meters::Measure m = meter.Result();
  run.o.out = Line(m.length, m.area);
  return run.o;
}

}  // namespace

// Any Program other than kGridmeter runs the curve measurement.
Outcome InProcess(Program program, const std::string &path, const std::vector<std::string> &args,
                  const Source &source) {
  return program == Program::kGridmeter ? Grid(path, args, source) : Curve(path, args, source);
}
