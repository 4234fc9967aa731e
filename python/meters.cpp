// meters, the Python module: the library's meters over numpy arrays and TIFF
// files, from any thread.
//
//   grid(image, threshold, *, below=False, spacing=(1.0, 1.0)) -> (length, area)
//   curve(image, threshold, *, below=False, segment=1, spacing=(1.0, 1.0)) -> (length, area)
//   read(path) -> (samples, bits)
//
// `image` is a 2-D numpy array of bool (0 and 1), uint8 or uint16, and for
// curve also float32 or float64, of any strides: it is read in place, a row
// at a time, rows that the meters cannot take as they are passing through a
// row buffer. Or it is a path, whose TIFF file the library's reader reads a
// row at a time, exactly as the programs do. The results are the doubles
// that the programs print. Refused, with TypeError or ValueError: other
// dimensions and dtypes, arrays in the other byte order, empty arrays and
// sides of 2^31 or more (the reader refuses them too), a threshold of the
// wrong kind, a segment below 1, a spacing that is not two finite numbers.
//
// A file the reader refuses raises TiffError (a ValueError), whose text is
// the programs' line, "PATH : MESSAGE"; its warnings go to Python's warnings
// as TiffWarning with the programs' text, "PATH : TEXT (warning).", before
// the result or the error. Memory that cannot be had raises MemoryError.
// Every call releases the GIL while it reads and measures; warnings are
// kept meanwhile and issued once it holds the GIL again.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meters.h"
#include "reader/messages.h"

namespace py = pybind11;

namespace {

// --- Messages ---------------------------------------------------------------

namespace message {
constexpr char kDimensions[] = "image must be a 2-D array, not one of ";  // + "3 dimensions"
constexpr char kEmpty[] = "image must have at least one row and one column";
constexpr char kTooLarge[] = "image sides must be below 2^31 samples, as in TIFF files the reader takes";
constexpr char kDtypeGrid[] = "grid takes arrays of bool, uint8 or uint16, not ";
constexpr char kDtypeCurve[] = "curve takes arrays of bool, uint8, uint16, float32 or float64, not ";
constexpr char kByteOrder[] = "image is not in this machine's byte order; convert it with image.astype(image.dtype.newbyteorder('='))";
constexpr char kGridThreshold[] = "grid's threshold must be an integer (the samples at or above it, or at or below it with below=True), not ";
constexpr char kCurveThreshold[] = "curve's threshold must be a real number, not ";
constexpr char kThresholdFinite[] = "curve's threshold must be finite";
constexpr char kSegment[] = "segment must be an integer, not ";
constexpr char kSegmentRange[] = "segment must be an integer from 1 to 2147483647";
constexpr char kSpacing[] = "spacing must be a pair of numbers (Ux, Uy)";
constexpr char kSpacingUx[] = "spacing's Ux must be a real number, not ";
constexpr char kSpacingUy[] = "spacing's Uy must be a real number, not ";
constexpr char kSpacingFinite[] = "spacing must be finite";
constexpr char kCurveMemory[] = "memory allocation error.";  // curvemeter's own
constexpr char kDtypeRegions[] = "regions takes arrays of bool, uint8 or uint16, not ";
constexpr char kDtypeSweep[] = "sweep takes arrays of bool, uint8 or uint16, not ";
constexpr char kConnectivity[] = "connectivity must be 4 or 8";
constexpr char kLevels[] = "levels must be a slice-like (from, to) or (from, to, step) of whole numbers, "
                           "0 <= from <= to <= 65535, step >= 1";
constexpr char kMeterMemory[] = "no memory for the meter";
}  // namespace message

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

[[noreturn]] void Raise(PyObject *type, const std::string &text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// --- Arguments ----------------------------------------------------------------

// gridmeter reads its threshold as an integer; a float here would be
// ambiguous (the programs truncate 127.5 to 127), so only integers pass.
// Integers beyond 32 bits select the same samples as the nearest 32-bit one.
std::int32_t GridThreshold(py::handle threshold) {
  if (PyFloat_Check(threshold.ptr()) || !PyIndex_Check(threshold.ptr()))
    throw py::type_error(message::kGridThreshold + TypeName(threshold));
  py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(threshold.ptr()));
  if (!integer) throw py::error_already_set();
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  constexpr long long kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
  if (overflow != 0) value = overflow > 0 ? kHigh : kLow;
  return static_cast<std::int32_t>(value < kLow ? kLow : value > kHigh ? kHigh : value);
}

// Any number Python converts to a float (int, float, numpy's scalars).
double Real(py::handle value, const char *what) {
  const double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(what + TypeName(value));
  }
  return d;
}

