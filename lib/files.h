// meters' wider TIFF reading path, for the newer front ends (regionmeter,
// sweepmeter, meterinfo, the Python module): the files users have, read row
// by row in the memory of a few rows (of tiles). gridmeter and curvemeter
// keep rif::ImageFile (meters.h), whose reading is theirs alone.
//
//   rif::TiffFile  reads one page of a TIFF or BigTIFF file, one sample
//                  (channel) of each pixel, row by row:
//     compression  none, LZW, PackBits, Deflate (8 and 32946), Zstd (50000);
//                  Predictor 2 (8, 16, 32 and 64 bits) and 3 (floating
//                  point: 16, 32 and 64 bits); either fill order;
//     layout       strips or tiles, PlanarConfiguration 1 and 2, either
//                  byte order, classic TIFF and BigTIFF (files past 4 GB);
//     samples      unsigned of 1 to 32 bits, signed of 8, 16 and 32 bits,
//                  IEEE floats of 16, 32 and 64 bits;
//     pages        any page of the chain, one after the other.
//   rif::RecordedPixelSize  the pixel size a file records (OME-XML, ImageJ's
//                  description, the resolution tags), for meterinfo and the
//                  front ends' --pixel-size file alike.
//   rif::DescribeFile  meterinfo's report on a file, as text or JSON, for
//                  meterinfo and the module's meters.info alike.
//   Refused, each with a message that names it: every other compression
//   (JPEG, JPEG 2000, LERC, LZMA, CCITT, ...), samples of other kinds or
//   depths, several samples per pixel when no channel is chosen, YCbCr
//   subsampling, and fields of a type or count that the format does not
//   give them.
//
// Built as the library meters_files, which links libdeflate and libzstd;
// the library meters (gridmeter, curvemeter) does not. Errors come back as
// values, warnings go to the sink, as for ImageFile:
//
//   rif::TiffFile file({/*warn*/ {}, rif::kLargestBlock, /*page*/ 0, /*channel*/ 1});
//   if (!file.Open(path)) fail(file.failure());
//   while (const double *row = file.ReadRowDouble()) use(row, file.info().width);
//   if (file.failed()) fail(file.failure());
#ifndef METERS_FILES_H
#define METERS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "meters.h"

namespace rif {

// What a sample is: TIFF's SampleFormat 1, 2 and 3.
enum class SampleKind : std::uint8_t { kUnsigned, kSigned, kFloat };

// How a row's samples lie in memory as ReadRow hands them out: the
// narrowest native type that holds the file's samples exactly. Unsigned
// samples of 1 to 8 bits are kU8, of 9 to 16 kU16, of 17 to 32 kU32;
// 16-bit floats are widened to kF32 (exactly).
enum class SampleType : std::uint8_t { kU8, kU16, kU32, kI8, kI16, kI32, kF32, kF64 };

// One row of the chosen channel: `width` samples of `type` at `data`.
struct RowView {
  const void *data = nullptr;  // null after the last row and on a failure
  SampleType type = SampleType::kU8;
  SampleKind kind = SampleKind::kUnsigned;
  int bits = 0;  // per sample in the file
  std::uint32_t width = 0;
  explicit operator bool() const { return data != nullptr; }
};

// A page as its directory describes it.
struct PageInfo {
  std::uint32_t index = 0;  // 0 for the first page
  std::uint32_t width = 0, height = 0;
  std::uint32_t samples_per_pixel = 1;
  int bits = 0;
  SampleKind kind = SampleKind::kUnsigned;
  SampleType type = SampleType::kU8;  // of the rows ReadRow gives
  std::uint16_t planar = 1;           // 1 chunky, 2 one plane per sample
  std::uint16_t compression = 1;
  std::uint16_t predictor = 1;
  std::uint16_t fill_order = 1;
  std::uint16_t photometric = 0xFFFF;  // as stored; 0xFFFF when absent
  bool tiled = false;
  // Tiles: their width and length; strips: the image width and RowsPerStrip
  // (at most the height).
  std::uint32_t chunk_width = 0, chunk_length = 0;
  std::uint32_t channel = 0;  // the sample of each pixel that the rows hold
  bool big_tiff = false;
  bool big_endian = false;
};

struct FileOptions {
  WarningSink warn;                   // empty: "PATH : TEXT (warning)." on standard error
  std::size_t block = kLargestBlock;  // bytes per read, 1 to kLargestBlock (tests)
  std::uint32_t page = 0;             // the page Open starts at, 0-based
  // The sample of each pixel to read, 0-based. Without one, a page of
  // several samples per pixel is refused; a page of one takes channel 0.
  std::optional<std::uint32_t> channel;
};

struct FileState;  // the state of a file being read

// A TIFF file read page by page, row by row.
//
// Open reads the header, walks the chain of directories to the chosen page
// and checks every field of it, reading its strip or tile tables: a page
// that Open accepts is one whose rows the handle decodes. ReadRow and its
// two conversions then give one row after the other; NextPage moves to the
// next page of the chain. A call that fails returns false or null, and
// failure() says why; the handle has then closed the file and released its
// memory, and refuses every call until Open or Close. Any number of handles
// may be used at once, each on one thread at a time.
class TiffFile {
 public:
  explicit TiffFile(FileOptions options = {});
  ~TiffFile();
  TiffFile(TiffFile &&) noexcept;
  TiffFile &operator=(TiffFile &&) noexcept;
  TiffFile(const TiffFile &) = delete;
  TiffFile &operator=(const TiffFile &) = delete;

