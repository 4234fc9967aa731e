// meters: the measurement library under gridmeter, curvemeter and the other
// front ends. Its one public header.
//
//   rif::ImageFile    reads the first image of a single-channel TIFF file
//                     row by row: 1 to 16 bits per sample, strips that are
//                     uncompressed, LZW or PackBits, either byte order and
//                     fill order, with or without horizontal differencing.
//                     Refused: tiles, several samples or planes, other
//                     compressions, BigTIFF, samples of more than 16 bits.
//   meters::GridMeter  boundary length and area on the pixel grid;
//   meters::CurveMeter the iso-line of the bilinearly interpolated surface;
//                     both fed one row of 16-bit samples at a time
//                     (CurveMeter also rows of double values).
//
// Errors come back as values; nothing here ends the process, except
// ReadImageFile, which keeps the contract of a reader that returns a whole
// image or prints its message and exits. Handles and meters share nothing:
// any number may be used at once, each on one thread at a time.
//
//   rif::ImageFile image;                        // warnings to standard error
//   if (!image.Open(path)) fail(image.failure());
//   meters::GridMeter grid(image.width(), image.height(), 1.0, 1.0, {128, false});
//   while (const std::uint16_t *row = image.ReadRow()) grid.AddRow(row);
//   if (image.failed()) fail(image.failure());
//   meters::Measure m = grid.Result();           // m.length, m.area
#ifndef METERS_H
#define METERS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rif {

// Bytes read from the file at a time, at most.
constexpr std::size_t kLargestBlock = std::size_t{1} << 18;

// What ended the reading of a file. The programs print "PATH : MESSAGE" on
// standard error and end with `status`.
struct Failure {
  int status = 0;       // 0 while nothing failed, else the exit status: 1
  std::string message;  // ends with a full stop: "bad magic number."
};

// Receives each warning as it arises: the path and the text, which has no
// full stop ("LZW too many code"). The programs print "PATH : TEXT (warning).".
using WarningSink = std::function<void(const char *path, const char *text)>;

// The lines the programs print on standard error for a failure, "PATH :
// MESSAGE", and for a warning, "PATH : TEXT (warning).", each with its line
// end.
std::string ErrorLine(const std::string &path, const std::string &message);
std::string WarningLine(const std::string &path, const std::string &text);

struct Options {
  WarningSink warn;                   // empty: "PATH : TEXT (warning)." on standard error
  std::size_t block = kLargestBlock;  // bytes per read, 1 to kLargestBlock (tests)
};

struct Reader;  // the state of a file being read

// A TIFF file read row by row, in a few rows' memory whatever its height.
//
// Open reads the header and the geometry; StartRows checks the pixel fields
// and reads the strip tables; ReadRow (which starts the rows itself if need
// be) decodes one row after the other. The checks, messages and warnings
// come in one fixed order, the same whichever calls ask for them.
//
// A call that fails returns false or null: failure() then says why, and the
// handle has closed the file and released its memory. It refuses every
// further call (each returns false or null, failure() unchanged) until Open
// or Close starts it afresh. Open may be called again at any time. A handle
// moved from may only be destroyed or assigned to.
class ImageFile {
 public:
  explicit ImageFile(Options options = {});
  ~ImageFile();
  ImageFile(ImageFile &&) noexcept;
  ImageFile &operator=(ImageFile &&) noexcept;
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;

  // Opens the file at `path` (the path is copied: every message shows it),
  // reads the header, and the width, height and bits per sample, checked.
  bool Open(const std::string &path);
  // The same from an open stream, which the handle takes over and closes;
  // `path` is what the messages show. The stream must be positionable; a
  // null one fails as a file not found.
  bool Open(const std::string &path, std::FILE *stream);

  // The ImageDescription text (ASCII), or nullopt when there is none; only
  // between Open and the start of the rows.
  bool ReadDescription(std::optional<std::string> &text);

  // Checks the pixel fields (compression, photometric interpretation, fill
  // order, samples per pixel, rows per strip, planar configuration,
  // predictor) and reads the strip tables.
  bool StartRows();

  // The next row, width() samples, or null after the last row and on a
  // failure. The row stays valid until the second call after this one: a
  // caller may keep the row before while it reads the next.
  const std::uint16_t *ReadRow();
  // The next row decoded into `to`, width() samples of the caller's.
  bool ReadRowInto(std::uint16_t *to);

  // Closes the file and releases everything; failure() is cleared.
  void Close();

  bool failed() const;
  const Failure &failure() const;
  const std::string &path() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  int bits() const;
  std::uint32_t rows_read() const;

 private:
  std::unique_ptr<Reader> reader_;
};

}  // namespace rif