double CurveThreshold(py::handle threshold) {
  const double value = Real(threshold, message::kCurveThreshold);
  if (!std::isfinite(value)) throw py::value_error(message::kThresholdFinite);
  return value;
}

std::int32_t Segment(py::handle segment) {
  if (PyFloat_Check(segment.ptr()) || !PyIndex_Check(segment.ptr()))
    throw py::type_error(message::kSegment + TypeName(segment));
  int overflow = 0;
  py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(segment.ptr()));
  if (!integer) throw py::error_already_set();
  const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow != 0 || value < 1 || value > std::numeric_limits<std::int32_t>::max())
    throw py::value_error(message::kSegmentRange);
  return static_cast<std::int32_t>(value);
}

struct Spacing {
  double x = 1.0, y = 1.0;
};

Spacing ReadSpacing(py::handle spacing) {
  if (!PySequence_Check(spacing.ptr()) || PyUnicode_Check(spacing.ptr()) || PyBytes_Check(spacing.ptr()) ||
      PySequence_Size(spacing.ptr()) != 2) {
    PyErr_Clear();
    throw py::type_error(message::kSpacing);
  }
  py::sequence pair = py::reinterpret_borrow<py::sequence>(spacing);
  const Spacing s{Real(pair[0], message::kSpacingUx), Real(pair[1], message::kSpacingUy)};
  if (!std::isfinite(s.x) || !std::isfinite(s.y)) throw py::value_error(message::kSpacingFinite);
  return s;
}

// A path: a str, bytes or os.PathLike, as the file system takes it.
bool IsPath(py::handle image) {
  return PyUnicode_Check(image.ptr()) || PyBytes_Check(image.ptr()) || py::hasattr(image, "__fspath__");
}

std::string FileSystemPath(py::handle path) {
  PyObject *bytes = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &bytes)) throw py::error_already_set();
  py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
  return owned;
}

// --- Arrays read in place ----------------------------------------------------

enum class Dtype { kBool, kUint8, kUint16, kFloat32, kFloat64 };

// A 2-D array as the meters read it: `height` rows of `width` elements,
// rows `row` bytes apart and elements `column` bytes apart (either may be
// negative or 0). The array it describes stays referenced by the caller.
struct Plane {
  const char *data = nullptr;
  std::uint32_t width = 0, height = 0;
  std::ptrdiff_t row = 0, column = 0;
  Dtype dtype = Dtype::kUint8;

  const char *Row(std::uint32_t r) const { return data + static_cast<std::ptrdiff_t>(r) * row; }
  // Whether rows of T may be read as they lie: contiguous and aligned.
  template <typename T>
  bool InPlace() const {
    return column == static_cast<std::ptrdiff_t>(sizeof(T)) && reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0 &&
           row % static_cast<std::ptrdiff_t>(alignof(T)) == 0;
  }
};

// `refused` starts the message for a dtype the caller does not take.
Plane ToPlane(py::handle image, bool values, const char *refused) {
  py::array array = py::array::ensure(image);
  if (!array) {
    PyErr_Clear();
    throw py::type_error(std::string(refused) + TypeName(image));
  }
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  Plane p;
  if (kind == 'b' && size == 1) p.dtype = Dtype::kBool;
  else if (kind == 'u' && size == 1) p.dtype = Dtype::kUint8;
  else if (kind == 'u' && size == 2) p.dtype = Dtype::kUint16;
  else if (values && kind == 'f' && size == 4) p.dtype = Dtype::kFloat32;
  else if (values && kind == 'f' && size == 8) p.dtype = Dtype::kFloat64;
  else throw py::type_error(std::string(refused) + py::str(static_cast<py::handle>(dtype)).cast<std::string>());
  if (!dtype.attr("isnative").cast<bool>()) throw py::type_error(message::kByteOrder);
  if (array.ndim() != 2) throw py::value_error(message::kDimensions + std::to_string(array.ndim()) + " dimensions");
  if (array.shape(0) == 0 || array.shape(1) == 0) throw py::value_error(message::kEmpty);
  constexpr py::ssize_t kSide = py::ssize_t{1} << 31;
  if (array.shape(0) >= kSide || array.shape(1) >= kSide) throw py::value_error(message::kTooLarge);
  p.data = static_cast<const char *>(array.data());
  p.height = static_cast<std::uint32_t>(array.shape(0));
  p.width = static_cast<std::uint32_t>(array.shape(1));
  p.row = array.strides(0);
  p.column = array.strides(1);
  return p;
}

