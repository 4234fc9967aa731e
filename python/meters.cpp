// meters, the Python module: the library's meters over numpy arrays and TIFF
// files, from any thread, stoppable with Ctrl-C.
//
//   grid(image, threshold=None, *, below=False, spacing=(1.0, 1.0)) -> (length, area)
//   curve(image, threshold=None, *, below=False, segment=None, spacing=(1.0, 1.0)) -> (length, area)
//   regions(image, threshold=None, *, below=False, grid=False, connectivity=None, segment=None,
//           spacing=(1.0, 1.0)) -> dict of columns
//   sweep(image, *, levels=None, below=False, segment=None, spacing=(1.0, 1.0), grid_only=False)
//           -> dict of columns
//   read(path, page=0, channel=None) -> (samples in their own dtype, bits)
//   info(path) -> dict of what `meterinfo --json PATH` prints
//
// `image` is a 2-D array of any strides, read in place a row at a time
// (rows the meters cannot take as they lie pass through a row buffer), or a
// path (every function takes page= and channel= with it), whose TIFF file
// the wider reader (rif::TiffFile) reads strictly, as regionmeter and
// sweepmeter do: a row at a time when its samples are unsigned of 1 to 16
// bits, else whole into an array of their dtype, measured by the array's
// rules. The results are the doubles that the programs print.
//
// Arrays are measured where their values are samples or values of the
// meters' models exactly, and refused with an error naming the call or the
// cast that measures them otherwise:
//   bool              samples 0 and 1; with no threshold, the True ones (the
//                     word 1; curve's level 0.5, halfway between);
//   uint8, uint16     samples as they are;
//   other integers    (int8 to int64, uint32, uint64): samples when every
//                     value lies in 0 .. 65535; curve takes any value that a
//                     double holds exactly (all but int64 and uint64 beyond
//                     2^53) as a field value, and so do regions and sweep
//                     when the values are no samples, at levels in their
//                     units, as regionmeter and sweepmeter measure such files;
//   float16/32/64     curve: field values (NaN outside); grid: samples when
//                     every value is a whole number in 0 .. 65535; regions
//                     and sweep: so, or else values at levels in their units;
//   masked arrays     their data when nothing is masked, else refused (the
//                     meters have no masked samples: image.filled(v) says
//                     what a masked one is).
// Refused, with TypeError or ValueError: other kinds of element, other
// dimensions, arrays in the other byte order, empty arrays and sides of
// 2^31 or more (the reader refuses them too), arguments of the wrong kind,
// arguments that do not apply (a segment with grid=True, a connectivity
// without grid=True), a segment below 1 (with grid_only=True too, as
// sweepmeter checks it).
//
// A file the reader refuses raises TiffError (a ValueError), whose text is
// the programs' line, "PATH : MESSAGE"; its warnings go to Python's warnings
// as TiffWarning with the programs' text, "PATH : TEXT (warning).", before
// the result or the error. Memory that cannot be had raises MemoryError.
//
// Every call releases the GIL while it reads and measures; warnings are
// kept meanwhile and issued once it holds the GIL again. On the main thread
// a long call takes the GIL back every few milliseconds of work, only to run
// Python's signal handlers: Ctrl-C raises KeyboardInterrupt within a
// fraction of a second, the meter and the file are dropped, and nothing is
// returned or warned.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <pythread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "files.h"
#include "meters.h"
#include "reader/messages.h"
#include "version.h"

namespace py = pybind11;