// The whole image at once, for callers that want it so. Every output may be
// null, and then is not produced; with `rows` null no pixel field is looked
// at and no strip is read. *rows receives *height row pointers, each to
// *width samples; the array and every row are separate blocks of the malloc
// heap, the caller's from then on. *description receives a malloc'd
// NUL-terminated copy of the ImageDescription, or null when there is none.
// Any failure prints "PATH : MESSAGE" on standard error and ends the process
// with status 1; warnings print "PATH : TEXT (warning)." and reading goes on.
void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description);

namespace meters {

// What both meters give: the boundary length and the region's area, in the
// units of the pixel sizes.
struct Measure {
  double length = 0.0, area = 0.0;
  // GridMeter: the sides were counted and multiplied out, since no addition
  // of the pixel sizes can round; false when they were added one by one.
  bool counted = false;
};

// A threshold word: "N" selects the samples at or above N, "-N" those at or
// below N; the leading "-" chooses the side, it is not a sign.
struct GridLevel {
  std::int32_t value = 0;  // as atoi reads it, clamped to 32 bits
  bool below = false;
  static GridLevel FromWord(const char *word);
};
struct CurveLevel {
  double value = 0.0;  // as atof reads it
  bool below = false;
  static CurveLevel FromWord(const char *word);
};

// atoi's result for every number an int holds, clamped beyond that.
std::int32_t ToInt(const char *word);

// The pixel grid: every pixel a rectangle Ux wide and Uy high; the boundary
// is the pixel sides between selected and other pixels, the frame outside
// the image counting as samples of value 0; the area the selected pixels
// times Ux Uy. Rows go in order, height of them; a row is read again when
// the next one is added, so it must stay valid until then (the reader's
// rows and any whole image do). Rows beyond the last are refused.
class GridMeter {
 public:
  GridMeter(std::uint32_t width, std::uint32_t height, double Ux, double Uy, GridLevel level);
  bool AddRow(const std::uint16_t *row);
  bool complete() const { return rows_ == height_; }
  Measure Result() const;  // once complete

 private:
  std::uint32_t width_, height_, rows_ = 0;
  double Ux_, Uy_;
  std::int32_t lower_, upper_;  // the selected samples, inclusive
  unsigned border_;             // the frame's class: 1 selected, 0 not
  const std::uint16_t *above_ = nullptr;
  // When no addition of Ux and Uy can round, the sides and pixels are
  // counted: Ux and Uy are then whole multiples x and y of 2^e.
  bool count_;
  std::int64_t x_ = 0, y_ = 0;
  int e_ = 0;
  struct Counts {
    std::uint64_t horizontal = 0, vertical = 0, region = 0;
  } counts_;
  // Otherwise the length as the sides are added one by one.
  double length_ = 0.0;
};

// The iso-line of the bilinear surface: samples are points Ux and Uy apart,
// framed by one point on every side with the value of a sample 0; each
// cell, frame cells included, is resampled into segment x segment sub-cells
// and the boundary in each is made of straight pieces between its edges'
// zero crossings. A point exactly at the level is inside. Rows go in order,
// height of them; each is copied as it is added.
class CurveMeter {
 public:
  // `segment` must be at least 1.
  CurveMeter(std::uint32_t width, std::uint32_t height, std::int32_t segment, double Ux, double Uy,
             CurveLevel level);
  ~CurveMeter();
  CurveMeter(const CurveMeter &) = delete;
  CurveMeter &operator=(const CurveMeter &) = delete;

  // False when the meter's memory could not be had (or the segment is below
  // 1): then it measures nothing.
  bool ok() const { return ok_; }
  bool AddRow(const std::uint16_t *samples);
  // A row of width() field values of any magnitude instead of samples (a
  // float image): each takes the place of a sample in the field, sign *
  // value + offset; a NaN is outside. A meter takes rows of one kind: the
  // first row decides, and a row of the other kind is refused.
  bool AddRow(const double *values);
  bool complete() const { return ok_ && rows_ == height_; }
  Measure Result() const { return {length_, area_, false}; }  // once complete

 private:
  struct Memory;
  void AddFieldRow(const std::uint16_t *samples);
  void AddFieldValues(const double *values);
  void AddCells(const double *above, const double *below, const std::int8_t *over, const std::int8_t *under);
  std::int8_t Class(double value) const;

  std::uint32_t width_, height_, rows_ = 0;
  std::size_t segments_, points_;
  double Ux_, Uy_, UxUy_, sign_, offset_;
  double margin_;  // the field values settled as in or out lie beyond it
  // Rows of values: the largest field magnitude in the row above the next
  // cells, and which kind of row the meter takes (0 until the first row).
  double above_magnitude_ = 0.0;
  enum class RowKind : std::uint8_t { kNone, kSamples, kValues } kind_ = RowKind::kNone;
  double length_ = 0.0, area_ = 0.0;
  bool ok_ = false;
  std::unique_ptr<Memory> memory_;
};

}  // namespace meters

#endif