// Element i of a row, wherever it lies (aligned or not).
template <typename T>
T At(const char *row, std::ptrdiff_t column, std::uint32_t i) {
  T value;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(i) * column, sizeof value);
  return value;
}

// Feeds every row of the plane, in order, to add(const std::uint16_t *row)
// as 16-bit samples: uint16 rows that lie contiguous and aligned as they
// are, every other row converted into one of two row buffers in turn, so
// that the row before stays valid while the next is added (GridMeter reads
// it again). bool elements count as 0 and 1. The buffers are the only
// memory taken: never a copy of the image.
template <typename Add>
void FeedSamples(const Plane &p, Add add) {
  const std::uint32_t width = p.width;
  if (p.dtype == Dtype::kUint16 && p.InPlace<std::uint16_t>()) {
    for (std::uint32_t r = 0; r < p.height; ++r) add(reinterpret_cast<const std::uint16_t *>(p.Row(r)));
    return;
  }
  std::vector<std::uint16_t> buffers(2 * static_cast<std::size_t>(width));
  for (std::uint32_t r = 0; r < p.height; ++r) {
    std::uint16_t *to = buffers.data() + (r % 2) * static_cast<std::size_t>(width);
    const char *from = p.Row(r);
    if (p.dtype == Dtype::kUint16) {
      for (std::uint32_t i = 0; i < width; ++i) to[i] = At<std::uint16_t>(from, p.column, i);
    } else if (p.dtype == Dtype::kUint8 && p.column == 1) {
      const auto *bytes = reinterpret_cast<const std::uint8_t *>(from);
      for (std::uint32_t i = 0; i < width; ++i) to[i] = bytes[i];
    } else if (p.dtype == Dtype::kUint8) {
      for (std::uint32_t i = 0; i < width; ++i) to[i] = At<std::uint8_t>(from, p.column, i);
    } else {  // bool: any byte but 0 is true
      for (std::uint32_t i = 0; i < width; ++i) to[i] = At<std::uint8_t>(from, p.column, i) != 0;
    }
    add(static_cast<const std::uint16_t *>(to));
  }
}

// Feeds every row of the plane to add(const double *row) as values: float64
// rows that lie contiguous and aligned as they are, the others converted
// into a row buffer (every element converts to a double exactly).
template <typename Add>
void FeedValues(const Plane &p, Add add) {
  if (p.dtype == Dtype::kFloat64 && p.InPlace<double>()) {
    for (std::uint32_t r = 0; r < p.height; ++r) add(reinterpret_cast<const double *>(p.Row(r)));
    return;
  }
  std::vector<double> buffer(p.width);
  for (std::uint32_t r = 0; r < p.height; ++r) {
    const char *from = p.Row(r);
    switch (p.dtype) {
      case Dtype::kFloat64:
        for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = At<double>(from, p.column, i);
        break;
      case Dtype::kFloat32:
        for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = At<float>(from, p.column, i);
        break;
      case Dtype::kUint16:
        for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = At<std::uint16_t>(from, p.column, i);
        break;
      case Dtype::kUint8:
        for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = At<std::uint8_t>(from, p.column, i);
        break;
      case Dtype::kBool:
        for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = At<std::uint8_t>(from, p.column, i) != 0;
        break;
    }
    add(static_cast<const double *>(buffer.data()));
  }
}