namespace {

// --- Messages ---------------------------------------------------------------

namespace message {
constexpr char kImageKind[] = "image must be a 2-D numpy array (or a nested list of numbers) or the path of a TIFF file, not ";
constexpr char kDimensions[] = "image must be a 2-D array, not one of ";  // + "3 dimensions"
constexpr char kEmpty[] = "image must have at least one row and one column";
constexpr char kTooLarge[] = "image sides must be below 2^31 samples, as in TIFF files the reader takes";
constexpr char kByteOrder[] = "image is not in this machine's byte order; convert it with image.astype(image.dtype.newbyteorder('='))";
constexpr char kMasked[] = ": image is a masked array with masked samples, which the meters do not have: "
                           "pass image.filled(value) with the value they stand for";  // FUNCTION + ...
constexpr char kMaskedCurve[] = " (for curve, a float image filled with np.nan puts them outside)";
// FUNCTION + kDtype + DTYPE + kDtypeTakes...
constexpr char kDtype[] = " takes arrays of bool, integers or floats, not ";
constexpr char kDtypeSamples[] = "; for other data measure a mask of what you select, e.g. image > t";
// Values that are not samples: FUNCTION + kNotSamples + DTYPE + kHolds + VALUE + kAt + [R, C] + the fix.
constexpr char kNotSamples[] = " measures samples, whole numbers from 0 to 65535; this ";
constexpr char kNotExact[] = " measures values that a float64 holds exactly; this ";
constexpr char kHolds[] = " image holds ";
constexpr char kAt[] = " at ";
constexpr char kFixGrid[] = ": measure the mask of what you select, meters.grid(image >= t), or for real values the "
                            "interpolated surface, meters.curve(image, t)";
constexpr char kFixRegions[] = ": measure the mask of what you select, meters.regions(image >= t), or scale the "
                               "values into 0 .. 65535 first";
constexpr char kFixSweep[] = ": shift or scale the values into 0 .. 65535 first, e.g. "
                             "np.rint((image - image.min()) * scale).astype(np.uint16)";
constexpr char kFixCurve[] = ": convert it with image.astype(np.float64), which rounds such values";
// A threshold left out where the image is not a mask: FUNCTION + kNoThreshold + what.
constexpr char kNoThreshold[] = " needs a threshold for ";
constexpr char kNoThresholdGrid[] = ": grid(image, t) selects the samples at or above t (below=True: at or below), "
                                    "grid(image > t) what image > t selects; only a bool mask needs none";
constexpr char kNoThresholdCurve[] = ": curve(image, t) measures the iso-line at the level t; only a bool mask needs "
                                     "none (its level is 0.5)";
constexpr char kNoThresholdRegions[] = ": regions(image, t) selects the samples at or above t; only a bool mask "
                                       "needs none";
constexpr char kPathArray[] = "a file";
constexpr char kMaskBelow[] = "a mask's region is its True pixels, with no threshold: for the others measure ~mask "
                              "(below=True takes a threshold, the word -N)";
constexpr char kGridThreshold[] = "grid's threshold must be an integer, the word of gridmeter (the samples at or above "
                                  "it, or at or below it with below=True); for a real t measure the mask "
                                  "meters.grid(image > t) or the surface meters.curve(image, t); not ";
constexpr char kCurveThreshold[] = "curve's threshold must be a real number, not ";
constexpr char kThresholdFinite[] = "curve's threshold must be finite";
constexpr char kSegment[] = "segment must be an integer, not ";
constexpr char kSegmentRange[] = "segment must be an integer from 1 to 2147483647";
constexpr char kSegmentGrid[] = "segment applies to the interpolated surface; grid=True measures the pixel grid, "
                                "which has none (regionmeter --grid takes no segment): leave it out";
constexpr char kSpacing[] = "spacing must be a pair of numbers (Ux, Uy)";
constexpr char kSpacingUx[] = "spacing's Ux must be a real number, not ";
constexpr char kSpacingUy[] = "spacing's Uy must be a real number, not ";
constexpr char kSpacingFinite[] = "spacing must be finite";
constexpr char kFlag[] = " must be True or False, not ";  // NAME + ...
constexpr char kConnectivity[] = "connectivity must be 4 or 8";
constexpr char kConnectivityKind[] = "connectivity must be the integer 4 or 8, not ";
constexpr char kConnectivityGrid[] = "connectivity joins pixels of the grid: it needs grid=True "
                                     "(regionmeter: --connectivity needs --grid.)";
constexpr char kLevelsKind[] = "levels must be a range, range(from, stop[, step]) with stop left out as in Python "
                               "(range(0, 256, 64) is 0, 64, 128, 192), or a tuple (from, to[, step]) with to "
                               "included as in sweepmeter's --levels FROM:TO[:STEP]; not ";
constexpr char kLevelsPart[] = "levels must hold whole numbers, not ";
constexpr char kLevelsRange[] = "levels must lie from 0 to 65535, rising: (from, to[, step]) with 0 <= from <= to "
                                "<= 65535 and step >= 1, or a range of such levels that holds at least one";
constexpr char kRealLevelsKind[] = "levels of an image of other samples than 0 .. 65535 must be a range or a tuple "
                                   "(from, to[, step]) with to included, in the samples' own units, as sweepmeter's "
                                   "--levels FROM:TO[:STEP]; not ";
constexpr char kRealLevelsRange[] = "levels in the samples' own units must rise: (from, to[, step]) with from <= to, "
                                    "step > 0 (whole numbers on integers, -32768 to 32767 on int8 and int16), at most "
                                    "65535 levels";
constexpr char kNeedLevels[] = "sweep of 32-bit, 64-bit or floating-point samples needs levels=(from, to[, step]) "
                               "in the samples' own units, as sweepmeter's --levels; this image is ";
constexpr char kCurveMemory[] = "memory allocation error.";  // curvemeter's own
constexpr char kMeterMemory[] = "no memory for the meter";
constexpr char kRegionPart[] = "not a partial result of regions, or of another image or measure";
constexpr char kRegionPartOpen[] = "the partial results of regions merged do not cover the image";
constexpr char kRegionBlock[] = "block must be (width, height, x0, y0, x1, y1) of a block inside the image, and the "
                                "array its rows y0 .. y1 and columns x0 .. x1, clipped to the image";
constexpr char kCallMemory[] = "no memory for this call's row buffers or results";
constexpr char kPickKind[] = " must be an int, not ";  // after "page"/"channel", then the type
constexpr char kPickRange[] = " must be a whole number from 0 (0 for the first)";
constexpr char kPickArray[] = "page and channel choose a page and a sample of a file; an array is one image already";
constexpr char kBlock[] =
    "block must be (width, height, x0, y0, x1, y1) with 0 <= x0 < x1 <= width and 0 <= y0 < y1 <= height";
constexpr char kBlockShape[] = "a block's array holds its rows and columns and the overlap: expected shape ";
constexpr char kPart[] = "not a partial result of this module, or of another image or measure";
constexpr char kPartIncomplete[] = "the partial results merged do not cover the image";
constexpr char kReadMemory[] = " : no memory for the image's samples.";  // PATH + ...
}  // namespace message

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

[[noreturn]] void Raise(PyObject *type, const std::string &text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// --- Interrupts ----------------------------------------------------------------
//
// Python runs signal handlers on the main thread alone, so only a call made
// there looks for them: every kInterval of work it takes the GIL, runs the
// handlers (PyErr_CheckSignals) and gives the GIL back. A handler that
// raises (Ctrl-C's KeyboardInterrupt) leaves its exception set on the
// thread, and the call throws Interrupted, which unwinds the meter and the
// reader without the GIL; the function then raises that exception. The
// clock is read once per kRowWork samples of rows, and the meters call back
// after kCheckWork sub-cells of a row, so a small call never reads it.
// Calls on other threads never take the GIL meanwhile: they would wait for
// whichever thread holds it, and their handlers would not run anyway.

struct Interrupted {};

class Interrupts {
 public:
  static constexpr std::chrono::milliseconds kInterval{5};
  static constexpr std::uint64_t kRowWork = std::uint64_t{1} << 16;

  // With the GIL: whether this is the interpreter's main thread.
  Interrupts() : on_(PyThread_get_thread_ident() == MainThread()), last_(Clock::now()) {}

  // Without the GIL: `samples` more done; checks when due.
  void Add(std::uint64_t samples) {
    if (on_ && (work_ += samples) >= kRowWork) {
      work_ = 0;
      Check();
    }
  }
  // Without the GIL: the signal handlers, if kInterval has passed.
  void Check() {
    const Clock::time_point now = Clock::now();
    if (now - last_ < kInterval) return;
    last_ = now;
    py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
  }
  // What the meters call within their rows; none off the main thread.
  meters::Check ForMeters() {
    if (!on_) return nullptr;
    return [this] { Check(); };
  }

  // The ident of the main thread, found once: threading knows it whichever
  // thread imports the module.
  static unsigned long MainThread() {
    static const unsigned long ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return ident;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  std::uint64_t work_ = 0;
  Clock::time_point last_;
};

// Runs a bound function: an interrupt raises the exception its handler set,
// memory that could not be had raises MemoryError with a sentence.
template <typename F>
auto Guarded(F body) -> decltype(body()) {
  try {
    return body();
  } catch (const Interrupted &) {
    throw py::error_already_set();
  } catch (const std::bad_alloc &) {
    Raise(PyExc_MemoryError, message::kCallMemory);
  }
}

// --- Arguments ----------------------------------------------------------------

// An integer as Python sees one (int, numpy's integers: anything with
// __index__ but a bool or a float), as a long long, with `overflow` set
// (and the value 0) beyond that; nullopt for anything else.
std::optional<long long> Integer(py::handle value, int &overflow) {
  overflow = 0;
  if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return std::nullopt;
  py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!integer) throw py::error_already_set();
  const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow != 0 ? 0 : v;
}

// gridmeter reads its threshold as an integer; a float here would be
// ambiguous (the programs truncate 127.5 to 127), so only integers pass.
// Integers beyond 32 bits select the same samples as the nearest 32-bit one.
std::int32_t GridThreshold(py::handle threshold) {
  int overflow = 0;
  const std::optional<long long> integer =
      PyBool_Check(threshold.ptr()) ? std::optional<long long>(threshold.ptr() == Py_True) : Integer(threshold, overflow);
  if (!integer) throw py::type_error(message::kGridThreshold + TypeName(threshold));
  constexpr long long kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
  const long long value = overflow > 0 ? kHigh : overflow < 0 ? kLow : *integer;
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

// None when left out: 1.
std::int32_t Segment(py::handle segment) {
  if (segment.is_none()) return 1;
  int overflow = 0;
  const std::optional<long long> value = Integer(segment, overflow);
  if (!value) throw py::type_error(message::kSegment + TypeName(segment));
  if (overflow != 0 || *value < 1 || *value > std::numeric_limits<std::int32_t>::max())
    throw py::value_error(message::kSegmentRange);
  return static_cast<std::int32_t>(*value);
}

// True or False, or numpy's bool: not None, 0 or a string, which would be
// read as a choice nobody made.
bool Flag(py::handle value, const char *name) {
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False) return false;
  const std::string type = TypeName(value);
  if (type == "numpy.bool_" || type == "numpy.bool") return PyObject_IsTrue(value.ptr()) == 1;
  throw py::type_error(name + std::string(message::kFlag) + type);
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

// None when left out: 8, with the grid; given, only with the grid.
int Connectivity(py::handle connectivity, bool grid) {
  if (connectivity.is_none()) return 8;
  if (!grid) throw py::value_error(message::kConnectivityGrid);
  int overflow = 0;
  const std::optional<long long> value = Integer(connectivity, overflow);
  if (!value) throw py::type_error(message::kConnectivityKind + TypeName(connectivity));
  if (*value != 4 && *value != 8) throw py::value_error(message::kConnectivity);
  return static_cast<int>(*value);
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

enum class Dtype { kBool, kUint8, kUint16, kUint32, kUint64, kInt8, kInt16, kInt32, kInt64, kFloat16, kFloat32, kFloat64 };

// numpy's float16, as its bits.
struct Half {
  std::uint16_t bits;
};

// Every element as a double, exactly (an int64 or uint64 beyond 2^53 only
// once a scan has let it through, where it is exact too).
template <typename T>
double ToDouble(T value) {
  return static_cast<double>(value);
}
double ToDouble(Half h) {
  constexpr int kFractionBits = 10, kExponentMask = 0x1F, kBias = 15;
  const int exponent = (h.bits >> kFractionBits) & kExponentMask, fraction = h.bits & ((1 << kFractionBits) - 1);
  double magnitude;
  if (exponent == 0) magnitude = std::ldexp(fraction, 1 - kBias - kFractionBits);  // subnormal
  else if (exponent == kExponentMask) magnitude = fraction != 0 ? std::nan("") : HUGE_VAL;
  else magnitude = std::ldexp(fraction + (1 << kFractionBits), exponent - kBias - kFractionBits);
  return (h.bits >> 15) != 0 ? -magnitude : magnitude;
}

// Calls visit(T{}) with T the element type of `dtype`.
template <typename Visit>
void WithType(Dtype dtype, Visit visit) {
  switch (dtype) {
    case Dtype::kBool: visit(bool{}); break;
    case Dtype::kUint8: visit(std::uint8_t{}); break;
    case Dtype::kUint16: visit(std::uint16_t{}); break;
    case Dtype::kUint32: visit(std::uint32_t{}); break;
    case Dtype::kUint64: visit(std::uint64_t{}); break;
    case Dtype::kInt8: visit(std::int8_t{}); break;
    case Dtype::kInt16: visit(std::int16_t{}); break;
    case Dtype::kInt32: visit(std::int32_t{}); break;
    case Dtype::kInt64: visit(std::int64_t{}); break;
    case Dtype::kFloat16: visit(Half{}); break;
    case Dtype::kFloat32: visit(float{}); break;
    case Dtype::kFloat64: visit(double{}); break;
  }
}

// A 2-D array as the meters read it: `height` rows of `width` elements,
// rows `row` bytes apart and elements `column` bytes apart (either may be
// negative or 0). The array it describes is kept alive by the Image that
// holds it.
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

// Element i of a row, wherever it lies (aligned or not). A bool is any byte
// but 0.
template <typename T>
T At(const char *row, std::ptrdiff_t column, std::uint32_t i) {
  T value;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(i) * column, sizeof value);
  return value;
}
template <>
bool At<bool>(const char *row, std::ptrdiff_t column, std::uint32_t i) {
  return At<std::uint8_t>(row, column, i) != 0;
}

// The array measured and the array object that holds its elements (a
// nested list's new array, a masked array's data).
struct Image {
  py::object keep;
  Plane plane;
  bool IsFloat() const {
    return plane.dtype == Dtype::kFloat16 || plane.dtype == Dtype::kFloat32 || plane.dtype == Dtype::kFloat64;
  }
  bool IsSamples() const {
    return plane.dtype == Dtype::kBool || plane.dtype == Dtype::kUint8 || plane.dtype == Dtype::kUint16;
  }
};

// The image of `function` ("grid", ...) as an array: an ndarray, a masked
// array with nothing masked, or what numpy makes of a nested list.
Image ToImage(py::handle image, const char *function) {
  if (image.is_none()) throw py::type_error(message::kImageKind + TypeName(image));
  py::object object = py::reinterpret_borrow<py::object>(image);
  // A subclass of ndarray: a masked array's mask is looked at.
  if (py::isinstance<py::array>(image) && TypeName(image) != "numpy.ndarray") {
    const py::module_ ma = py::module_::import("numpy.ma");
    if (py::isinstance(image, ma.attr("MaskedArray"))) {
      if (ma.attr("is_masked")(image).cast<bool>())
        throw py::value_error(function + std::string(message::kMasked) +
                              (std::string(function) == "curve" ? message::kMaskedCurve : ""));
      object = image.attr("data");
    }
  }
  py::array array = py::array::ensure(object);
  if (!array) {
    PyErr_Clear();
    throw py::type_error(message::kImageKind + TypeName(image));
  }
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  if (kind == 'O') throw py::type_error(message::kImageKind + TypeName(image));
  const py::ssize_t size = dtype.itemsize();
  Image result;
  Plane &p = result.plane;
  if (kind == 'b' && size == 1) p.dtype = Dtype::kBool;
  else if (kind == 'u' && size == 1) p.dtype = Dtype::kUint8;
  else if (kind == 'u' && size == 2) p.dtype = Dtype::kUint16;
  else if (kind == 'u' && size == 4) p.dtype = Dtype::kUint32;
  else if (kind == 'u' && size == 8) p.dtype = Dtype::kUint64;
  else if (kind == 'i' && size == 1) p.dtype = Dtype::kInt8;
  else if (kind == 'i' && size == 2) p.dtype = Dtype::kInt16;
  else if (kind == 'i' && size == 4) p.dtype = Dtype::kInt32;
  else if (kind == 'i' && size == 8) p.dtype = Dtype::kInt64;
  else if (kind == 'f' && size == 2) p.dtype = Dtype::kFloat16;
  else if (kind == 'f' && size == 4) p.dtype = Dtype::kFloat32;
  else if (kind == 'f' && size == 8) p.dtype = Dtype::kFloat64;
  else
    throw py::type_error(function + std::string(message::kDtype) + py::str(static_cast<py::handle>(dtype)).cast<std::string>() +
                         (std::string(function) == "curve" ? "" : message::kDtypeSamples));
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
  result.keep = std::move(array);
  return result;
}

// A scan of every element for the first that `fits` refuses, row by row,
// and the largest element's value (as a double: only compared with 255).
struct Scan {
  bool found = false;
  std::uint32_t r = 0, c = 0;
  double largest = 0;
};

template <typename Fits>
Scan ScanElements(const Plane &p, Interrupts &interrupts, Fits fits) {
  Scan scan;
  WithType(p.dtype, [&](auto type) {
    using T = decltype(type);
    double largest = -HUGE_VAL;
    for (std::uint32_t r = 0; r < p.height && !scan.found; ++r) {
      const char *from = p.Row(r);
      for (std::uint32_t i = 0; i < p.width; ++i) {
        const T value = At<T>(from, p.column, i);
        if (!fits(value)) {
          scan = Scan{true, r, i, 0};
          break;
        }
        largest = std::max(largest, ToDouble(value));
      }
      interrupts.Add(p.width);
    }
    scan.largest = largest;
  });
  return scan;
}

// Whether an element is a sample, a whole number from 0 to 65535.
template <typename T>
bool IsSample(T value) {
  if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>)
      if (value < 0) return false;
    return static_cast<std::uint64_t>(value) <= 65535;
  } else {
    const double d = ToDouble(value);
    return d >= 0 && d <= 65535 && d == std::floor(d);  // NaN fails
  }
}

// A sample's element as the sample (once scanned, where that is not sure).
template <typename T>
std::uint16_t ToSample(T value) {
  if constexpr (std::is_integral_v<T>) return static_cast<std::uint16_t>(value);
  else return static_cast<std::uint16_t>(ToDouble(value));
}

// Whether an element converts to a double exactly; a float always does.
template <typename T>
bool IsExact(T value) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if constexpr (std::is_same_v<T, std::int64_t>) return value >= -kExact && value <= kExact;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return value <= static_cast<std::uint64_t>(kExact);
  else return true;
}

// The element at [r, c] as Python prints it, for a message.
std::string Element(const Image &image, const Scan &scan) {
  return py::str(image.keep.attr("__getitem__")(py::make_tuple(scan.r, scan.c))).cast<std::string>();
}

