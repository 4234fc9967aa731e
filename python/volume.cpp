// meters.volume: the voxel model (lib/volume.h) for the module, what
// volumemeter prints for a stack, from a 3-D numpy array or the pages of a
// TIFF file.
//
//   volume(image, threshold=None, *, below=False, spacing=(1, 1, 1),
//          levels=None, regions=False, connectivity=26, channel=None,
//          model="voxel", segment=1)
//
// model="surface": the interpolated model (IsoSurfaceMeter) at one level,
// a real number, as volumemeter --surface; with regions=True its regions
// (IsoSurfaceRegions), as volumemeter --surface --regions (connectivity is
// the voxel model's and does not apply).
//
// spacing="file": Ux Uy Uz as the file records them, volumemeter's
// --pixel-size file (volumemeter/spacing.h), for paths only.
//
// Takes arrays (z, y, x) of bool, uint8 and uint16, in any layout (read in
// place through their strides, a slice at a time), and paths, read by the
// wider reader page after page with two slices in memory. Refuses other
// dtypes and dimensions, and stacks that volumemeter refuses, in its words
// (TiffError). The GIL is released while the meters run; the signal
// handlers run between slices, so that Ctrl-C stops a long call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../volumemeter/messages.h"
#include "../volumemeter/spacing.h"
#include "meters.h"
#include "files.h"

namespace py = pybind11;

namespace {

// The texts of the exceptions that Volume raises through Raise. Each names the argument it
// concerns and the values it takes, except kMemory, which also serves for a dimension too large to
// count in 32 bits.
constexpr char kImage[] =
    "volume's image must be a 3-D numpy array (z, y, x) of bool, uint8 or uint16, or the path of a TIFF file";
constexpr char kEmpty[] = "volume's image must not be empty: it has a dimension of 0";
constexpr char kThreshold[] =
    "volume's threshold must be an integer from 0 to 2147483647, the word of volumemeter (the samples at or above "
    "it; below=True: at or below it)";
constexpr char kNoThreshold[] = "volume needs a threshold for a uint8 or uint16 image (only a bool mask has none)";
constexpr char kSpacing[] = "spacing must be three numbers (Ux, Uy, Uz), or \"file\" for a path";
constexpr char kSpacingFile[] = "spacing=\"file\" takes the size a TIFF file records: give its path, or three numbers";
constexpr char kLevels[] = "levels must be a range of levels from 0 to 65535, or True for every level of the depth";
constexpr char kLevelsAndRegions[] = "volume measures regions at one level: leave out levels with regions=True";
constexpr char kThresholdAndLevels[] = "volume with levels takes no threshold";
constexpr char kConnectivity[] = "connectivity must be 6 or 26";
constexpr char kChannel[] = "channel must be None or a whole number, 0 for the first sample of each pixel";
constexpr char kMemory[] = "not enough memory for the volume's meter";
constexpr char kModel[] = "model must be \"voxel\" or \"surface\"";
constexpr char kLevel[] = "volume's level must be a real number (the surface model's threshold)";
constexpr char kSegment[] = "segment must be a whole number from 1 to 1024 (with model=\"surface\")";

// Python's integer, not a bool or a float; nullopt otherwise.
std::optional<long long> Integer(py::handle value) {
  // True and False have __index__, because bool is an int subclass, so they are refused first. Any
  // other object with __index__ is accepted, including numpy integers.
  if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return std::nullopt;
  int overflow = 0;
  // PyNumber_Index returns a new reference, hence reinterpret_steal. A null result means Python
  // has set an error, which is rethrown as is.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  // A value beyond long long sets overflow and gives nullopt. The caller then raises its own range
  // message rather than an OverflowError.
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) return std::nullopt;
  return n;
}