bool IsFloat(const Plane &p) { return p.dtype == Dtype::kFloat32 || p.dtype == Dtype::kFloat64; }

// --- Tables of columns --------------------------------------------------------
//
// Meters that give one row of figures per region or per level give a table:
// named columns of equal length, which Python receives as a dict of numpy
// arrays in the order of the columns (pandas.DataFrame takes it as it is).

struct Column {
  std::string name;
  bool integer = false;              // whole numbers, in `counts`; else reals, in `real`
  std::vector<double> real;          // a column of reals, or
  std::vector<std::int64_t> counts;  // one of integers (the other stays empty)
};
using Table = std::vector<Column>;

template <typename T>
py::array_t<T> ToArray(std::vector<T> &&values) {
  auto *owned = new std::vector<T>(std::move(values));
  py::capsule free(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), free);
}

// The table as a dict of numpy arrays, without copying the columns.
py::dict Columns(Table &&table) {
  py::dict columns;
  for (Column &c : table) {
    if (c.integer) columns[py::str(c.name)] = ToArray(std::move(c.counts));
    else columns[py::str(c.name)] = ToArray(std::move(c.real));
  }
  return columns;
}

// --- Files read by the library's reader ---------------------------------------

bool OutOfMemory(const std::string &m) {
  static constexpr char kStrip[] = "no allocatable memory for strip ";
  return m == rif::message::kRowMemory || m == rif::message::kDescriptionMemory || m == rif::message::kLZWMemory ||
         m.compare(0, sizeof kStrip - 1, kStrip) == 0;
}

// A TIFF file read row by row while the GIL is released: the reader's
// warnings are kept here, and Finish, with the GIL held again, issues them
// in order and then raises what ended the reading, if anything did.
class File {
 public:
  explicit File(std::string path)
      : image_(rif::Options{[this](const char *path, const char *text) { warnings_.push_back(rif::WarningLine(path, text)); }}),
        path_(std::move(path)) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // Without the GIL: the header, the geometry and the strip tables.
  bool Start() { return image_.Open(path_) && image_.StartRows(); }
  rif::ImageFile &image() { return image_; }

  // With the GIL.
  void Finish() {
    py::module_ module = py::module_::import("meters");
    const py::object warning = module.attr("TiffWarning");
    for (std::string &line : warnings_) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (PyErr_WarnEx(warning.ptr(), line.c_str(), 1) != 0) throw py::error_already_set();
    }
    warnings_.clear();
    if (!image_.failed()) return;
    std::string line = rif::ErrorLine(image_.path(), image_.failure().message);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (OutOfMemory(image_.failure().message)) Raise(PyExc_MemoryError, line);
    py::object error = module.attr("TiffError")(line);
    error.attr("path") = py::bytes(path_).attr("decode")("utf-8", "surrogateescape");
    error.attr("message") = image_.failure().message;
    PyErr_SetObject(module.attr("TiffError").ptr(), error.ptr());
    throw py::error_already_set();
  }

 private:
  std::vector<std::string> warnings_;
  rif::ImageFile image_;
  std::string path_;
};

py::tuple Result(const meters::Measure &m) { return py::make_tuple(m.length, m.area); }

// --- The functions ------------------------------------------------------------

// Feeds a meter the rows of a file (with `bits` its depth) or of an array,
// without the GIL; make(width, height, bits) builds the meter, add(row)
// feeds it. Returns false when the meter's memory could not be had.
template <typename Make, typename Add>
bool Feed(py::handle image, const char *refused, Make make, Add add) {
  bool ok = true;
  if (IsPath(image)) {
    File file(FileSystemPath(image));
    {
      py::gil_scoped_release released;
      rif::ImageFile &f = file.image();
      const std::uint16_t *row = file.Start() ? f.ReadRow() : nullptr;
      if (row != nullptr) {
        ok = make(f.width(), f.height(), f.bits());
        for (; row != nullptr; row = f.ReadRow())
          if (ok) add(row);
      }
    }
    file.Finish();
    return ok;
  }
  const Plane p = ToPlane(image, false, refused);
  const int bits = p.dtype == Dtype::kBool ? 1 : p.dtype == Dtype::kUint8 ? 8 : 16;
  py::gil_scoped_release released;
  ok = make(p.width, p.height, bits);
  if (ok) FeedSamples(p, add);
  return ok;
}