  // Opens the file at `path` (copied: every message shows it) at the page
  // of the options.
  bool Open(const std::string &path);
  // The same from an open stream, which the handle takes over and closes;
  // it must be positionable. A null one fails as a file not found.
  bool Open(const std::string &path, std::FILE *stream);

  // The pages in the file's chain of directories, counted without reading
  // them (at most kMostPages). A chain that leaves the file or loops is a
  // failure, as it is for NextPage. May be called at any time after Open.
  bool CountPages(std::uint32_t *count);
  static constexpr std::uint32_t kMostPages = std::uint32_t{1} << 20;

  // Moves to the next page, whatever rows of this one are left, and checks
  // it as Open checks the first. False with failed() false when this page
  // is the last.
  bool NextPage();

  // Makes `row` of the current page the next one that ReadRow gives (a row
  // past the last: none is left), backwards too, so that several handles
  // can read bands of one file side by side. It starts at the strip or the
  // row of tiles that holds the row: the rows before it in its strip are
  // decoded and dropped, the row of tiles decoded whole. Rows handed out
  // stay valid as ReadRow says; rows_read() is then `row`.
  bool SeekRow(std::uint32_t row);

  // The next row of the chosen channel in its native type; the view is
  // empty after the last row and on a failure. Its data stays valid until
  // the second call for a row after this one (of any of the three).
  RowView ReadRow();
  // The same row as 16-bit samples, for pages whose samples are unsigned of
  // at most 16 bits (a failure otherwise): what the meters take.
  const std::uint16_t *ReadRowU16();
  // The same row as doubles, each equal to its sample (every kind).
  const double *ReadRowDouble();

  // Closes the file and releases everything; failure() is cleared.
  void Close();

  bool failed() const;
  const Failure &failure() const;
  const std::string &path() const;
  const PageInfo &info() const;  // of the current page, once opened
  std::uint32_t rows_read() const;  // of the current page: the next row's index

 private:
  std::unique_ptr<FileState> state_;
};

// The pixel size that a file's first directory records, from OME-XML
// (PhysicalSizeX/Y/Z and their unit), ImageJ's description (its unit= and
// spacing= lines with the resolution tags) or the resolution tags per inch
// or centimetre. Lengths are put in the largest of m, mm, um and nm in
// which a pixel's side and area are at least 0.1 (six significant digits
// in gridmeter's six decimals); a unit that is no length is kept as named.
struct PixelSize {
  bool recorded = false;     // a size is stored (perhaps the 72 dpi default)
  bool default_dpi = false;  // 72 per inch or its per-centimetre twin: no size
  double ux = 0, uy = 0;     // along a row and a column, in `unit`
  double uz = 0;             // between pages (slices), 0 when none is stored
  std::string unit;          // empty: none named
  std::string source;        // where they come from, in words
  // Whether the file gives a size to measure with.
  bool usable() const { return recorded && !default_dpi; }
};
PixelSize RecordedPixelSize(const Directory &directory);

// meterinfo's report on the file at `path`: what gridmeter and curvemeter
// see in it and what to type, and which of the newer readers read it. With
// `json` one JSON object. Status 0 with the report in `out`; status 1 when
// the file's directory cannot be listed or memory is refused, with the
// error line in `error` ("PATH : MESSAGE", no newline) and, with `json`,
// InfoError's object in `out`.
struct FileReport {
  int status = 0;
  std::string out, error;
};
FileReport DescribeFile(const std::string &path, bool json);
// The JSON object of an error: {"path": PATH or null, "status": 1, "error": TEXT}.
std::string InfoError(const std::string *path, const std::string &text);

}  // namespace rif

#endif