[[noreturn]] void RaiseElement(const Image &image, const Scan &scan, const char *function, const char *what,
                               const char *fix) {
  const std::string dtype = py::str(image.keep.attr("dtype")).cast<std::string>();
  throw py::value_error(function + std::string(what) + dtype + message::kHolds + Element(image, scan) + message::kAt +
                        "[" + std::to_string(scan.r) + ", " + std::to_string(scan.c) + "]" + fix);
}

// For the meters of samples (grid, regions, sweep): an image whose every
// element is a sample, checked without the GIL, with its depth in bits as
// sweep takes it: bool 1, uint8 8, uint16 16, other arrays as the smallest
// of uint8 and uint16 that holds them.
struct Samples16 {
  Image image;
  int bits = 16;
};

// With `values` (regions and sweep), an image of other elements is no
// error: *values is set, and it is measured at levels in its own units
// (every element a double exactly: int64 and uint64 beyond 2^53 are refused
// as curve refuses them).
Samples16 ToSamples(py::handle object, const char *function, const char *fix, Interrupts &interrupts,
                    bool *values = nullptr) {
  Samples16 s{ToImage(object, function), 16};
  const Plane &p = s.image.plane;
  if (s.image.IsSamples()) {
    s.bits = p.dtype == Dtype::kBool ? 1 : p.dtype == Dtype::kUint8 ? 8 : 16;
    return s;
  }
  Scan scan;
  {
    py::gil_scoped_release released;
    scan = ScanElements(p, interrupts, [](auto value) { return IsSample(value); });
  }
  if (scan.found && values != nullptr) {
    if (p.dtype == Dtype::kInt64 || p.dtype == Dtype::kUint64) {
      {
        py::gil_scoped_release released;
        scan = ScanElements(p, interrupts, [](auto v) { return IsExact(v); });
      }
      if (scan.found) RaiseElement(s.image, scan, function, message::kNotExact, message::kFixCurve);
    }
    *values = true;
    return s;
  }
  if (scan.found) RaiseElement(s.image, scan, function, message::kNotSamples, fix);
  s.bits = scan.largest <= 255 ? 8 : 16;
  return s;
}

// Feeds every row of the plane, in order, to add(const std::uint16_t *row)
// as 16-bit samples: uint16 rows that lie contiguous and aligned as they
// are, every other row converted into one of two row buffers in turn, so
// that the row before stays valid while the next is added (GridMeter reads
// it again). bool elements count as 0 and 1; other elements have been
// scanned, every one a sample. The buffers are the only memory taken: never
// a copy of the image.
template <typename Add>
void FeedSamples(const Plane &p, Interrupts &interrupts, Add add) {
  const std::uint32_t width = p.width;
  if (p.dtype == Dtype::kUint16 && p.InPlace<std::uint16_t>()) {
    for (std::uint32_t r = 0; r < p.height; ++r) {
      add(reinterpret_cast<const std::uint16_t *>(p.Row(r)));
      interrupts.Add(width);
    }
    return;
  }
  std::vector<std::uint16_t> buffers(2 * static_cast<std::size_t>(width));
  for (std::uint32_t r = 0; r < p.height; ++r) {
    std::uint16_t *to = buffers.data() + (r % 2) * static_cast<std::size_t>(width);
    const char *from = p.Row(r);
    if (p.dtype == Dtype::kUint8 && p.column == 1) {
      const auto *bytes = reinterpret_cast<const std::uint8_t *>(from);
      for (std::uint32_t i = 0; i < width; ++i) to[i] = bytes[i];
    } else {
      WithType(p.dtype, [&](auto type) {
        using T = decltype(type);
        for (std::uint32_t i = 0; i < width; ++i) to[i] = ToSample(At<T>(from, p.column, i));
      });
    }
    add(static_cast<const std::uint16_t *>(to));
    interrupts.Add(width);
  }
}

// Feeds every row of the plane to add(const double *row) as values: float64
// rows that lie contiguous and aligned as they are, the others converted
// into a row buffer (every element converts to a double exactly).
template <typename Add>
void FeedValues(const Plane &p, Interrupts &interrupts, Add add) {
  if (p.dtype == Dtype::kFloat64 && p.InPlace<double>()) {
    for (std::uint32_t r = 0; r < p.height; ++r) {
      add(reinterpret_cast<const double *>(p.Row(r)));
      interrupts.Add(p.width);
    }
    return;
  }
  std::vector<double> buffer(p.width);
  for (std::uint32_t r = 0; r < p.height; ++r) {
    const char *from = p.Row(r);
    WithType(p.dtype, [&](auto type) {
      using T = decltype(type);
      for (std::uint32_t i = 0; i < p.width; ++i) buffer[i] = ToDouble(At<T>(from, p.column, i));
    });
    add(static_cast<const double *>(buffer.data()));
    interrupts.Add(p.width);
  }
}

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

// The page and channel of a file that a call reads (page=, channel=).
struct Pick {
  std::string path;
  std::uint32_t page = 0;
  std::optional<std::uint32_t> channel;
};

// A page or channel number: a whole number from 0, as the programs' --page
// and --channel take it; channel None for none.
std::uint32_t PickNumber(py::handle word, const char *name) {
  int overflow = 0;
  const std::optional<long long> value = Integer(word, overflow);
  if (!value && overflow == 0) throw py::type_error(std::string(name) + message::kPickKind + TypeName(word));
  if (overflow != 0 || *value < 0 || *value > UINT32_MAX) throw py::value_error(std::string(name) + message::kPickRange);
  return static_cast<std::uint32_t>(*value);
}

Pick ReadPick(py::handle path, py::handle page, py::handle channel) {
  Pick pick;
  pick.path = FileSystemPath(path);
  if (!page.is_none()) pick.page = PickNumber(page, "page");
  if (!channel.is_none()) pick.channel = PickNumber(channel, "channel");
  return pick;
}

// A TIFF file read row by row through the wider reader (strictly: a field
// of the wrong type or count is refused by name) while the GIL is released:
// the reader's warnings are kept here, and Finish, with the GIL held again,
// issues them in order and then raises what ended the reading, if anything
// did.
class File {
 public:
  explicit File(const Pick &pick) : file_(Reading(pick)), path_(pick.path) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  rif::FileOptions Reading(const Pick &pick) {
    rif::FileOptions options;
    options.warn = [this](const char *path, const char *text) { warnings_.push_back(rif::WarningLine(path, text)); };
    options.page = pick.page;
    options.channel = pick.channel;
    return options;
  }

  // Without the GIL: the header, the page's directory and its chunk tables.
  bool Start() { return file_.Open(path_); }
  rif::TiffFile &file() { return file_; }
  std::uint32_t width() const { return file_.info().width; }
  std::uint32_t height() const { return file_.info().height; }
  int bits() const { return file_.info().bits; }
  // Whether the meters take the samples as they are: unsigned of 1 to 16
  // bits, as the files of gridmeter and the programs' words are.
  bool Samples16() const { return file_.info().kind == rif::SampleKind::kUnsigned && bits() <= kMost16; }
  const std::uint16_t *ReadRow() { return file_.ReadRowU16(); }

  // With the GIL.
  void Finish() {
    py::module_ module = py::module_::import("meters");
    const py::object warning = module.attr("TiffWarning");
    for (std::string &line : warnings_) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (PyErr_WarnEx(warning.ptr(), line.c_str(), 1) != 0) throw py::error_already_set();
    }
    warnings_.clear();
    if (!file_.failed()) return;
    std::string line = rif::ErrorLine(file_.path(), file_.failure().message);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (OutOfMemory(file_.failure().message)) Raise(PyExc_MemoryError, line);
    py::object error = module.attr("TiffError")(line);
    error.attr("path") = py::bytes(path_).attr("decode")("utf-8", "surrogateescape");
    error.attr("message") = file_.failure().message;
    PyErr_SetObject(module.attr("TiffError").ptr(), error.ptr());
    throw py::error_already_set();
  }

 private:
  static constexpr int kMost16 = 16;
  std::vector<std::string> warnings_;
  rif::TiffFile file_;
  std::string path_;
};

// Whether the page that `pick` names holds samples the meters take as they
// are (or cannot be opened: the reading then raises the reader's words).
// Other samples (signed, floating point, unsigned of 17 to 32 bits) are
// read whole into an array of their own dtype and measured as that array
// is, by the array's rules.
bool TakenAsTheyAre(const Pick &pick) {
  File file(pick);
  py::gil_scoped_release released;
  return !file.Start() || file.Samples16();
}

py::tuple Result(const meters::Measure &m) { return py::make_tuple(m.length, m.area); }

// --- The functions ------------------------------------------------------------

// What a meter of samples measures: a file, or an array of samples.
struct Source {
  std::optional<Pick> path;
  Samples16 samples;
  // An array (or a file read whole) of other values than samples: measured
  // at levels in their own units (regions and sweep).
  bool values = false;
  // A bool array: a mask, which needs no threshold.
  bool Mask() const { return !path && samples.image.plane.dtype == Dtype::kBool; }
  // For a message: "a file" or "a uint8 image".
  std::string What() const {
    if (path) return message::kPathArray;
    return "a " + py::str(samples.image.keep.attr("dtype")).cast<std::string>() + " image";
  }
};

py::tuple ReadFile(const Pick &pick);

// A path's samples: read row by row when the meters take them as they are,
// else read whole and measured as the array of them.
Source OpenSource(py::handle image, py::handle page, py::handle channel, const char *function, const char *fix,
                  Interrupts &interrupts, bool values = false) {
  Source source;
  bool *other = values ? &source.values : nullptr;
  if (IsPath(image)) {
    const Pick pick = ReadPick(image, page, channel);
    if (TakenAsTheyAre(pick)) {
      source.path = pick;
      return source;
    }
    source.samples = ToSamples(ReadFile(pick)[0], function, fix, interrupts, other);
    return source;
  }
  if (!page.is_none() || !channel.is_none()) throw py::value_error(message::kPickArray);
  source.samples = ToSamples(image, function, fix, interrupts, other);
  return source;
}

// An error of the arguments that is raised only if the image turns out to
// hold samples: an image of other values takes levels in its own units.
// Errors of other kinds than numbers are raised at once.
template <typename Read>
std::exception_ptr Deferred(Read read) {
  try {
    read();
  } catch (const py::type_error &) {
    return std::current_exception();
  } catch (const py::value_error &) {
    return std::current_exception();
  }
  return nullptr;
}

// Whether the values of the plane are whole numbers by their dtype.
bool WholeDtype(Dtype d) { return d != Dtype::kFloat16 && d != Dtype::kFloat32 && d != Dtype::kFloat64; }
// int8 and int16, swept as 16-bit samples shifted by 2^15 (as sweepmeter does).
bool ShiftedDtype(Dtype d) { return d == Dtype::kInt8 || d == Dtype::kInt16; }
constexpr std::int32_t kSignedShift = 32768;

// Feeds a meter the rows of the source without the GIL; make(width,
// height, bits) builds the meter (a file's once its first row is read, as
// the programs do), add(row) feeds it. Returns false when the meter's memory
// could not be had.
template <typename Make, typename Add>
bool Feed(const Source &source, Interrupts &interrupts, Make make, Add add) {
  bool ok = true;
  if (source.path) {
    File file(*source.path);
    {
      py::gil_scoped_release released;
      const std::uint16_t *row = file.Start() ? file.ReadRow() : nullptr;
      if (row != nullptr) {
        ok = make(file.width(), file.height(), file.bits());
        for (; row != nullptr; row = file.ReadRow()) {
          if (ok) add(row);
          interrupts.Add(file.width());
        }
      }
    }
    file.Finish();
    return ok;
  }
  const Plane &p = source.samples.image.plane;
  py::gil_scoped_release released;
  ok = make(p.width, p.height, source.samples.bits);
  if (ok) FeedSamples(p, interrupts, add);
  return ok;
}