py::tuple Grid(py::handle image, py::handle threshold, bool below, py::handle spacing) {
  const meters::GridLevel level{GridThreshold(threshold), below};
  const Spacing s = ReadSpacing(spacing);
  std::unique_ptr<meters::GridMeter> meter;
  Feed(
      image, message::kDtypeGrid,
      [&](std::uint32_t width, std::uint32_t height, int) {
        meter = std::make_unique<meters::GridMeter>(width, height, s.x, s.y, level);
        return true;
      },
      [&](const std::uint16_t *row) { meter->AddRow(row); });
  return Result(meter != nullptr ? meter->Result() : meters::Measure{});
}

py::tuple Curve(py::handle image, py::handle threshold, bool below, py::handle segment_word, py::handle spacing) {
  const meters::CurveLevel level{CurveThreshold(threshold), below};
  const std::int32_t segment = Segment(segment_word);
  const Spacing s = ReadSpacing(spacing);
  if (IsPath(image)) {
    // As curvemeter: the meter's memory once the first row is there, and a
    // broken strip further on reported before the meter's own failure.
    std::unique_ptr<meters::CurveMeter> meter;
    const bool ok = Feed(
        image, message::kDtypeCurve,
        [&](std::uint32_t width, std::uint32_t height, int) {
          meter = std::make_unique<meters::CurveMeter>(width, height, segment, s.x, s.y, level);
          return meter->ok();
        },
        [&](const std::uint16_t *row) { meter->AddRow(row); });
    if (!ok) Raise(PyExc_MemoryError, message::kCurveMemory);
    return Result(meter != nullptr ? meter->Result() : meters::Measure{});
  }
  meters::Measure m;
  bool ok = true;
  const Plane p = ToPlane(image, true, message::kDtypeCurve);
  {
    py::gil_scoped_release released;
    meters::CurveMeter meter(p.width, p.height, segment, s.x, s.y, level);
    ok = meter.ok();
    if (ok && IsFloat(p))
      FeedValues(p, [&meter](const double *row) { meter.AddRow(row); });
    else if (ok)
      FeedSamples(p, [&meter](const std::uint16_t *row) { meter.AddRow(row); });
    m = meter.Result();
  }
  if (!ok) Raise(PyExc_MemoryError, message::kCurveMemory);
  return Result(m);
}

// --- Tables: every region, every level ---------------------------------------

// The regions as regionmeter prints them, in the order in which they close.
Table RegionTable(const std::vector<meters::RegionMeasure> &regions) {
  Table t;
  for (const char *name : {"x", "y", "pixels", "area", "perimeter", "holes", "x0", "y0", "x1", "y1", "border"}) {
    Column column{name, std::string(name) != "area" && std::string(name) != "perimeter", {}, {}};
    (column.integer ? column.counts.reserve(regions.size()) : column.real.reserve(regions.size()));
    t.push_back(std::move(column));
  }
  for (const meters::RegionMeasure &r : regions) {
    t[0].counts.push_back(r.x);
    t[1].counts.push_back(r.y);
    t[2].counts.push_back(static_cast<std::int64_t>(r.pixels));
    t[3].real.push_back(r.area);
    t[4].real.push_back(r.perimeter);
    t[5].counts.push_back(r.holes);
    t[6].counts.push_back(r.x0);
    t[7].counts.push_back(r.y0);
    t[8].counts.push_back(r.x1);
    t[9].counts.push_back(r.y1);
    t[10].counts.push_back(r.border ? 1 : 0);
  }
  return t;
}