// Between slices, with the GIL released: the signal handlers, on the main
// thread only (Python runs them nowhere else).
class Interrupts {
 public:
  // Built while the GIL is held, because it imports threading; both callers construct it before
  // releasing the GIL. on_ compares the calling thread's id with threading.main_thread().ident
  // once, so Check never asks again.
  Interrupts()
      : on_(PyThread_get_thread_ident() ==
            py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>()) {}
  void Check() {
    if (!on_) return;
    // The GIL is held only for the check. If a handler raises, such as KeyboardInterrupt, the
    // error leaves through error_already_set. The caller's gil_scoped_release takes the GIL back
    // while unwinding, so the exception reaches Python with the GIL held.
    py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

 private:
  bool on_;
};

// What the three modes give, filled without the GIL.
struct Results {
  // Only the members of the chosen mode are filled; the rest stay default-constructed and are
  // never read.
  meters::VolumeTotals totals;
  std::vector<meters::VolumeSweepRow> rows;
  std::vector<meters::VolumeRegion> regions;
  meters::IsoSurfaceTotals surface;
  std::vector<meters::IsoSurfaceSweepRow> surface_rows;
  std::vector<meters::IsoSurfaceRegion> surface_regions;
};

// The meter of the mode chosen, fed slices.
class Meter {
 public:
  // level is used only by the voxel single and regions modes, real only by the surface modes, and
  // levels by either sweep. below applies to all of them.
  struct Settings {
    meters::VoxelSize size;
    meters::GridLevel level;
    std::optional<meters::SweepLevels> levels;
    bool below = false, regions = false, surface = false;
    int connectivity = 26;
    std::int32_t segment = 1;
    meters::CurveLevel real;
  };
  // Exactly one meter is made, chosen in this order: surface sweep, surface regions, surface,
  // voxel sweep, voxel regions, then the single voxel meter. Volume refuses levels together with
  // regions, so the sweep-before-regions order decides only between the model types.
  Meter(const Settings &s, std::uint32_t w, std::uint32_t h, std::uint32_t d) : s_(s) {
    if (s.surface && s.levels)
      surface_sweep_ = std::make_unique<meters::IsoSurfaceSweep>(w, h, d, s.size, s.segment, *s.levels, s.below);
    else if (s.surface && s.regions)
      surface_regions_ = std::make_unique<meters::IsoSurfaceRegions>(w, h, d, s.size, s.segment, s.real);
    else if (s.surface) surface_ = std::make_unique<meters::IsoSurfaceMeter>(w, h, d, s.size, s.segment, s.real);
    else if (s.levels) sweep_ = std::make_unique<meters::VolumeSweep>(w, h, d, s.size, *s.levels, s.below);
    else if (s.regions) regions_ = std::make_unique<meters::VolumeRegions>(w, h, d, s.size, s.level, s.connectivity);
    else one_ = std::make_unique<meters::VolumeMeter>(w, h, d, s.size, s.level);
  }
  // The constructor always makes exactly one meter, so the last line reaches one_ only when no
  // other pointer was set.
  bool ok() const {
    if (surface_sweep_) return surface_sweep_->ok();
    if (surface_regions_) return surface_regions_->ok();
    if (surface_) return surface_->ok();
    if (sweep_) return sweep_->ok();
    return regions_ ? regions_->ok() : one_->ok();
  }
  // A false return means the meter could not grow, and both callers report it as a MemoryError. In
  // the two regions modes, the regions that close at each row are appended to out at once. The
  // result therefore lists regions in closing order, and Finish has nothing left to copy for them.
  bool AddRow(const std::uint16_t *row, Results &out) {
    if (surface_sweep_) return surface_sweep_->AddRow(row);
    if (surface_regions_) {
      if (!surface_regions_->AddRow(row)) return false;
      const std::vector<meters::IsoSurfaceRegion> &done = surface_regions_->Finished();
      out.surface_regions.insert(out.surface_regions.end(), done.begin(), done.end());
      return true;
    }
    if (surface_) return surface_->AddRow(row);
    if (sweep_) return sweep_->AddRow(row);
    if (one_) return one_->AddRow(row);
    // Reaching this line means regions_ is the meter that was made.
    if (!regions_->AddRow(row)) return false;
    out.regions.insert(out.regions.end(), regions_->Finished().begin(), regions_->Finished().end());
    return true;
  }
  // Call only after every row has been added without failure. The regions modes are absent here
  // because AddRow already collected their output.
  void Finish(Results &out) {
    if (sweep_) out.rows = sweep_->Result();
    if (one_) out.totals = one_->Result();
    if (surface_) out.surface = surface_->Result();
    if (surface_sweep_) out.surface_rows = surface_sweep_->Result();
  }