// A dask array (or any dask collection) is measured by the dask code
// (python/dask_blocks.py, run in the module's namespace at import).
bool IsDask(py::handle image) { return py::hasattr(image, "__dask_graph__"); }
py::object DaskFunction(const char *name) { return py::module_::import("meters").attr(name); }

py::tuple Grid(py::handle image, py::handle threshold, py::handle below_word, py::handle spacing, py::handle page,
               py::handle channel) {
  if (IsDask(image)) return DaskFunction("_dask_grid")(image, threshold, below_word, spacing, page, channel);
  return Guarded([&] {
    const std::optional<std::int32_t> word =
        threshold.is_none() ? std::nullopt : std::optional<std::int32_t>(GridThreshold(threshold));
    const bool below = Flag(below_word, "below");
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Source source = OpenSource(image, page, channel, "grid", message::kFixGrid, interrupts);
    if (!word && !source.Mask())
      throw py::type_error("grid" + std::string(message::kNoThreshold) + source.What() + message::kNoThresholdGrid);
    if (!word && below) throw py::value_error(message::kMaskBelow);
    const meters::GridLevel level{word ? *word : 1, below};
    std::unique_ptr<meters::GridMeter> meter;
    Feed(
        source, interrupts,
        [&](std::uint32_t width, std::uint32_t height, int) {
          meter = std::make_unique<meters::GridMeter>(width, height, s.x, s.y, level);
          return true;
        },
        [&](const std::uint16_t *row) { meter->AddRow(row); });
    return Result(meter != nullptr ? meter->Result() : meters::Measure{});
  });
}

py::tuple Curve(py::handle image_word, py::handle threshold, py::handle below_word, py::handle segment_word,
                py::handle spacing, py::handle page, py::handle channel) {
  if (IsDask(image_word))
    return DaskFunction("_dask_curve")(image_word, threshold, below_word, segment_word, spacing, page, channel);
  return Guarded([&] {
    // The threshold, and whether one was given (a pair rather than an
    // optional, which GCC takes as read before it is set on the paths below).
    const bool given = !threshold.is_none();
    const double word = given ? CurveThreshold(threshold) : 0.0;
    const bool below = Flag(below_word, "below");
    const std::int32_t segment = Segment(segment_word);
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    // A file whose samples are no 16-bit samples (signed, floating point,
    // 17 to 32 bits) is read whole and measured as that array: field values.
    py::object held;
    py::handle image = image_word;
    if (IsPath(image_word)) {
      if (!given)
        throw py::type_error("curve" + std::string(message::kNoThreshold) + message::kPathArray +
                             message::kNoThresholdCurve);
      const Pick pick = ReadPick(image_word, page, channel);
      if (!TakenAsTheyAre(pick)) {
        held = ReadFile(pick)[0];
        image = held;
      }
    } else if (!page.is_none() || !channel.is_none()) {
      throw py::value_error(message::kPickArray);
    }
    if (!held && IsPath(image_word)) {
      const meters::CurveLevel level{word, below};
      // As curvemeter: the meter's memory once the first row is there, and a
      // broken strip further on reported before the meter's own failure.
      std::unique_ptr<meters::CurveMeter> meter;
      Source source;
      source.path = ReadPick(image_word, page, channel);
      const bool ok = Feed(
          source, interrupts,
          [&](std::uint32_t width, std::uint32_t height, int) {
            meter = std::make_unique<meters::CurveMeter>(width, height, segment, s.x, s.y, level);
            meter->SetCheck(interrupts.ForMeters());
            return meter->ok();
          },
          [&](const std::uint16_t *row) { meter->AddRow(row); });
      if (!ok) Raise(PyExc_MemoryError, message::kCurveMemory);
      return Result(meter != nullptr ? meter->Result() : meters::Measure{});
    }
    const Image array = ToImage(image, "curve");
    const Plane &p = array.plane;
    if (!given && p.dtype != Dtype::kBool)
      throw py::type_error("curve" + std::string(message::kNoThreshold) + "a " +
                           py::str(array.keep.attr("dtype")).cast<std::string>() + " image" +
                           message::kNoThresholdCurve);
    if (!given && below) throw py::value_error(message::kMaskBelow);
    // A mask's boundary lies halfway between its two values.
    constexpr double kMaskLevel = 0.5;
    const meters::CurveLevel level{given ? word : kMaskLevel, below};
    if (p.dtype == Dtype::kInt64 || p.dtype == Dtype::kUint64) {
      Scan scan;
      {
        py::gil_scoped_release released;
        scan = ScanElements(p, interrupts, [](auto v) { return IsExact(v); });
      }
      if (scan.found) RaiseElement(array, scan, "curve", message::kNotExact, message::kFixCurve);
    }
    meters::Measure m;
    bool ok = true;
    {
      py::gil_scoped_release released;
      meters::CurveMeter meter(p.width, p.height, segment, s.x, s.y, level);
      meter.SetCheck(interrupts.ForMeters());
      ok = meter.ok();
      if (ok && array.IsSamples())
        FeedSamples(p, interrupts, [&meter](const std::uint16_t *row) { meter.AddRow(row); });
      else if (ok)
        FeedValues(p, interrupts, [&meter](const double *row) { meter.AddRow(row); });
      m = meter.Result();
    }
    if (!ok) Raise(PyExc_MemoryError, message::kCurveMemory);
    return Result(m);
  });
}

// --- Tables: every region, every level ---------------------------------------