// The levels as sweepmeter prints them, without the curve's columns for a
// sweep of the grid alone. The level is the number: a sweep below, whose
// words sweepmeter prints as -N, gives N here, since an integer column
// cannot tell -0 from 0.
Table SweepTable(const std::vector<meters::SweepRow> &rows, bool grid_only) {
  Table t = {{"level", true, {}, {}},  {"grid_length", false, {}, {}}, {"grid_area", false, {}, {}},
             {"euler4", true, {}, {}}, {"euler8", true, {}, {}}};
  if (!grid_only)
    t.insert(t.end(), {{"curve_length", false, {}, {}}, {"curve_area", false, {}, {}}, {"curve_euler", true, {}, {}}});
  for (const meters::SweepRow &r : rows) {
    t[0].counts.push_back(r.level);
    t[1].real.push_back(r.grid_length);
    t[2].real.push_back(r.grid_area);
    t[3].counts.push_back(r.euler4);
    t[4].counts.push_back(r.euler8);
    if (!grid_only) {
      t[5].real.push_back(r.curve_length);
      t[6].real.push_back(r.curve_area);
      t[7].counts.push_back(r.curve_euler);
    }
  }
  return t;
}


py::dict Regions(py::handle image, py::handle threshold, bool below, bool grid, int connectivity,
                 py::handle segment_word, py::handle spacing) {
  if (connectivity != 4 && connectivity != 8) throw py::value_error(message::kConnectivity);
  const Spacing s = ReadSpacing(spacing);
  std::unique_ptr<meters::RegionMeter> meter;
  std::vector<meters::RegionMeasure> regions;
  const meters::GridLevel grid_level{grid ? GridThreshold(threshold) : 0, below};
  const meters::CurveLevel curve_level{grid ? 0.0 : CurveThreshold(threshold), below};
  const std::int32_t segment = grid ? 1 : Segment(segment_word);
  const bool ok = Feed(
      image, message::kDtypeRegions,
      [&](std::uint32_t width, std::uint32_t height, int) {
        meter = grid ? std::make_unique<meters::RegionMeter>(width, height, s.x, s.y, grid_level, connectivity)
                     : std::make_unique<meters::RegionMeter>(width, height, segment, s.x, s.y, curve_level);
        return meter->ok();
      },
      [&](const std::uint16_t *row) {
        meter->AddRow(row);
        const std::vector<meters::RegionMeasure> &closed = meter->Finished();
        regions.insert(regions.end(), closed.begin(), closed.end());
      });
  if (!ok || (meter && !meter->ok())) Raise(PyExc_MemoryError, message::kMeterMemory);
  return Columns(RegionTable(regions));
}

// (from, to) or (from, to, step); None for every value of the depth.
std::optional<meters::SweepLevels> ReadLevels(py::handle levels) {
  if (levels.is_none()) return std::nullopt;
  if (!py::isinstance<py::sequence>(levels) || py::isinstance<py::str>(levels)) throw py::type_error(message::kLevels);
  const py::sequence parts = py::reinterpret_borrow<py::sequence>(levels);
  if (parts.size() != 2 && parts.size() != 3) throw py::value_error(message::kLevels);
  meters::SweepLevels l;
  std::int32_t *fields[3] = {&l.from, &l.to, &l.step};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const py::handle part = parts[k];
    if (!py::isinstance<py::int_>(part) || py::isinstance<py::bool_>(part)) throw py::type_error(message::kLevels);
    const long long value = part.cast<long long>();
    if (value < 0 || value > 65535) throw py::value_error(message::kLevels);
    *fields[k] = static_cast<std::int32_t>(value);
  }
  if (!l.valid()) throw py::value_error(message::kLevels);
  return l;
}

py::dict Sweep(py::handle image, py::handle levels_word, bool below, py::handle segment_word, py::handle spacing,
               bool grid_only) {
  const std::optional<meters::SweepLevels> chosen = ReadLevels(levels_word);
  const std::int32_t segment = grid_only ? 1 : Segment(segment_word);
  const Spacing s = ReadSpacing(spacing);
  std::unique_ptr<meters::SweepMeter> meter;
  const bool ok = Feed(
      image, message::kDtypeSweep,
      [&](std::uint32_t width, std::uint32_t height, int bits) {
        meter = std::make_unique<meters::SweepMeter>(width, height, bits,
                                                     chosen ? *chosen : meters::SweepLevels::All(bits), below, s.x,
                                                     s.y, segment, grid_only);
        return meter->ok();
      },
      [&](const std::uint16_t *row) { meter->AddRow(row); });
  if (!ok) Raise(PyExc_MemoryError, message::kMeterMemory);
  if (!meter || !meter->complete()) return Columns(SweepTable({}, grid_only));
  return Columns(SweepTable(meter->Result(), grid_only));
}