 private:
  Settings s_;
  std::unique_ptr<meters::VolumeMeter> one_;
  std::unique_ptr<meters::VolumeSweep> sweep_;
  std::unique_ptr<meters::VolumeRegions> regions_;
  std::unique_ptr<meters::IsoSurfaceMeter> surface_;
  std::unique_ptr<meters::IsoSurfaceSweep> surface_sweep_;
  std::unique_ptr<meters::IsoSurfaceRegions> surface_regions_;
};

// Sets the Python error and throws error_already_set, which pybind11 hands back to Python
// unchanged. [[noreturn]] lets callers write a check and a Raise with no else.
[[noreturn]] void Raise(PyObject *type, const std::string &text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// The line is built by rif::ErrorLine, with its trailing newline dropped. It becomes the
// TiffError's text, and path and message are attached as attributes. The path is decoded with
// surrogateescape, so bytes that are not UTF-8 survive the round trip made by os.fsencode in
// Volume. The meters module must already define TiffError.
[[noreturn]] void RaiseTiff(const std::string &path, const std::string &message) {
  std::string line = rif::ErrorLine(path, message);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  py::module_ module = py::module_::import("meters");
  py::object error = module.attr("TiffError")(line);
  error.attr("path") = py::bytes(path).attr("decode")("utf-8", "surrogateescape");
  error.attr("message") = message;
  PyErr_SetObject(module.attr("TiffError").ptr(), error.ptr());
  throw py::error_already_set();
}

// Any kind other than signed or floating-point is named unsigned.
const char *KindName(rif::SampleKind kind) {
  return kind == rif::SampleKind::kSigned ? "signed" : kind == rif::SampleKind::kFloat ? "floating-point" : "unsigned";
}

// A page's refusal, as volumemeter words it; empty when the page is fine.
std::string Refusal(const rif::PageInfo &page, const rif::PageInfo &first) {
  // Starting from an empty buffer makes the result empty when neither test fires. The size and
  // bit-depth mismatch is tested before the sample kind. Checking a page against itself therefore
  // tests only the kind and depth: for example, a first page of 32-bit float samples is refused
  // with kNotUnsigned16.
  char text[256] = "";
  if (page.width != first.width || page.height != first.height || page.bits != first.bits)
    std::snprintf(text, sizeof text, volume_message::kPageDiffers, page.index, page.width, page.height, page.bits,
                  first.width, first.height, first.bits);
  else if (page.kind != rif::SampleKind::kUnsigned || page.bits > 16)
    std::snprintf(text, sizeof text, volume_message::kNotUnsigned16, page.index, KindName(page.kind), page.bits);
  return text;
}

// The pages of the file at `path`. Warnings are kept and issued, in order,
// once the GIL is held again.
Results FromFile(const std::string &path, Meter::Settings settings, bool all_levels,
                 std::optional<std::uint32_t> channel, bool size_from_file) {
  // The warn callback runs without the GIL, so it only stores lines. PyErr_WarnEx is called after
  // the GIL is held again.
  std::vector<std::string> warnings;
  rif::FileOptions options;
  options.warn = [&warnings](const char *p, const char *text) { warnings.push_back(rif::WarningLine(p, text)); };
  options.channel = channel;
  rif::TiffFile file(options);
  Results out;
  std::string refusal;
  bool memory = false;
  // Built here, before the release, because its constructor needs the GIL.
  Interrupts interrupts;
  {
    py::gil_scoped_release released;
    std::uint32_t depth = 0;
    // If the open or the page count fails, nothing is measured. The checks after the GIL returns
    // decide what is raised.
    if (file.Open(path) && file.CountPages(&depth)) {
      const rif::PageInfo first = file.info();
      // The size first, after the file opens, as volumemeter takes it.
      if (size_from_file) {
        // Recorded may write its own refusal, which stops the measurement before any page is read.
        const std::optional<meters::VoxelSize> recorded = volume_spacing::Recorded(path, refusal);
        if (recorded) settings.size = *recorded;
      }
      // Comparing the first page with itself tests only its sample kind and bit depth.
      if (refusal.empty()) refusal = Refusal(first, first);
      if (refusal.empty()) {
        // For a path, the depth is known only now, so levels=True becomes a concrete SweepLevels
        // here rather than in Volume.
        if (all_levels) settings.levels = meters::SweepLevels::All(first.bits);
        Meter meter(settings, first.width, first.height, depth);
        memory = !meter.ok();
        // Each pass handles one page. It checks that the page matches the first page, feeds all
        // its rows, then moves to the next page. The loop stops on a memory shortage, a refusal, a
        // read failure or the last page. Signals are checked between pages.
        while (!memory && refusal.empty()) {
          // The assignment inside the test keeps the refusal so that it is raised after the GIL
          // returns.
          if (!(refusal = Refusal(file.info(), first)).empty()) break;
          while (const std::uint16_t *row = file.ReadRowU16())
            if ((memory = !meter.AddRow(row, out))) break;
          if (memory || file.failed() || !file.NextPage()) break;
          interrupts.Check();
        }
        // Results are taken only when every page was read cleanly. Any other outcome raises below.
        if (!memory && refusal.empty() && !file.failed()) meter.Finish(out);
      }
    }
  }
  // Warnings are issued before any error, so those given before a failure still reach the caller.
  // If a warnings filter turns one into an exception, PyErr_WarnEx returns nonzero and that
  // exception is raised instead.
  const py::object warning = py::module_::import("meters").attr("TiffWarning");
  for (std::string &line : warnings) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (PyErr_WarnEx(warning.ptr(), line.c_str(), 1) != 0) throw py::error_already_set();
  }
  // The order of precedence is a read failure, then a refusal, then a memory shortage.
  if (file.failed()) RaiseTiff(file.path(), file.failure().message);
  if (!refusal.empty()) RaiseTiff(path, refusal);
  if (memory) Raise(PyExc_MemoryError, kMemory);
  return out;
}


// A 3-D array read through its strides, a slice at a time.
template <typename T>
Results FromArray(const py::array &a, const Meter::Settings &settings) {
  // Volume has already refused dimensions of 0 or above 0xFFFFFFFF, so these casts keep every
  // value.
  const auto depth = static_cast<std::uint32_t>(a.shape(0)), height = static_cast<std::uint32_t>(a.shape(1)),
             width = static_cast<std::uint32_t>(a.shape(2));
  // Strides are in bytes and may be negative for reversed views. The offsets are therefore
  // computed in ptrdiff_t from the base pointer.
  const std::ptrdiff_t sz = a.strides(0), sy = a.strides(1), sx = a.strides(2);
  const char *base = static_cast<const char *>(a.data());
  Results out;
  Interrupts interrupts;
  bool memory = false;
  {
    py::gil_scoped_release released;
    Meter meter(settings, width, height, depth);
    // One row buffer is reused for every row. Each sample is widened to uint16, so a bool mask
    // feeds 0 and 1, and its default threshold of 1 selects the true voxels.
    std::vector<std::uint16_t> row(width);
    memory = !meter.ok();
    for (std::uint32_t z = 0; z < depth && !memory; ++z) {
      for (std::uint32_t y = 0; y < height && !memory; ++y) {
        const char *at = base + z * sz + y * sy;
        // Stepping by the x stride reads any layout in place, with no copy of the array.
        for (std::uint32_t x = 0; x < width; ++x, at += sx) row[x] = *reinterpret_cast<const T *>(at);
        memory = !meter.AddRow(row.data(), out);
      }
      // Signals are checked once per z slice, after all of its rows.
      interrupts.Check();
    }
    if (!memory) meter.Finish(out);
  }
  if (memory) Raise(PyExc_MemoryError, kMemory);
  return out;
}

// Copies a vector into a new one-dimensional numpy array with the same element type.
template <typename T>
py::array_t<T> Column(const std::vector<T> &values) {
  py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

// One numpy column per field, each entry in the same order as regions, which is closing order.
// border is filled element by element into a bool array.
py::dict Regions(const std::vector<meters::VolumeRegion> &regions) {
  std::vector<std::int64_t> x, y, z, euler, x0, y0, z0, x1, y1, z1;
  std::vector<std::uint64_t> voxels;
  std::vector<double> volume, surface;
  std::vector<bool> border;
  for (const meters::VolumeRegion &r : regions) {
    x.push_back(r.x), y.push_back(r.y), z.push_back(r.z), voxels.push_back(r.voxels);
    volume.push_back(r.volume), surface.push_back(r.surface), euler.push_back(r.euler);
    x0.push_back(r.x0), y0.push_back(r.y0), z0.push_back(r.z0), x1.push_back(r.x1), y1.push_back(r.y1);
    z1.push_back(r.z1), border.push_back(r.border);
  }
  py::dict d;
  d["x"] = Column(x), d["y"] = Column(y), d["z"] = Column(z), d["voxels"] = Column(voxels);
  d["volume"] = Column(volume), d["surface"] = Column(surface), d["euler"] = Column(euler);
  d["x0"] = Column(x0), d["y0"] = Column(y0), d["z0"] = Column(z0);
  d["x1"] = Column(x1), d["y1"] = Column(y1), d["z1"] = Column(z1);
  py::array_t<bool> b(static_cast<py::ssize_t>(border.size()));
  for (std::size_t k = 0; k < border.size(); ++k) b.mutable_data()[k] = border[k];
  d["border"] = b;
  return d;
}

// The surface counterpart of Regions. It reports samples instead of voxels, adds surface_euler,
// and writes border directly into its numpy array during the loop.
py::dict SurfaceRegions(const std::vector<meters::IsoSurfaceRegion> &regions) {
  std::vector<std::int64_t> x, y, z, euler, surface_euler, x0, y0, z0, x1, y1, z1;
  std::vector<std::uint64_t> samples;
  std::vector<double> volume, surface;
  py::array_t<bool> border(static_cast<py::ssize_t>(regions.size()));
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const meters::IsoSurfaceRegion &r = regions[k];
    x.push_back(r.x), y.push_back(r.y), z.push_back(r.z), samples.push_back(r.samples);
    volume.push_back(r.volume), surface.push_back(r.surface), euler.push_back(r.euler);
    surface_euler.push_back(r.surface_euler);
    x0.push_back(r.x0), y0.push_back(r.y0), z0.push_back(r.z0), x1.push_back(r.x1), y1.push_back(r.y1);
    z1.push_back(r.z1), border.mutable_data()[k] = r.border;
  }
  py::dict d;
  d["x"] = Column(x), d["y"] = Column(y), d["z"] = Column(z), d["samples"] = Column(samples);
  d["volume"] = Column(volume), d["surface"] = Column(surface), d["euler"] = Column(euler);
  d["surface_euler"] = Column(surface_euler);
  d["x0"] = Column(x0), d["y0"] = Column(y0), d["z0"] = Column(z0);
  d["x1"] = Column(x1), d["y1"] = Column(y1), d["z1"] = Column(z1);
  d["border"] = border;
  return d;
}

// One entry per swept level, in the order the sweep returned them.
py::dict Sweep(const std::vector<meters::VolumeSweepRow> &rows) {
  std::vector<std::int32_t> level;
  std::vector<double> volume, surface;
  std::vector<std::int64_t> euler6, euler26;
  for (const meters::VolumeSweepRow &r : rows)
    level.push_back(r.level), volume.push_back(r.volume), surface.push_back(r.surface), euler6.push_back(r.euler6),
        euler26.push_back(r.euler26);
  py::dict d;
  d["level"] = Column(level), d["volume"] = Column(volume), d["surface"] = Column(surface);
  d["euler6"] = Column(euler6), d["euler26"] = Column(euler26);
  return d;
}

// Arguments are checked in this order: model, segment, surface level, spacing, connectivity,
// channel, levels, then the image. So with two bad arguments, the earlier one is reported.
py::object Volume(py::handle image, py::handle threshold, bool below, py::handle spacing, py::handle levels,
                  bool regions, py::handle connectivity, py::handle channel, const std::string &model,
                  py::handle segment) {
  Meter::Settings s;
  s.below = below, s.regions = regions;
  if (model != "voxel" && model != "surface") Raise(PyExc_ValueError, kModel);
  s.surface = model == "surface";
  const std::optional<long long> pieces = Integer(segment);
  // segment is checked even for the voxel model, which does not use it.
  if (!pieces || *pieces < 1 || *pieces > meters::IsoSurfaceMeter::kMostSegments) Raise(PyExc_ValueError, kSegment);
  s.segment = static_cast<std::int32_t>(*pieces);
  if (s.surface) {
    // For a surface without levels, threshold is a real number (an int or a float, not a bool). A
    // threshold given together with levels is left for the kThresholdAndLevels check below.
    if (!threshold.is_none() && (levels.is_none() || levels.ptr() == Py_False)) {
      if (PyBool_Check(threshold.ptr()) || !(PyFloat_Check(threshold.ptr()) || PyIndex_Check(threshold.ptr())))
        Raise(PyExc_TypeError, kLevel);
      s.real = meters::CurveLevel{threshold.cast<double>(), below};
    }
  }
  // The spacing: three numbers, or "file".
  const bool size_from_file = PyUnicode_Check(spacing.ptr()) && spacing.cast<std::string>() == "file";
  // A str is itself a sequence, so it is excluded here. Otherwise a three-letter word such as
  // "abc" would pass the length check.
  if (!size_from_file &&
      (!PySequence_Check(spacing.ptr()) || PyUnicode_Check(spacing.ptr()) || py::len(spacing) != 3))
    Raise(PyExc_TypeError, kSpacing);
  double *axis[] = {&s.size.Ux, &s.size.Uy, &s.size.Uz};
  // Each entry must be an int-like or float value, not a bool, and is stored as a double in Ux,
  // Uy, Uz order.
  for (int k = 0; k < 3 && !size_from_file; ++k) {
    const py::object u = py::reinterpret_borrow<py::sequence>(spacing)[k];
    if (PyBool_Check(u.ptr()) || !(PyFloat_Check(u.ptr()) || PyIndex_Check(u.ptr()))) Raise(PyExc_TypeError, kSpacing);
    *axis[k] = u.cast<double>();
  }
  const std::optional<long long> c = Integer(connectivity);
  if (!c || (*c != 6 && *c != 26)) Raise(PyExc_ValueError, kConnectivity);
  s.connectivity = static_cast<int>(*c);
  std::optional<std::uint32_t> chosen;
  if (!channel.is_none()) {
    const std::optional<long long> n = Integer(channel);
    // The bound 0xFFFFFFFF keeps the channel within uint32.
    if (!n || *n < 0 || *n > 0xFFFFFFFFll) Raise(PyExc_ValueError, kChannel);
    chosen = static_cast<std::uint32_t>(*n);
  }
  // The levels: True (every level of the depth) or a range.
  bool all_levels = false;
  // levels=False is treated like None.
  if (!levels.is_none() && !(PyBool_Check(levels.ptr()) && levels.ptr() == Py_False)) {
    if (regions) Raise(PyExc_ValueError, kLevelsAndRegions);
    if (!threshold.is_none()) Raise(PyExc_ValueError, kThresholdAndLevels);
    if (levels.ptr() == Py_True) {
      all_levels = true;
    } else if (PyRange_Check(levels.ptr())) {
      const long long start = levels.attr("start").cast<long long>(), stop = levels.attr("stop").cast<long long>(),
                      step = levels.attr("step").cast<long long>();
      // Refuses steps below 1, empty ranges and levels outside 0..65535. The last level is the
      // largest start + k*step below stop. For example, range(0, 256, 10) gives last = 0 + (255 -
      // 0) / 10 * 10 = 250, so SweepLevels{0, 250, 10}.
      if (step < 1 || stop <= start || start < 0 || stop - 1 > 65535 || step > 65535) Raise(PyExc_ValueError, kLevels);
      meters::SweepLevels l{static_cast<std::int32_t>(start),
                            static_cast<std::int32_t>(start + (stop - 1 - start) / step * step),
                            static_cast<std::int32_t>(step)};
      s.levels = l;
    } else {
      Raise(PyExc_TypeError, kLevels);
    }
  }

  Results out;
  // A path is a str, bytes, or any object with __fspath__. Everything else must be a numpy array.
  const bool path = PyUnicode_Check(image.ptr()) || PyBytes_Check(image.ptr()) || py::hasattr(image, "__fspath__");
  if (path) {
    // A file never holds a bool mask, so a surface of a file needs an explicit level.
    if (s.surface && threshold.is_none() && !s.levels && !all_levels) Raise(PyExc_TypeError, kNoThreshold);
    if (!s.levels && !all_levels && !s.surface) {
      // The voxel threshold for a file has no default and must fit 0..INT32_MAX.
      const std::optional<long long> t = threshold.is_none() ? std::nullopt : Integer(threshold);
      if (threshold.is_none()) Raise(PyExc_TypeError, kNoThreshold);
      if (!t || *t < 0 || *t > INT32_MAX) Raise(PyExc_ValueError, kThreshold);
      s.level = meters::GridLevel{static_cast<std::int32_t>(*t), below};
    }
    // os.fsencode turns str and path-like objects into bytes in the file system's encoding. The
    // reader and RaiseTiff then see the same bytes.
    const py::object fs = py::module_::import("os").attr("fsencode")(image);
    out = FromFile(fs.cast<std::string>(), s, all_levels, chosen, size_from_file);
  } else {
    if (!py::isinstance<py::array>(image)) Raise(PyExc_TypeError, kImage);
    if (size_from_file) Raise(PyExc_TypeError, kSpacingFile);
    const py::array a = py::reinterpret_borrow<py::array>(image);
    // Kind 'b' is numpy's bool and 'u' is unsigned, with itemsize telling uint8 from uint16.
    const char kind = a.dtype().kind();
    const py::ssize_t size = a.dtype().itemsize();
    const bool mask = kind == 'b', u8 = kind == 'u' && size == 1, u16 = kind == 'u' && size == 2;
    if (a.ndim() != 3 || !(mask || u8 || u16)) Raise(PyExc_TypeError, kImage);
    // uint16 samples are read through a uint16 pointer, so they must be in native byte order. A
    // single byte has no order to check.
    if (u16 && !a.dtype().attr("isnative").cast<bool>()) Raise(PyExc_TypeError, kImage);
    // A zero dimension is a ValueError with kEmpty. A dimension over 0xFFFFFFFF is refused with
    // the memory text, since the meters take 32-bit sizes.
    for (int k = 0; k < 3; ++k)
      if (a.shape(k) == 0) Raise(PyExc_ValueError, kEmpty);
      else if (a.shape(k) > 0xFFFFFFFFll) Raise(PyExc_ValueError, kMemory);
    // A mask's surface lies half way between its 0 and 1.
    if (s.surface && threshold.is_none() && !s.levels && !all_levels) {
      // Only a mask has a default surface level, 0.5, half way between its 0 and 1.
      if (!mask) Raise(PyExc_TypeError, kNoThreshold);
      s.real = meters::CurveLevel{0.5, below};
    }
    if (!s.levels && !all_levels && !s.surface) {
      if (threshold.is_none() && !mask) Raise(PyExc_TypeError, kNoThreshold);
      // A mask without a threshold uses 1. A threshold may still be given for a mask.
      const std::optional<long long> t = threshold.is_none() ? std::optional<long long>(1) : Integer(threshold);
      if (!t || *t < 0 || *t > INT32_MAX) Raise(PyExc_ValueError, kThreshold);
      s.level = meters::GridLevel{static_cast<std::int32_t>(*t), below};
    }
    // Every level for an array follows its dtype: 1 bit for a mask, 8 for uint8, 16 for uint16.
    if (all_levels) s.levels = meters::SweepLevels::All(mask ? 1 : u8 ? 8 : 16);
    out = mask ? FromArray<bool>(a, s) : u8 ? FromArray<std::uint8_t>(a, s) : FromArray<std::uint16_t>(a, s);
  }
  // The surface sweep's columns are built here: level, volume, surface, euler and surface_euler.
  if (s.surface && (s.levels || all_levels)) {
    std::vector<std::int32_t> level;
    std::vector<double> volume, surface;
    std::vector<std::int64_t> euler, surface_euler;
    for (const meters::IsoSurfaceSweepRow &r : out.surface_rows)
      level.push_back(r.level), volume.push_back(r.volume), surface.push_back(r.surface), euler.push_back(r.euler),
          surface_euler.push_back(r.surface_euler);
    py::dict d;
    d["level"] = Column(level), d["volume"] = Column(volume), d["surface"] = Column(surface);
    d["euler"] = Column(euler), d["surface_euler"] = Column(surface_euler);
    return d;
  }
  // Sweeps are tested before regions; the two never come together, because Volume refuses levels
  // with regions.
  if (s.levels || all_levels) return Sweep(out.rows);
  if (regions && s.surface) return SurfaceRegions(out.surface_regions);
  if (regions) return Regions(out.regions);
  // The single-level modes return plain Python numbers rather than arrays.
  py::dict d;
  if (s.surface) {
    d["volume"] = out.surface.volume, d["surface"] = out.surface.surface;
    d["euler"] = out.surface.euler, d["surface_euler"] = out.surface.surface_euler;
    return d;
  }
  d["volume"] = out.totals.volume, d["surface"] = out.totals.surface;
  d["euler6"] = out.totals.euler6, d["euler26"] = out.totals.euler26;
  return d;
}

}  // namespace