// The regions as regionmeter prints them, in the order in which they close.
// The table of `count` regions, the i-th at(i).
template <typename At>
Table RegionTable(std::size_t count, At at) {
  Table t;
  for (const char *name : {"x", "y", "pixels", "area", "perimeter", "holes", "x0", "y0", "x1", "y1", "border"}) {
    Column column{name, std::string(name) != "area" && std::string(name) != "perimeter", {}, {}};
    (column.integer ? column.counts.reserve(count) : column.real.reserve(count));
    t.push_back(std::move(column));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const meters::RegionMeasure &r = at(i);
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

Table RegionTable(const std::vector<meters::RegionMeasure> &regions) {
  return RegionTable(regions.size(), [&regions](std::size_t i) -> const meters::RegionMeasure & { return regions[i]; });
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


py::dict Regions(py::handle image, py::handle threshold, py::handle below_word, py::handle grid_word,
                 py::handle connectivity_word, py::handle segment_word, py::handle spacing, py::handle page,
                 py::handle channel) {
  if (IsDask(image))
    return DaskFunction("_dask_regions")(image, threshold, below_word, grid_word, connectivity_word, segment_word,
                                         spacing, page, channel)
        .cast<py::dict>();
  return Guarded([&] {
    const bool below = Flag(below_word, "below");
    const bool grid = Flag(grid_word, "grid");
    const int connectivity = Connectivity(connectivity_word, grid);
    if (grid && !segment_word.is_none()) throw py::value_error(message::kSegmentGrid);
    const std::int32_t segment = grid ? 1 : Segment(segment_word);
    std::optional<meters::GridLevel> grid_level;
    std::optional<meters::CurveLevel> curve_level;
    std::exception_ptr grid_error;  // a real number, which only an image of values takes on the grid
    if (!threshold.is_none()) {
      if (grid) {
        grid_error = Deferred([&] { grid_level = meters::GridLevel{GridThreshold(threshold), below}; });
        if (grid_error && PyFloat_AsDouble(threshold.ptr()) == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          std::rethrow_exception(grid_error);
        }
      } else {
        curve_level = meters::CurveLevel{CurveThreshold(threshold), below};
      }
    }
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Source source = OpenSource(image, page, channel, "regions", message::kFixRegions, interrupts, true);
    if (source.values) {
      if (threshold.is_none())
        throw py::type_error("regions" + std::string(message::kNoThreshold) + source.What() +
                             message::kNoThresholdRegions);
      // As regionmeter measures such samples: the grid through the mask of
      // the level, the surface on the values.
      const meters::CurveLevel level{grid ? CurveThreshold(threshold) : curve_level->value, below};
      const meters::MaskLevel mask(level.value, below);
      const Plane &p = source.samples.image.plane;
      std::vector<meters::RegionMeasure> regions;
      bool ok = true;
      {
        py::gil_scoped_release released;
        std::unique_ptr<meters::RegionMeter> meter =
            grid ? std::make_unique<meters::RegionMeter>(p.width, p.height, s.x, s.y, mask.level(), connectivity)
                 : std::make_unique<meters::RegionMeter>(p.width, p.height, segment, s.x, s.y, level);
        meter->SetCheck(interrupts.ForMeters());
        std::vector<std::uint16_t> mask_row(grid ? p.width : 0);
        ok = meter->ok();
        if (ok)
          FeedValues(p, interrupts, [&](const double *row) {
            if (grid) mask.Map(row, p.width, mask_row.data());
            if (!(grid ? meter->AddRow(mask_row.data()) : meter->AddRow(row))) return;
            const std::vector<meters::RegionMeasure> &closed = meter->Finished();
            regions.insert(regions.end(), closed.begin(), closed.end());
          });
        ok = ok && meter->ok();
      }
      if (!ok) Raise(PyExc_MemoryError, message::kMeterMemory);
      return Columns(RegionTable(regions));
    }
    if (grid_error) std::rethrow_exception(grid_error);
    if (threshold.is_none()) {
      if (!source.Mask())
        throw py::type_error("regions" + std::string(message::kNoThreshold) + source.What() +
                             message::kNoThresholdRegions);
      if (below) throw py::value_error(message::kMaskBelow);
      // A mask's True samples: the word 1, and on the surface the level halfway.
      constexpr double kMaskLevel = 0.5;
      grid_level = meters::GridLevel{1, below};
      curve_level = meters::CurveLevel{kMaskLevel, below};
    }
    std::unique_ptr<meters::RegionMeter> meter;
    std::vector<meters::RegionMeasure> regions;
    const bool ok = Feed(
        source, interrupts,
        [&](std::uint32_t width, std::uint32_t height, int) {
          meter = grid ? std::make_unique<meters::RegionMeter>(width, height, s.x, s.y, *grid_level, connectivity)
                       : std::make_unique<meters::RegionMeter>(width, height, segment, s.x, s.y, *curve_level);
          meter->SetCheck(interrupts.ForMeters());
          return meter->ok();
        },
        [&](const std::uint16_t *row) {
          meter->AddRow(row);
          const std::vector<meters::RegionMeasure> &closed = meter->Finished();
          regions.insert(regions.end(), closed.begin(), closed.end());
        });
    if (!ok || (meter && !meter->ok())) Raise(PyExc_MemoryError, message::kMeterMemory);
    return Columns(RegionTable(regions));
  });
}

// --- Regions by blocks: partial results for dask ---------------------------
//
// _regions_block measures one block of an image (meters::Block: the array is
// its rows y0 .. y1 and columns x0 .. x1, clipped to the image) into a
// partial result: the regions wholly inside it, final, and the pieces of
// those its seams cut, with the seam points that join them. _regions_merge
// merges two (any grouping, any order); _regions_result gives, once the
// parts cover the image, what regions() gives for the whole array, in its
// order. A part is a tuple of plain numbers and bytes (the structs of this
// build), never pixels; it pickles.

template <typename T>
py::bytes BytesOf(const std::vector<T> &items) {
  return py::bytes(reinterpret_cast<const char *>(items.data()), items.size() * sizeof(T));
}

// Appends the records that `bytes` holds (ValueError unless it holds whole ones).
template <typename T>
void AppendItems(py::handle bytes, std::vector<T> &items) {
  char *data = nullptr;
  Py_ssize_t size = 0;
  if (!py::isinstance<py::bytes>(bytes) || PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0 ||
      static_cast<std::size_t>(size) % sizeof(T) != 0)
    throw py::value_error(message::kRegionPart);
  const std::size_t had = items.size();
  items.resize(had + static_cast<std::size_t>(size) / sizeof(T));
  if (size != 0) std::memcpy(static_cast<void *>(items.data() + had), data, static_cast<std::size_t>(size));
}

template <typename T>
std::vector<T> ItemsOf(py::handle bytes) {
  std::vector<T> items;
  AppendItems(bytes, items);
  return items;
}

constexpr std::size_t kRegionPartFields = 14;

py::tuple RegionTuple(const meters::RegionPart &p) {
  return py::make_tuple("regions", p.width, p.height, p.curve, p.connectivity, p.segment, p.Ux, p.Uy, p.level, p.below,
                        p.covered, BytesOf(p.pieces), BytesOf(p.seam), BytesOf(p.closed));
}

meters::RegionPart RegionPartOf(py::handle part) {
  if (!PyTuple_Check(part.ptr()) || py::len(part) != kRegionPartFields) throw py::value_error(message::kRegionPart);
  const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
  if (!py::isinstance<py::str>(t[0]) || t[0].cast<std::string>() != "regions")
    throw py::value_error(message::kRegionPart);
  meters::RegionPart p;
  try {
    p.width = t[1].cast<std::uint32_t>();
    p.height = t[2].cast<std::uint32_t>();
    p.curve = t[3].cast<bool>();
    p.connectivity = t[4].cast<int>();
    p.segment = t[5].cast<std::int32_t>();
    p.Ux = t[6].cast<double>();
    p.Uy = t[7].cast<double>();
    p.level = t[8].cast<double>();
    p.below = t[9].cast<bool>();
    p.covered = t[10].cast<std::uint64_t>();
  } catch (const py::cast_error &) {
    throw py::value_error(message::kRegionPart);
  }
  p.pieces = ItemsOf<meters::RegionPiece>(t[11]);
  p.seam = ItemsOf<meters::SeamPoint>(t[12]);
  p.closed = ItemsOf<meters::RegionMeasure>(t[13]);
  for (const meters::SeamPoint &point : p.seam)
    if (point.piece >= p.pieces.size()) throw py::value_error(message::kRegionPart);
  return p;
}

py::tuple RegionsBlock(py::handle image, py::handle block_word, py::handle threshold, py::handle below_word,
                       py::handle grid_word, py::handle connectivity_word, py::handle segment_word,
                       py::handle spacing) {
  return Guarded([&] {
    meters::Block block;
    try {
      const py::tuple b = py::reinterpret_borrow<py::tuple>(block_word);
      if (!PyTuple_Check(block_word.ptr()) || b.size() != 6) throw py::value_error(message::kRegionBlock);
      block = {b[0].cast<std::uint32_t>(), b[1].cast<std::uint32_t>(), b[2].cast<std::uint32_t>(),
               b[3].cast<std::uint32_t>(), b[4].cast<std::uint32_t>(), b[5].cast<std::uint32_t>()};
    } catch (const py::cast_error &) {
      throw py::value_error(message::kRegionBlock);
    }
    if (!block.valid() || IsPath(image)) throw py::value_error(message::kRegionBlock);
    const bool below = Flag(below_word, "below");
    const bool grid = Flag(grid_word, "grid");
    const int connectivity = Connectivity(connectivity_word, grid);
    if (grid && !segment_word.is_none()) throw py::value_error(message::kSegmentGrid);
    const std::int32_t segment = grid ? 1 : Segment(segment_word);
    std::optional<meters::GridLevel> grid_level;
    std::optional<meters::CurveLevel> curve_level;
    if (!threshold.is_none()) {
      if (grid) grid_level = meters::GridLevel{GridThreshold(threshold), below};
      else curve_level = meters::CurveLevel{CurveThreshold(threshold), below};
    }
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Source source = OpenSource(image, py::none(), py::none(), "regions", message::kFixRegions, interrupts);
    if (threshold.is_none()) {
      if (!source.Mask())
        throw py::type_error("regions" + std::string(message::kNoThreshold) + source.What() +
                             message::kNoThresholdRegions);
      if (below) throw py::value_error(message::kMaskBelow);
      constexpr double kMaskLevel = 0.5;  // as regions() reads a mask
      grid_level = meters::GridLevel{1, below};
      curve_level = meters::CurveLevel{kMaskLevel, below};
    }
    const Plane &plane = source.samples.image.plane;
    if (plane.width != block.fed_columns() || plane.height != block.fed_rows())
      throw py::value_error(message::kRegionBlock);
    std::unique_ptr<meters::RegionMeter> meter;
    std::vector<meters::RegionMeasure> finals;
    const bool ok = Feed(
        source, interrupts,
        [&](std::uint32_t, std::uint32_t, int) {
          meter = grid ? std::make_unique<meters::RegionMeter>(block, s.x, s.y, *grid_level, connectivity)
                       : std::make_unique<meters::RegionMeter>(block, segment, s.x, s.y, *curve_level);
          meter->SetCheck(interrupts.ForMeters());
          return meter->ok();
        },
        [&](const std::uint16_t *row) {
          meter->AddRow(row);
          const std::vector<meters::RegionMeasure> &closed = meter->Finished();
          finals.insert(finals.end(), closed.begin(), closed.end());
        });
    if (!ok || !meter || !meter->ok() || !meter->complete()) Raise(PyExc_MemoryError, message::kMeterMemory);
    meters::RegionPart part = meter->Part();
    part.closed = std::move(finals);
    return RegionTuple(part);
  });
}

py::tuple RegionsMerge(py::handle a, py::handle b) {
  return Guarded([&] {
    meters::RegionPart p = RegionPartOf(a);
    if (!p.Merge(RegionPartOf(b))) throw py::value_error(message::kRegionPart);
    return RegionTuple(p);
  });
}

py::dict RegionsResult(py::handle part, py::handle settled) {
  return Guarded([&] {
    meters::RegionPart p = RegionPartOf(part);
    if (!p.complete() || !p.pieces.empty() || !p.seam.empty()) throw py::value_error(message::kRegionPartOpen);
    for (py::handle records : py::iter(settled)) AppendItems(records, p.closed);
    // The order of ClosesBefore, ties in the parts' order, sorted as keys
    // and indices: a merge sort of the records themselves (96 bytes each)
    // would move them through every one of its passes.
    struct Key {
      std::int64_t y1, last_x;
      std::size_t index;
    };
    std::vector<Key> keys(p.closed.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = {p.closed[i].y1, p.closed[i].last_x, i};
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
      return a.y1 != b.y1 ? a.y1 < b.y1 : a.last_x != b.last_x ? a.last_x < b.last_x : a.index < b.index;
    });
    return Columns(RegionTable(
        keys.size(), [&](std::size_t i) -> const meters::RegionMeasure & { return p.closed[keys[i].index]; }));
  });
}

// A level as a whole number 0 .. 65535: TypeError for other kinds,
// ValueError out of range (however large).
std::int32_t Level(py::handle part) {
  int overflow = 0;
  const std::optional<long long> value = Integer(part, overflow);
  if (!value) throw py::type_error(message::kLevelsPart + TypeName(part));
  if (overflow != 0 || *value < 0 || *value > 65535) throw py::value_error(message::kLevelsRange);
  return static_cast<std::int32_t>(*value);
}

// None: every value of the depth. A range: its levels, as Python's range
// lists them. A tuple (from, to) or (from, to, step): to included, as
// sweepmeter's --levels. Nothing else: a list such as [0, 128] reads as two
// levels as often as it reads as 129.
std::optional<meters::SweepLevels> ReadLevels(py::handle levels) {
  if (levels.is_none()) return std::nullopt;
  meters::SweepLevels l;
  if (PyRange_Check(levels.ptr())) {
    // Its start, step and last level, each whole; it holds at least one
    // (a range's truth and its last item need no length, which may not fit).
    int overflow = 0;
    const std::optional<long long> step = Integer(levels.attr("step"), overflow);
    if (!step || overflow != 0 || *step < 1 || !py::bool_(py::reinterpret_borrow<py::object>(levels)))
      throw py::value_error(message::kLevelsRange);
    l.from = Level(levels.attr("start"));
    l.to = Level(levels.attr("__getitem__")(-1));
    l.step = *step > 65535 ? 65536 : static_cast<std::int32_t>(*step);  // beyond every level: one level
  } else if (PyTuple_Check(levels.ptr())) {
    const py::tuple parts = py::reinterpret_borrow<py::tuple>(levels);
    if (parts.size() != 2 && parts.size() != 3) throw py::value_error(message::kLevelsKind + TypeName(levels) +
                                                                      " of " + std::to_string(parts.size()));
    l.from = Level(parts[0]);
    l.to = Level(parts[1]);
    if (parts.size() == 3) {
      int overflow = 0;
      const std::optional<long long> step = Integer(parts[2], overflow);
      if (!step) throw py::type_error(message::kLevelsPart + TypeName(parts[2]));
      if (overflow < 0 || (overflow == 0 && *step < 1)) throw py::value_error(message::kLevelsRange);
      l.step = overflow > 0 || *step > 65535 ? 65536 : static_cast<std::int32_t>(*step);
    }
  } else {
    throw py::type_error(message::kLevelsKind + TypeName(levels));
  }
  if (!l.valid()) throw py::value_error(message::kLevelsRange);
  return l;
}

// Levels in the samples' own units: a range (its levels) or a tuple (from,
// to[, step]) with to included, whole numbers when `whole`.
std::vector<double> ReadRealLevels(py::handle levels, bool whole) {
  auto number = [whole](py::handle part) {
    const double v = Real(part, message::kRealLevelsKind);
    if (!std::isfinite(v) || (whole && v != std::floor(v))) throw py::value_error(message::kRealLevelsRange);
    return v;
  };
  std::optional<meters::RealLevels> l;
  if (PyRange_Check(levels.ptr())) {
    const py::object r = py::reinterpret_borrow<py::object>(levels);
    if (!py::bool_(r) || number(levels.attr("step")) < 1) throw py::value_error(message::kRealLevelsRange);
    l = meters::RealLevels{number(levels.attr("start")), number(levels.attr("__getitem__")(-1)),
                           number(levels.attr("step"))};
  } else if (PyTuple_Check(levels.ptr())) {
    const py::tuple parts = py::reinterpret_borrow<py::tuple>(levels);
    if (parts.size() != 2 && parts.size() != 3)
      throw py::value_error(message::kRealLevelsKind + TypeName(levels) + " of " + std::to_string(parts.size()));
    l = meters::RealLevels{number(parts[0]), number(parts[1]), parts.size() == 3 ? number(parts[2]) : 1.0};
  } else {
    throw py::type_error(message::kRealLevelsKind + TypeName(levels));
  }
  // As sweepmeter checks --levels FROM:TO[:STEP].
  const std::vector<double> values = l->Values();  // none when they are not valid, or too many
  if (values.empty()) throw py::value_error(message::kRealLevelsRange);
  return values;
}

// The level column of a sweep in the samples' own units: whole numbers for
// integers, reals for floats.
py::dict LevelColumns(Table &&table, const std::vector<double> &levels, bool whole) {
  table[0].integer = whole;
  table[0].counts.clear();
  for (const double l : levels)
    if (whole) table[0].counts.push_back(static_cast<std::int64_t>(l));
    else table[0].real.push_back(l);
  return Columns(std::move(table));
}

// A sweep of an image of values, as sweepmeter measures such samples: int8
// and int16 as 16-bit samples shifted by 2^15 (every value of the depth by
// default), others at the levels given, through RealSweep.
py::dict SweepValues(const Source &source, py::handle levels_word, bool below, std::int32_t segment, const Spacing &s,
                     bool grid_only, Interrupts &interrupts) {
  const Plane &p = source.samples.image.plane;
  const bool whole = WholeDtype(p.dtype), shifted = ShiftedDtype(p.dtype);
  std::vector<double> levels;
  if (!levels_word.is_none()) {
    levels = ReadRealLevels(levels_word, whole);
    if (shifted && (levels.front() < -kSignedShift || levels.back() >= kSignedShift))
      throw py::value_error(message::kRealLevelsRange);
  } else if (shifted) {
    const int half = p.dtype == Dtype::kInt8 ? 128 : kSignedShift;
    for (int v = -half; v < half; ++v) levels.push_back(v);
  } else {
    throw py::value_error(message::kNeedLevels + source.What());
  }
  std::vector<meters::SweepRow> rows;
  bool ok = true;
  {
    py::gil_scoped_release released;
    if (shifted) {
      const double step = levels.size() > 1 ? levels[1] - levels[0] : 1;
      const meters::SweepLevels l{static_cast<std::int32_t>(levels.front()) + kSignedShift,
                                  static_cast<std::int32_t>(levels.back()) + kSignedShift,
                                  static_cast<std::int32_t>(step)};
      meters::SweepMeter meter(p.width, p.height, 16, l, below, s.x, s.y, segment, grid_only);
      meter.SetCheck(interrupts.ForMeters());
      ok = meter.ok();
      if (ok) {
        meter.SetFrame(kSignedShift);
        std::vector<std::uint16_t> row16(p.width);
        FeedValues(p, interrupts, [&](const double *row) {
          for (std::uint32_t j = 0; j < p.width; ++j)
            row16[j] = static_cast<std::uint16_t>(static_cast<std::int32_t>(row[j]) + kSignedShift);
          meter.AddRow(row16.data());
        });
        rows = meter.Result();
      }
    } else {
      meters::RealSweep meter(p.width, p.height, levels, below, s.x, s.y, segment, grid_only);
      meter.SetCheck(interrupts.ForMeters());
      ok = meter.ok();
      if (ok) {
        FeedValues(p, interrupts, [&](const double *row) { meter.AddRow(row); });
        rows = meter.Result();
      }
    }
  }
  if (!ok) Raise(PyExc_MemoryError, message::kMeterMemory);
  return LevelColumns(SweepTable(rows, grid_only), levels, whole);
}

py::dict Sweep(py::handle image, py::handle levels_word, py::handle below_word, py::handle segment_word,
               py::handle spacing, py::handle grid_only_word, py::handle page, py::handle channel) {
  if (IsDask(image))
    return DaskFunction("_dask_sweep")(image, levels_word, below_word, segment_word, spacing, grid_only_word, page,
                                       channel);
  return Guarded([&] {
    // Levels that only an image of values takes (in its own units). (Read
    // into an optional's copy: GCC takes one set in a lambda as unset.)
    meters::SweepLevels chosen_levels;
    bool has_chosen = false;
    const std::exception_ptr levels_error = Deferred([&] {
      const std::optional<meters::SweepLevels> read = ReadLevels(levels_word);
      if ((has_chosen = read.has_value())) chosen_levels = *read;
    });
    const std::optional<meters::SweepLevels> chosen =
        has_chosen ? std::optional<meters::SweepLevels>(chosen_levels) : std::nullopt;
    const bool below = Flag(below_word, "below");
    const bool grid_only = Flag(grid_only_word, "grid_only");
    // Checked with grid_only too, as sweepmeter checks it, though unused then.
    const std::int32_t segment = Segment(segment_word);
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    Source source = OpenSource(image, page, channel, "sweep", message::kFixSweep, interrupts, true);
    // A file's page of int8 or int16 samples is swept as sweepmeter sweeps
    // it, shifted, whatever its values: read whole, it would otherwise pass
    // for samples when none is negative, and take their levels 0 to 2^bits - 1.
    if (IsPath(image) && !source.path && ShiftedDtype(source.samples.image.plane.dtype)) source.values = true;
    if (source.values) return SweepValues(source, levels_word, below, segment, s, grid_only, interrupts);
    if (levels_error) std::rethrow_exception(levels_error);
    std::unique_ptr<meters::SweepMeter> meter;
    const bool ok = Feed(
        source, interrupts,
        [&](std::uint32_t width, std::uint32_t height, int bits) {
          meter = std::make_unique<meters::SweepMeter>(width, height, bits,
                                                       chosen ? *chosen : meters::SweepLevels::All(bits), below,
                                                       s.x, s.y, segment, grid_only);
          meter->SetCheck(interrupts.ForMeters());
          return meter->ok();
        },
        [&](const std::uint16_t *row) { meter->AddRow(row); });
    if (!ok) Raise(PyExc_MemoryError, message::kMeterMemory);
    if (!meter || !meter->complete()) return Columns(SweepTable({}, grid_only));
    return Columns(SweepTable(meter->Result(), grid_only));
  });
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

// The bytes of a sample of a row type.
std::size_t ElementSize(rif::SampleType type) {
  switch (type) {
    case rif::SampleType::kU8: case rif::SampleType::kI8: return 1;
    case rif::SampleType::kU16: case rif::SampleType::kI16: return 2;
    case rif::SampleType::kU32: case rif::SampleType::kI32: case rif::SampleType::kF32: return 4;
    case rif::SampleType::kF64: return 8;
  }
  return 8;
}

// The dtype of a row type.
py::dtype DtypeOf(rif::SampleType type) {
  switch (type) {
    case rif::SampleType::kU8: return py::dtype::of<std::uint8_t>();
    case rif::SampleType::kU16: return py::dtype::of<std::uint16_t>();
    case rif::SampleType::kU32: return py::dtype::of<std::uint32_t>();
    case rif::SampleType::kI8: return py::dtype::of<std::int8_t>();
    case rif::SampleType::kI16: return py::dtype::of<std::int16_t>();
    case rif::SampleType::kI32: return py::dtype::of<std::int32_t>();
    case rif::SampleType::kF32: return py::dtype::of<float>();
    case rif::SampleType::kF64: return py::dtype::of<double>();
  }
  return py::dtype::of<double>();
}

// The page and channel of a file as an array of its samples' own dtype (the
// narrowest that holds them: uint8 for 1 to 8 bits, uint16 for 9 to 16,
// uint32 for 17 to 32, int8/16/32, float32 for 16 and 32-bit floats,
// float64), and the bits per sample: (samples, bits).
py::tuple ReadFile(const Pick &pick) {
  File file(pick);
  rif::TiffFile &f = file.file();
  std::unique_ptr<Samples> samples;
  bool memory = true;
  Interrupts interrupts;
  {
    py::gil_scoped_release released;
    if (file.Start()) {
      samples = std::make_unique<Samples>(f.info().width, ElementSize(f.info().type));
      // Each row is taken once the reader has it whole: the reader's own
      // row grows with the data too.
      while (const rif::RowView row = f.ReadRow()) {
        char *to = samples->Next();
        if (to == nullptr) {
          memory = false;
          break;
        }
        std::memcpy(to, row.data, row.width * ElementSize(row.type));
        interrupts.Add(row.width);
      }
    }
  }
  file.Finish();
  if (!memory) Raise(PyExc_MemoryError, pick.path + message::kReadMemory);
  const rif::PageInfo info = f.info();
  char *data = samples->Release();
  py::capsule free(data, [](void *p) { std::free(p); });
  const py::ssize_t height = info.height, width = info.width;
  py::array array(DtypeOf(info.type), {height, width}, {}, data, free);
  return py::make_tuple(array, info.bits);
}

py::tuple Read(py::handle path, py::handle page, py::handle channel) {
  return Guarded([&] { return ReadFile(ReadPick(path, page, channel)); });
}

// meterinfo's report on the file as a dict (what `meterinfo --json PATH`
// prints, parsed by Python's json); a file whose directory cannot be listed
// raises TiffError with meterinfo's line.
py::dict Info(py::handle path_word) {
  return Guarded([&] {
    const std::string path = FileSystemPath(path_word);
    rif::FileReport report;
    {
      py::gil_scoped_release released;
      report = rif::DescribeFile(path, true);
    }
    py::module_ module = py::module_::import("meters");
    if (report.status != 0) {
      py::object error = module.attr("TiffError")(report.error);
      error.attr("path") = py::bytes(path).attr("decode")("utf-8", "surrogateescape");
      error.attr("message") = report.error.substr(std::min(report.error.size(), path.size() + 3));
      PyErr_SetObject(module.attr("TiffError").ptr(), error.ptr());
      throw py::error_already_set();
    }
    return py::module_::import("json").attr("loads")(py::bytes(report.out)).cast<py::dict>();
  });
}

}  // namespace

// --- Blocks: partial results --------------------------------------------------
//
// The functions that dask's tasks call (python/dask_blocks.py): each
// measures one block of a larger image, given as the array of its rows and
// columns with the overlap (meters::Block), into a partial result that is a
// plain tuple (picklable, a few numbers, or the sweep's tables as bytes);
// _merge merges two, _result gives what the in-memory call gives. The first
// item names the measure. None of them looks at a file.

meters::Block ReadBlock(py::handle block) {
  if (!PyTuple_Check(block.ptr()) || py::len(block) != 6) throw py::value_error(message::kBlock);
  std::uint32_t v[6];
  const py::tuple t = py::reinterpret_borrow<py::tuple>(block);
  for (int k = 0; k < 6; ++k) {
    int overflow = 0;
    const std::optional<long long> n = Integer(t[k], overflow);
    if (!n || overflow != 0 || *n < 0 || *n > UINT32_MAX) throw py::value_error(message::kBlock);
    v[k] = static_cast<std::uint32_t>(*n);
  }
  const meters::Block b{v[0], v[1], v[2], v[3], v[4], v[5]};
  if (!b.valid()) throw py::value_error(message::kBlock);
  return b;
}

void CheckShape(const Plane &p, const meters::Block &b) {
  if (p.width != b.fed_columns() || p.height != b.fed_rows())
    throw py::value_error(message::kBlockShape + std::string("(") + std::to_string(b.fed_rows()) + ", " +
                          std::to_string(b.fed_columns()) + ")");
}

py::bytes Bytes(const void *data, std::size_t size) { return py::bytes(static_cast<const char *>(data), size); }

template <typename T>
std::vector<T> FromBytes(py::handle bytes) {
  const std::string text = py::reinterpret_borrow<py::bytes>(bytes);
  if (text.size() % sizeof(T) != 0) throw py::value_error(message::kPart);
  std::vector<T> values(text.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), text.data(), text.size());
  return values;
}

py::tuple ToTuple(const meters::GridPart &p) {
  return py::make_tuple("grid", p.width, p.height, p.Ux, p.Uy, p.lower, p.upper, p.counted, p.x, p.y, p.e,
                        p.horizontal, p.vertical, p.region, p.length, p.pixels);
}
py::tuple ToTuple(const meters::CurvePart &p) {
  return py::make_tuple("curve", p.width, p.height, p.segment, p.Ux, p.Uy, p.level, p.below, p.length, p.area,
                        p.pixels);
}
py::tuple ToTuple(const meters::SweepTable &t) {
  return py::make_tuple(t.at_zero, t.first, Bytes(t.values.data(), t.values.size() * sizeof(std::int64_t)));
}
py::tuple ToTuple(const meters::SweepPart &p) {
  py::list histograms, terms;
  for (const auto &t : p.histograms) histograms.append(ToTuple(t));
  for (const auto &t : p.terms) terms.append(ToTuple(t));
  return py::make_tuple("sweep", p.width, p.height, p.levels.from, p.levels.to, p.levels.step, p.below, p.grid_only,
                        p.Ux, p.Uy, p.segment, p.pixels, py::tuple(histograms), py::tuple(terms),
                        Bytes(p.length.data(), p.length.size() * sizeof(double)),
                        Bytes(p.area.data(), p.area.size() * sizeof(double)));
}

std::string Kind(py::handle part) {
  if (!PyTuple_Check(part.ptr()) || py::len(part) == 0 || !py::isinstance<py::str>(part[py::int_(0)]))
    throw py::value_error(message::kPart);
  return part[py::int_(0)].cast<std::string>();
}

template <typename T>
T Item(const py::tuple &t, std::size_t k) {
  try {
    return t[k].cast<T>();
  } catch (const py::cast_error &) {
    throw py::value_error(message::kPart);
  }
}

meters::GridPart GridFrom(py::handle part) {
  const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
  if (Kind(part) != "grid" || t.size() != 16) throw py::value_error(message::kPart);
  meters::GridPart p;
  p.width = Item<std::uint32_t>(t, 1), p.height = Item<std::uint32_t>(t, 2);
  p.Ux = Item<double>(t, 3), p.Uy = Item<double>(t, 4);
  p.lower = Item<std::int32_t>(t, 5), p.upper = Item<std::int32_t>(t, 6), p.counted = Item<bool>(t, 7);
  p.x = Item<std::int64_t>(t, 8), p.y = Item<std::int64_t>(t, 9), p.e = Item<std::int32_t>(t, 10);
  p.horizontal = Item<std::uint64_t>(t, 11), p.vertical = Item<std::uint64_t>(t, 12);
  p.region = Item<std::uint64_t>(t, 13), p.length = Item<double>(t, 14), p.pixels = Item<std::uint64_t>(t, 15);
  return p;
}

meters::CurvePart CurveFrom(py::handle part) {
  const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
  if (Kind(part) != "curve" || t.size() != 11) throw py::value_error(message::kPart);
  meters::CurvePart p;
  p.width = Item<std::uint32_t>(t, 1), p.height = Item<std::uint32_t>(t, 2), p.segment = Item<std::int32_t>(t, 3);
  p.Ux = Item<double>(t, 4), p.Uy = Item<double>(t, 5), p.level = Item<double>(t, 6), p.below = Item<bool>(t, 7);
  p.length = Item<double>(t, 8), p.area = Item<double>(t, 9), p.pixels = Item<std::uint64_t>(t, 10);
  return p;
}

meters::SweepTable TableFrom(py::handle item) {
  if (!PyTuple_Check(item.ptr()) || py::len(item) != 3) throw py::value_error(message::kPart);
  const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
  meters::SweepTable table;
  table.at_zero = Item<std::int64_t>(t, 0);
  table.first = Item<std::uint32_t>(t, 1);
  table.values = FromBytes<std::int64_t>(t[2]);
  return table;
}

meters::SweepPart SweepFrom(py::handle part) {
  const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
  if (Kind(part) != "sweep" || t.size() != 16) throw py::value_error(message::kPart);
  meters::SweepPart p;
  p.width = Item<std::uint32_t>(t, 1), p.height = Item<std::uint32_t>(t, 2);
  p.levels = {Item<std::int32_t>(t, 3), Item<std::int32_t>(t, 4), Item<std::int32_t>(t, 5)};
  p.below = Item<bool>(t, 6), p.grid_only = Item<bool>(t, 7);
  p.Ux = Item<double>(t, 8), p.Uy = Item<double>(t, 9), p.segment = Item<std::int32_t>(t, 10);
  p.pixels = Item<std::uint64_t>(t, 11);
  if (!p.levels.valid() || py::len(t[12]) != meters::SweepPart::kHistograms ||
      py::len(t[13]) != meters::SweepPart::kTerms)
    throw py::value_error(message::kPart);
  for (int k = 0; k < meters::SweepPart::kHistograms; ++k) p.histograms[k] = TableFrom(t[12][py::int_(k)]);
  for (int k = 0; k < meters::SweepPart::kTerms; ++k) p.terms[k] = TableFrom(t[13][py::int_(k)]);
  p.length = FromBytes<double>(t[14]);
  p.area = FromBytes<double>(t[15]);
  const std::size_t levels = p.grid_only ? 0 : p.levels.count();
  if (p.length.size() != levels || p.area.size() != levels) throw py::value_error(message::kPart);
  return p;
}

py::tuple GridBlock(py::handle image, py::handle block_word, py::handle threshold, py::handle below_word,
                    py::handle spacing) {
  return Guarded([&] {
    const meters::Block b = ReadBlock(block_word);
    const std::optional<std::int32_t> word =
        threshold.is_none() ? std::nullopt : std::optional<std::int32_t>(GridThreshold(threshold));
    const bool below = Flag(below_word, "below");
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Samples16 samples = ToSamples(image, "grid", message::kFixGrid, interrupts);
    const Plane &p = samples.image.plane;
    if (!word && p.dtype != Dtype::kBool)
      throw py::type_error("grid" + std::string(message::kNoThreshold) + "a " +
                           py::str(samples.image.keep.attr("dtype")).cast<std::string>() + " image" +
                           message::kNoThresholdGrid);
    if (!word && below) throw py::value_error(message::kMaskBelow);
    CheckShape(p, b);
    meters::GridMeter meter(b, s.x, s.y, {word ? *word : 1, below});
    {
      py::gil_scoped_release released;
      FeedSamples(p, interrupts, [&](const std::uint16_t *row) { meter.AddRow(row); });
    }
    return ToTuple(meter.Part());
  });
}

py::tuple CurveBlock(py::handle image, py::handle block_word, py::handle threshold, py::handle below_word,
                     py::handle segment_word, py::handle spacing) {
  return Guarded([&] {
    const meters::Block b = ReadBlock(block_word);
    const bool given = !threshold.is_none();
    const double word = given ? CurveThreshold(threshold) : 0.0;
    const bool below = Flag(below_word, "below");
    const std::int32_t segment = Segment(segment_word);
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Image array = ToImage(image, "curve");
    const Plane &p = array.plane;
    if (!given && p.dtype != Dtype::kBool)
      throw py::type_error("curve" + std::string(message::kNoThreshold) + "a " +
                           py::str(array.keep.attr("dtype")).cast<std::string>() + " image" +
                           message::kNoThresholdCurve);
    if (!given && below) throw py::value_error(message::kMaskBelow);
    CheckShape(p, b);
    constexpr double kMaskLevel = 0.5;
    const meters::CurveLevel level{given ? word : kMaskLevel, below};
    if (p.dtype == Dtype::kInt64 || p.dtype == Dtype::kUint64) {
      Scan scan;
      {
        py::gil_scoped_release released;
        scan = ScanElements(p, interrupts, [](auto v) { return IsExact(v); });
      }
      if (scan.found) RaiseElement(array, scan, "curve", message::kNotExact, message::kFixCurve);
    }
    std::optional<meters::CurvePart> part;
    {
      py::gil_scoped_release released;
      meters::CurveMeter meter(b, segment, s.x, s.y, level);
      meter.SetCheck(interrupts.ForMeters());
      if (meter.ok()) {
        if (array.IsSamples())
          FeedSamples(p, interrupts, [&meter](const std::uint16_t *row) { meter.AddRow(row); });
        else
          FeedValues(p, interrupts, [&meter](const double *row) { meter.AddRow(row); });
        part = meter.Part();
      }
    }
    if (!part) Raise(PyExc_MemoryError, message::kCurveMemory);
    return ToTuple(*part);
  });
}

// levels: (from, to, step) as the caller settled them for the whole image.
py::tuple SweepBlock(py::handle image, py::handle block_word, py::handle levels_word, py::handle below_word,
                     py::handle segment_word, py::handle spacing, py::handle grid_only_word) {
  return Guarded([&] {
    const meters::Block b = ReadBlock(block_word);
    const std::optional<meters::SweepLevels> levels = ReadLevels(levels_word);
    if (!levels) throw py::value_error(message::kLevelsRange);
    const bool below = Flag(below_word, "below");
    const bool grid_only = Flag(grid_only_word, "grid_only");
    const std::int32_t segment = Segment(segment_word);
    const Spacing s = ReadSpacing(spacing);
    Interrupts interrupts;
    const Samples16 samples = ToSamples(image, "sweep", message::kFixSweep, interrupts);
    const Plane &p = samples.image.plane;
    CheckShape(p, b);
    std::optional<meters::SweepPart> part;
    {
      py::gil_scoped_release released;
      meters::SweepMeter meter(b, 16, *levels, below, s.x, s.y, segment, grid_only);
      meter.SetCheck(interrupts.ForMeters());
      if (meter.ok()) {
        FeedSamples(p, interrupts, [&meter](const std::uint16_t *row) { meter.AddRow(row); });
        part = meter.Part();
      }
    }
    if (!part) Raise(PyExc_MemoryError, message::kMeterMemory);
    return ToTuple(*part);
  });
}

py::tuple Merge(py::handle a, py::handle b) {
  return Guarded([&] {
    const std::string kind = Kind(a);
    if (Kind(b) != kind) throw py::value_error(message::kPart);
    bool ok = false;
    py::tuple merged;
    if (kind == "grid") {
      meters::GridPart p = GridFrom(a);
      ok = p.Merge(GridFrom(b));
      merged = ToTuple(p);
    } else if (kind == "curve") {
      meters::CurvePart p = CurveFrom(a);
      ok = p.Merge(CurveFrom(b));
      merged = ToTuple(p);
    } else if (kind == "sweep") {
      meters::SweepPart p = SweepFrom(a), q = SweepFrom(b);
      {
        py::gil_scoped_release released;
        ok = p.Merge(q);
      }
      merged = ToTuple(p);
    }
    if (!ok) throw py::value_error(message::kPart);
    return merged;
  });
}

py::object PartResult(py::handle part) {
  return Guarded([&]() -> py::object {
    const std::string kind = Kind(part);
    if (kind == "grid" || kind == "curve") {
      const meters::Measure m = kind == "grid" ? GridFrom(part).Result() : CurveFrom(part).Result();
      const bool complete = kind == "grid" ? GridFrom(part).complete() : CurveFrom(part).complete();
      if (!complete) throw py::value_error(message::kPartIncomplete);
      return Result(m);
    }
    if (kind != "sweep") throw py::value_error(message::kPart);
    const meters::SweepPart p = SweepFrom(part);
    if (!p.complete()) throw py::value_error(message::kPartIncomplete);
    std::vector<meters::SweepRow> rows;
    {
      py::gil_scoped_release released;
      rows = p.Result();
    }
    if (rows.empty()) Raise(PyExc_MemoryError, message::kMeterMemory);
    return Columns(SweepTable(rows, p.grid_only));
  });
}

// The levels a sweep of `bits` measures: (from, to, step), as ReadLevels
// reads the argument, or every value of the depth.
py::tuple LevelsOf(py::handle levels_word, int bits) {
  return Guarded([&] {
    const std::optional<meters::SweepLevels> chosen = ReadLevels(levels_word);
    const meters::SweepLevels l = chosen ? *chosen : meters::SweepLevels::All(bits);
    return py::make_tuple(l.from, l.to, l.step);
  });
}

// The dask code, python/dask_blocks.py, as the build embeds it.
#include "dask_blocks.h"

PYBIND11_MODULE(meters, module) {
  module.doc() =
      "Boundary length, area and Euler number of a thresholded region of an image, as the programs measure it.\n"
      "\n"
      "grid(image, threshold)     the pixel grid, as gridmeter: (length, area)\n"
      "curve(image, threshold)    the iso-line of the bilinearly interpolated surface, as curvemeter\n"
      "regions(image, threshold)  every connected region apart, as regionmeter: a dict of columns\n"
      "sweep(image)               every level in one pass, as sweepmeter: a dict of columns\n"
      "read(path, page=0, channel=None)  the samples of a TIFF file in their own dtype: (samples, bits)\n"
      "info(path)                 what meterinfo --json prints about a file, as a dict\n"
      "TiffError, TiffWarning     what the reader refuses, and its warnings, in the programs' words\n"
      "__version__                the release, as the programs' --version prints it\n"
      "\n"
      "`image` is a 2-D numpy array (read in place, any strides) or the path of a TIFF file. A threshold t is\n"
      "the programs' word: grid(image, t) selects the samples at or above t (below=True: at or below), so\n"
      "grid(image > t) selects what image > t selects: a bool mask needs no threshold. Integer arrays are\n"
      "measured when their values are samples (0 to 65535), float arrays by curve as field values and by the\n"
      "others when they hold samples; anything else raises an error naming the call that measures it.\n"
      "A long call answers Ctrl-C within a fraction of a second with KeyboardInterrupt.";
  module.attr("__version__") = METERS_VERSION;
  // Found now, on the importing thread, with the GIL.
  Interrupts::MainThread();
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

  void RegisterVolume(py::module_ &); RegisterVolume(module);  // meters.volume (python/volume.cpp)
  // Blocks and partial results, for the dask code and for callers that cut
  // an image themselves.
  module.def("_grid_block", &GridBlock, py::arg("image"), py::arg("block"), py::kw_only(),
             py::arg("threshold") = py::none(), py::arg("below") = false, py::arg("spacing") = py::make_tuple(1.0, 1.0),
             "_grid_block(array, block, *, threshold, below, spacing) -> partial result\n\n"
             "grid's partial result of one block (width, height, x0, y0, x1, y1) of a larger image: `array` holds\n"
             "its rows y0 .. y1 and columns x0 .. x1, clipped to the image (one row and column of overlap).");
  module.def("_curve_block", &CurveBlock, py::arg("image"), py::arg("block"), py::kw_only(),
             py::arg("threshold") = py::none(), py::arg("below") = false, py::arg("segment") = py::none(),
             py::arg("spacing") = py::make_tuple(1.0, 1.0), "curve's partial result of one block, as _grid_block.");
  module.def("_sweep_block", &SweepBlock, py::arg("image"), py::arg("block"), py::kw_only(), py::arg("levels"),
             py::arg("below") = false, py::arg("segment") = py::none(), py::arg("spacing") = py::make_tuple(1.0, 1.0),
             py::arg("grid_only") = false,
             "sweep's partial result of one block, as _grid_block; levels (from, to, step) as _levels gives them.");
  module.def("_merge", &Merge, py::arg("a"), py::arg("b"),
             "_merge(a, b) -> the partial result of both (blocks of one image and measure, in any grouping)");
  module.def("_result", &PartResult, py::arg("part"),
             "_result(part) -> what the in-memory call gives, once the parts merged cover the image");
  module.def("_levels", &LevelsOf, py::arg("levels"), py::arg("bits"),
             "_levels(levels, bits) -> (from, to, step): the levels sweep measures");
  py::exec(kDaskBlocks, module.attr("__dict__"));
  const py::object unit = py::make_tuple(1.0, 1.0);
  module.def("grid", &Grid, py::arg("image"), py::arg("threshold") = py::none(), py::kw_only(),
             py::arg("below") = false, py::arg("spacing") = unit, py::arg("page") = py::none(),
             py::arg("channel") = py::none(),
             "grid(image, threshold=None, *, below=False, spacing=(1.0, 1.0), page=0, channel=None) -> (length, area)\n\n"
             "The pixel grid, as gridmeter: every pixel a rectangle Ux wide and Uy high (spacing=(Ux, Uy)); the\n"
             "region is the samples at or above the integer threshold (below=True: at or below it, gridmeter's\n"
             "word -N); the space outside the image counts as samples of 0. Returns the length of the pixel sides\n"
             "between the region and the rest, and the region's area.\n"
             "image: the path of a TIFF file, or a 2-D array: bool (a mask: grid(img > t) measures what img > t\n"
             "selects, no threshold needed), uint8, uint16, other integers whose values all lie in 0 .. 65535, or\n"
             "floats that are all such whole numbers. A real threshold t: measure the mask grid(img >= t).");
  module.def("curve", &Curve, py::arg("image"), py::arg("threshold") = py::none(), py::kw_only(),
             py::arg("below") = false, py::arg("segment") = py::none(), py::arg("spacing") = unit,
             py::arg("page") = py::none(), py::arg("channel") = py::none(),
             "curve(image, threshold=None, *, below=False, segment=1, spacing=(1.0, 1.0)) -> (length, area)\n\n"
             "The iso-line of the bilinearly interpolated surface, as curvemeter: samples are points Ux and Uy\n"
             "apart, framed by points of value 0; each cell resampled into segment x segment sub-cells. The region\n"
             "is where the surface is at or above the threshold (below=True: at or below it).\n"
             "image: the path of a TIFF file, or a 2-D array: bool (a mask; with no threshold its level is 0.5),\n"
             "uint8, uint16, float16, float32 or float64 (field values; NaN is outside), or integers that a double\n"
             "holds exactly (int64 and uint64 within 2^53), as field values.");
  module.def("_regions_block", &RegionsBlock, py::arg("image"), py::arg("block"), py::arg("threshold") = py::none(),
             py::kw_only(), py::arg("below") = false, py::arg("grid") = false, py::arg("connectivity") = py::none(),
             py::arg("segment") = py::none(), py::arg("spacing") = unit,
             "_regions_block(array, block, threshold=None, *, below, grid, connectivity, segment, spacing)\n\n"
             "One block of an image (block: (width, height, x0, y0, x1, y1); the array its rows y0 .. y1 and\n"
             "columns x0 .. x1, clipped to the image) measured as regions() measures the image, into a partial\n"
             "result for _regions_merge and _regions_result: the dask path's measure of a chunk.");
  module.def("_regions_merge", &RegionsMerge, py::arg("a"), py::arg("b"),
             "_regions_merge(a, b): two partial results of regions as one (any grouping, any order).");
  module.def("_regions_result", &RegionsResult, py::arg("part"), py::arg("settled") = py::tuple(),
             "_regions_result(part, settled=()): what regions() gives for the whole image, once the parts cover\n"
             "it; settled: final regions kept apart from the part (bytes of whole records, as its last item).");
  module.def("regions", &Regions, py::arg("image"), py::arg("threshold") = py::none(), py::kw_only(),
             py::arg("below") = false, py::arg("grid") = false, py::arg("connectivity") = py::none(),
             py::arg("segment") = py::none(), py::arg("spacing") = unit, py::arg("page") = py::none(),
             py::arg("channel") = py::none(),
             "regions(image, threshold=None, *, below=False, grid=False, connectivity=8, segment=1,\n"
             "        spacing=(1.0, 1.0)) -> dict\n\n"
             "Every connected region measured apart, as regionmeter: by default the regions of the interpolated\n"
             "surface as curvemeter measures it (segment applies there); grid=True the pixel grid as gridmeter,\n"
             "with connectivity 4 or 8 (which only the grid takes). Returns the columns x, y, pixels, area,\n"
             "perimeter, holes, x0, y0, x1, y1, border as numpy arrays, one entry per region in the order in which\n"
             "the regions close (pandas.DataFrame takes the dict).\n"
             "image: the path of a TIFF file or a 2-D array of samples, as grid takes it (a bool mask needs no\n"
             "threshold: the word 1, or the surface's level 0.5). An image of other values (negative, not whole,\n"
             "beyond 65535) is measured at a threshold in its own units, as regionmeter measures such a file:\n"
             "grid=True takes a real one too (the mask of what it selects); NaN is never selected.");
  module.def("sweep", &Sweep, py::arg("image"), py::kw_only(), py::arg("levels") = py::none(),
             py::arg("below") = false, py::arg("segment") = py::none(), py::arg("spacing") = unit,
             py::arg("grid_only") = false, py::arg("page") = py::none(), py::arg("channel") = py::none(),
             "sweep(image, *, levels=None, below=False, segment=1, spacing=(1.0, 1.0), grid_only=False) -> dict\n\n"
             "Every level in one pass, as sweepmeter: the columns level, grid_length, grid_area, euler4, euler8,\n"
             "curve_length, curve_area, curve_euler (the last three left out with grid_only=True), one entry per\n"
             "level. levels: a range, as Python lists it (range(0, 256, 64) is 0, 64, 128,\n"
             "192), or a tuple (from, to) or (from, to, step) with to included, as sweepmeter's --levels; by\n"
             "default every value of the depth (bool 0 to 1, uint8 0 to 255, uint16 0 to 65535, other arrays as\n"
             "the smaller of those that holds them, a file 0 to 2^bits - 1). below=True sweeps the words -level\n"
             "(the level column still holds the level).\n"
             "image: the path of a TIFF file or a 2-D array of samples, as grid takes it. An image of other values\n"
             "(negative, not whole, beyond 65535) is swept at levels in its own units, as sweepmeter sweeps such a\n"
             "file: (from, to[, step]) or a range, whole numbers on integers; 32 and 64-bit integers and floats\n"
             "need them, int8 and int16 take every value of their depth by default; NaN is never selected.");
  module.def("read", &Read, py::arg("path"), py::arg("page") = 0, py::arg("channel") = py::none(),
             "read(path, page=0, channel=None) -> (samples, bits)\n\n"
             "Page `page` (0 for the first) of a TIFF file through the wider reader, as regionmeter and sweepmeter\n"
             "read it (Deflate, Zstd, LZW, PackBits, tiles, planes, BigTIFF): a 2-D array of the samples as\n"
             "stored (no photometric mapping) in their own dtype (uint8 for 1 to 8 bits, uint16 for 9 to 16,\n"
             "uint32 for 17 to 32, int8, int16, int32, float32 for 16 and 32-bit floats, float64), and the bits\n"
             "per sample. channel: sample K of each pixel, needed when a pixel has several (RGB, planes).");
  module.def("info", &Info, py::arg("path"),
             "info(path) -> dict\n\n"
             "What `meterinfo --json PATH` prints, as a dict: the file's fields, which programs read it\n"
             "(readers), the words or the command that converts it (fix) or measures it (measure).");
}