// The samples of a file, grown as its rows arrive: a file that claims a
// huge image but holds a few bytes ends with the reader's message, not with
// an allocation of the claimed size. Doubling keeps the copies (where
// realloc cannot move the pages instead) to twice the image at most.
class Samples {
 public:
  Samples(std::uint32_t width, std::size_t element) : row_bytes_(width * element) {}
  ~Samples() { std::free(data_); }
  Samples(const Samples &) = delete;
  Samples &operator=(const Samples &) = delete;

  // Room for one more row; null when it cannot be had.
  char *Next() {
    if (rows_ == capacity_) {
      const std::size_t rows = capacity_ == 0 ? std::max<std::size_t>(1, (std::size_t{1} << 16) / row_bytes_) : 2 * capacity_;
      if (rows > SIZE_MAX / row_bytes_) return nullptr;
      void *grown = std::realloc(data_, rows * row_bytes_);
      if (grown == nullptr) return nullptr;
      data_ = static_cast<char *>(grown);
      capacity_ = rows;
    }
    return data_ + rows_++ * row_bytes_;
  }
  // The block, cut to the rows read, for the caller to free.
  char *Release() {
    if (rows_ < capacity_ && rows_ > 0) {
      if (void *cut = std::realloc(data_, rows_ * row_bytes_)) data_ = static_cast<char *>(cut);
    }
    char *data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  std::size_t row_bytes_, rows_ = 0, capacity_ = 0;
  char *data_ = nullptr;
};

py::tuple Read(py::handle path) {
  File file(FileSystemPath(path));
  rif::ImageFile &f = file.image();
  std::unique_ptr<Samples> samples;
  bool memory = true;
  {
    py::gil_scoped_release released;
    if (file.Start()) {
      const bool wide = f.bits() > 8;
      samples = std::make_unique<Samples>(f.width(), wide ? 2 : 1);
      // Each row is taken once the reader has it whole: the reader's own
      // row grows with the data too.
      while (const std::uint16_t *row = f.ReadRow()) {
        char *to = samples->Next();
        if (to == nullptr) {
          memory = false;
          break;
        }
        if (wide) {
          std::memcpy(to, row, f.width() * sizeof *row);
        } else {
          auto *bytes = reinterpret_cast<std::uint8_t *>(to);
          for (std::uint32_t i = 0; i < f.width(); ++i) bytes[i] = static_cast<std::uint8_t>(row[i]);
        }
      }
    }
  }
  file.Finish();
  if (!memory) throw std::bad_alloc();
  const bool wide = f.bits() > 8;
  char *data = samples->Release();
  py::capsule free(data, [](void *p) { std::free(p); });
  const py::ssize_t height = f.height(), width = f.width();
  py::array array = wide ? py::array(py::dtype::of<std::uint16_t>(), {height, width}, reinterpret_cast<std::uint16_t *>(data), free)
                         : py::array(py::dtype::of<std::uint8_t>(), {height, width}, reinterpret_cast<std::uint8_t *>(data), free);
  return py::make_tuple(array, f.bits());
}

}  // namespace