// Called from PYBIND11_MODULE (python/meters.cpp), after TiffError is made.
void RegisterVolume(py::module_ &module) {
  // Only threshold may be positional. pybind11 converts below and regions to bool and model to
  // str, and everything else reaches Volume as a handle that it checks itself. The default spacing
  // is (1.0, 1.0, 1.0).
  module.def("volume", &Volume, py::arg("image"), py::arg("threshold") = py::none(), py::kw_only(),
             py::arg("below") = false, py::arg("spacing") = py::make_tuple(1.0, 1.0, 1.0),
             py::arg("levels") = py::none(), py::arg("regions") = false, py::arg("connectivity") = 26,
             py::arg("channel") = py::none(), py::arg("model") = "voxel", py::arg("segment") = 1,
             "volume(image, threshold=None, *, below=False, spacing=(1.0, 1.0, 1.0), levels=None, regions=False,\n"
             "       connectivity=26, channel=None, model=\"voxel\", segment=1) -> dict\n\n"
             "The voxel model, as volumemeter: every voxel a box Ux x Uy x Uz (spacing), selected when its sample is\n"
             "at or above the integer threshold (below=True: at or below); the frame outside counts as samples 0.\n"
             "Returns volume, surface, euler6 and euler26. levels=True (every level of the depth) or a range: the\n"
             "columns level, volume, surface, euler6, euler26 as numpy arrays, one entry per level. regions=True:\n"
             "the columns x, y, z, voxels, volume, surface, euler, x0, y0, z0, x1, y1, z1, border, one entry per\n"
             "connected region (connectivity 6 or 26) in the order they close.\n"
             "image: a 3-D array (z, y, x) of bool (a mask, no threshold needed), uint8 or uint16, any layout, or\n"
             "the path of a TIFF file whose pages are the slices (channel: the sample of each pixel to take;\n"
             "spacing=\"file\": Ux, Uy, Uz as the file records them, OME-XML's PhysicalSizeX/Y/Z or ImageJ's\n"
             "resolution, unit= and spacing=).\n"
             "model=\"surface\": the interpolated model, as volumemeter --surface: the iso-surface of the trilinear\n"
             "field at the level threshold (a real number; a mask's at 0.5), each cell in segment^3 sub-cells;\n"
             "returns volume (inside the surface), surface (its area), euler (half the surface's Euler number) and\n"
             "surface_euler; with levels, those columns and level, one entry per level; with regions=True, the\n"
             "columns x, y, z (first sample), samples, volume, surface, euler, surface_euler, x0, y0, z0, x1, y1,\n"
             "z1, border, one entry per connected region of the inside in the order they close.");
}