PYBIND11_MODULE(meters, module) {
  module.doc() =
      "Boundary length and area of a thresholded region of an image, as gridmeter and curvemeter measure it:\n"
      "grid(image, threshold, ...) on the pixel grid, curve(image, threshold, ...) on the iso-line of the\n"
      "bilinearly interpolated surface, read(path) the samples of a TIFF file. `image` is a 2-D numpy array\n"
      "(read in place, any strides) or the path of a TIFF file.";
  py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  py::object user_warning = py::reinterpret_borrow<py::object>(PyExc_UserWarning);
  py::object builtins = py::module_::import("builtins");
  py::object type = builtins.attr("type");
  module.attr("TiffError") = type("TiffError", py::make_tuple(value_error),
                                  py::dict(py::arg("__module__") = "meters",
                                           py::arg("__doc__") = "A TIFF file the reader refuses: str() is the programs' line "
                                                                "'PATH : MESSAGE'; .path and .message are its parts."));
  module.attr("TiffWarning") = type("TiffWarning", py::make_tuple(user_warning),
                                    py::dict(py::arg("__module__") = "meters",
                                             py::arg("__doc__") = "A warning of the reader: the programs' line "
                                                                  "'PATH : TEXT (warning).'; the file is still read."));

  module.def("grid", &Grid, py::arg("image"), py::arg("threshold"), py::kw_only(), py::arg("below") = false,
             py::arg("spacing") = py::make_tuple(1.0, 1.0),
             "grid(image, threshold, *, below=False, spacing=(1.0, 1.0)) -> (length, area)\n\n"
             "The pixel grid, as gridmeter: every pixel a rectangle Ux wide and Uy high (spacing=(Ux, Uy)); the\n"
             "region is the samples at or above the integer threshold (below=True: at or below it, gridmeter's\n"
             "word -N); the space outside the image counts as samples of 0. Returns the length of the pixel sides\n"
             "between the region and the rest, and the region's area. image: a 2-D array of bool, uint8 or\n"
             "uint16, or the path of a TIFF file.");
  module.def("curve", &Curve, py::arg("image"), py::arg("threshold"), py::kw_only(), py::arg("below") = false,
             py::arg("segment") = 1, py::arg("spacing") = py::make_tuple(1.0, 1.0),
             "curve(image, threshold, *, below=False, segment=1, spacing=(1.0, 1.0)) -> (length, area)\n\n"
             "The iso-line of the bilinearly interpolated surface, as curvemeter: samples are points Ux and Uy\n"
             "apart, framed by points of value 0; each cell resampled into segment x segment sub-cells. The region\n"
             "is where the surface is at or above the threshold (below=True: at or below it). image: a 2-D array\n"
             "of bool, uint8, uint16, float32 or float64 (NaN is outside), or the path of a TIFF file.");
  module.def("regions", &Regions, py::arg("image"), py::arg("threshold"), py::kw_only(), py::arg("below") = false,
             py::arg("grid") = false, py::arg("connectivity") = 8, py::arg("segment") = 1,
             py::arg("spacing") = py::make_tuple(1.0, 1.0),
             "regions(image, threshold, *, below=False, grid=False, connectivity=8, segment=1, spacing=(1.0, 1.0)) -> dict\n\n"
             "Every connected region measured apart, as regionmeter: by default the regions of the interpolated\n"
             "surface as curvemeter measures it; grid=True the pixel grid as gridmeter, with connectivity 4 or 8.\n"
             "Returns the columns x, y, pixels, area, perimeter, holes, x0, y0, x1, y1, border as numpy arrays,\n"
             "one entry per region in the order in which the regions close (pandas.DataFrame takes the dict).\n"
             "image: a 2-D array of bool, uint8 or uint16, or the path of a TIFF file.");
  module.def("sweep", &Sweep, py::arg("image"), py::kw_only(), py::arg("levels") = py::none(),
             py::arg("below") = false, py::arg("segment") = 1, py::arg("spacing") = py::make_tuple(1.0, 1.0),
             py::arg("grid_only") = false,
             "sweep(image, *, levels=None, below=False, segment=1, spacing=(1.0, 1.0), grid_only=False) -> dict\n\n"
             "Every level in one pass, as sweepmeter: the columns level, grid_length, grid_area, euler4, euler8,\n"
             "curve_length, curve_area, curve_euler (the last three left out with grid_only=True), one entry per\n"
             "level. levels: (from, to) or (from, to, step), by default every value of the depth (bool 0 to 1,\n"
             "uint8 0 to 255, uint16 0 to 65535, a file 0 to 2^bits - 1); below=True sweeps the words -level\n"
             "(the level column still holds the level).\n"
             "image: a 2-D array of bool, uint8 or uint16, or the path of a TIFF file.");
  module.def("read", &Read, py::arg("path"),
             "read(path) -> (samples, bits)\n\n"
             "The first image of a TIFF file through the programs' reader: a 2-D array of the samples as stored\n"
             "(no photometric mapping), uint8 for 1 to 8 bits per sample and uint16 for 9 to 16, and the bits\n"
             "per sample.");
}
