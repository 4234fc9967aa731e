// meters: the measurement library under gridmeter, curvemeter and the other
// front ends. Its one public header.
//
//   rif::ImageFile    reads the first image of a single-channel TIFF file
//                     row by row: 1 to 16 bits per sample, strips that are
//                     uncompressed, LZW or PackBits, either byte order and
//                     fill order, with or without horizontal differencing.
//                     Refused: tiles, several samples or planes, other
//                     compressions, BigTIFF, samples of more than 16 bits.
//   rif::Inspect      lists the first directory of any TIFF file, what the
//                     reader refuses included, and counts its pages.
//   meters::GridMeter  boundary length and area on the pixel grid;
//   meters::CurveMeter the iso-line of the bilinearly interpolated surface;
//   meters::RegionMeter either measure for every connected region apart;
//                     all fed one row of 16-bit samples at a time
//                     (CurveMeter also rows of double values);
//   meters::SweepMeter both measures and the Euler numbers at many levels
//                     in one pass over the rows;
//   meters::MaskLevel, RealSweep, RegionMeter::AddRow(const double *)
//                     signed, 32-bit and floating-point samples at levels in
//                     their own units (rows of doubles);
//   meters::VolumeMeter, VolumeSweep, VolumeRegions (volume.h) the voxel
//                     model of a stack of slices: volume, surface and Euler
//                     numbers at one level, at every level, per region;
//   meters::IsoSurfaceMeter, IsoSurfaceSweep (volume.h) the iso-surface of
//                     the trilinear field of a stack: area, volume, Euler
//                     number, at one level or at every level.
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
#include <vector>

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
  // gridmeter and curvemeter read a field stored in a type or count that
  // their lookups do not take (a BitsPerSample of type LONG, or of 3 SHORT
  // values) as absent, its default standing in (1 bit), and a directory
  // given as the file as a file that ends at once. That reading is theirs
  // to keep; the newer front ends set `strict` and refuse such a field with
  // a message that names it, and a directory as one.
  bool strict = false;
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

// --- The directory as stored ---------------------------------------------------
//
// Inspect lists the first directory of a TIFF file and counts the
// directories after it, without judging them: it reads what ImageFile
// refuses too (tiles, BigTIFF, other compressions, several samples or
// planes, floating point), so that a front end can say what a file holds
// and why the reader would refuse it. It never touches a handle and changes
// nothing ImageFile does or says. Every count and offset is checked against
// the file's size before it is followed.

// One entry of the directory: its numbers as stored (rationals divided out,
// at most kKeptValues of them) or its text (ASCII, at most kKeptText bytes).
struct Entry {
  static constexpr std::size_t kKeptValues = 64;
  static constexpr std::size_t kKeptText = 1 << 16;
  std::uint16_t tag = 0, type = 0;
  std::uint64_t count = 0;       // as stored
  std::vector<double> values;    // numeric types, in order; the first always, once inside the file
  std::string text;              // ASCII, up to the first NUL
  bool outside = false;          // its values lie past the end of the file: none read
};

// The listing copies at most kBudget bytes of entries, values and text
// whatever the file claims (65 535 entries that all point at one 64 KB text
// would be 4 GB): once it is spent, an entry keeps its first value and no
// text, and an entry whose tag came before is left out. What is left out
// is counted. At most 2^16 entries with new tags come on top.
struct Directory {
  static constexpr std::size_t kBudget = std::size_t{4} << 20;
  static constexpr std::uint32_t kMostPages = 1 << 16;  // counted no further

  Failure failure;                  // status 0 when the header and the first directory were read
  bool big_endian = false;          // "MM"
  bool big_tiff = false;            // 43 after the byte-order mark: 64-bit offsets
  std::uint64_t file_size = 0;
  std::uint64_t offset = 0;         // of the first directory
  std::vector<Entry> entries;       // the first directory, in file order
  bool entries_cut = false;         // it claims more entries than the file holds: those inside are listed
  std::uint64_t entries_left_out = 0;  // not kept: the budget was spent and their tag came before
  std::uint64_t values_left_out = 0;   // values and text bytes not copied for the budget
  std::uint32_t pages = 0;          // directories in the chain, the first included
  bool chain_broken = false;        // the chain ends at an offset outside the file or loops
  bool more_pages = false;          // kMostPages counted and the chain goes on

  // The first entry with `tag`, or null.
  const Entry *Find(std::uint16_t tag) const;
  // Its first value, or `fallback` when it is absent or holds none.
  double Value(std::uint16_t tag, double fallback) const;
};

Directory Inspect(const std::string &path);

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

// A caller's check, for the meters whose rows can take long (CurveMeter,
// RegionMeter and SweepMeter with a fine sub-grid, many levels or a wide
// image): the meter calls it during AddRow, on the thread that feeds it,
// after each piece of work of about kCheckWork sub-cells (well under a
// millisecond), so that a caller can answer an interrupt within a row. It
// changes no result. It may throw to abandon the measurement: the exception
// passes out of AddRow, and the meter, left in the middle of a row, may then
// only be destroyed.
using Check = std::function<void()>;
constexpr std::uint64_t kCheckWork = std::uint64_t{1} << 16;

// A rectangular block of a larger image, for measuring the image in pieces
// (bands on threads, chunks on a cluster) and merging the partial results.
// The block owns the columns x0 to x1 - 1 and the rows y0 to y1 - 1 of an
// image `width` x `height`. Everything a meter adds up (a pixel, a side, a
// 2 x 2 window, a cell of the interpolated field, a lattice point) is owned
// by the block that holds its top-left pixel or point; what lies on the
// frame above or left of the image by the blocks on that edge. So every
// thing is added once over any tiling of the image by blocks.
//
// A meter of a block is fed rows of columns x0 to x1 inclusive and rows y0
// to y1 inclusive, each clipped to the image: one column and one row of
// overlap on the right and below, where the block does not reach the
// image's edge, since the sides, windows and cells a block owns reach one
// pixel on. The frame is added only on the edges the block shares with the
// image. A block of the whole image is the image: its meter is the whole
// image's.
struct Block {
  std::uint32_t width = 0, height = 0;  // the image
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the block: [x0, x1) x [y0, y1)

  static Block Whole(std::uint32_t width, std::uint32_t height) { return {width, height, 0, 0, width, height}; }
  // Not empty and inside the image.
  bool valid() const { return x0 < x1 && x1 <= width && y0 < y1 && y1 <= height; }
  bool left() const { return x0 == 0; }
  bool top() const { return y0 == 0; }
  bool right() const { return x1 == width; }
  bool bottom() const { return y1 == height; }
  // The columns and rows a caller feeds: the block's and the overlap.
  std::uint32_t fed_columns() const { return x1 - x0 + (right() ? 0 : 1); }
  std::uint32_t fed_rows() const { return y1 - y0 + (bottom() ? 0 : 1); }
};

// What both meters give: the boundary length and the region's area, in the
// units of the pixel sizes.
struct Measure {
  double length = 0.0, area = 0.0;
  // GridMeter: the sides were counted and multiplied out, since no addition
  // of the pixel sizes can round; false when they were added one by one.
  bool counted = false;
};

// A threshold word: "N" selects the samples at or above N, "-N" those at or
// below N; the leading "-" chooses the side, it is not a sign. So a level
// below 0 is "--21" (at or below -21), and for the newer front ends
// "+-21" (at or above -21): a leading "+" chooses the side above, as "+21"
// is "21".
//
// FromWord reads as gridmeter and curvemeter always have, a numeric prefix
// being the number ("12abc" is 12); HoldsNumber says whether the word has
// one at all, which those programs require. FromWholeWord, for the newer
// front ends, takes only a word that is its number to the last character
// (and a finite one): nullopt otherwise.
struct GridLevel {
  std::int32_t value = 0;  // as atoi reads it, clamped to 32 bits
  bool below = false;
  static GridLevel FromWord(const char *word);
  static bool HoldsNumber(const char *word);
  static std::optional<GridLevel> FromWholeWord(const char *word);
};
struct CurveLevel {
  double value = 0.0;  // as atof reads it
  bool below = false;
  static CurveLevel FromWord(const char *word);
  static bool HoldsNumber(const char *word);
  static std::optional<CurveLevel> FromWholeWord(const char *word);
};

// atoi's result for every number an int holds, clamped beyond that.
std::int32_t ToInt(const char *word);
// Whether strtol (integer) or strtod finds a number at the word's start.
bool StartsWithNumber(const char *word, bool integer);
// The word as a number, when it is one from its first character to its
// last: a finite double, or a decimal integer that an int32 holds.
std::optional<double> WholeReal(const char *word);
std::optional<std::int32_t> WholeInt(const char *word);

// Standard output, checked: a front end writes its results through it and
// ends with Close. When a write or the last flush fails (a full disk, a
// closed output, a reader gone), Close prints "standard output : REASON."
// on standard error, the system's reason, and gives 1, so that no result
// is lost without a word; else it gives 0.
class CheckedOutput {
 public:
  bool Write(const char *data, std::size_t size);
  bool Write(const std::string &text) { return Write(text.data(), text.size()); }
  // printf's format and arguments.
  bool Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // A write has failed: the front end may stop early, Close will report it.
  bool failed();
  int Close();

 private:
  int error_ = 0;  // errno of the first write that failed
};

// The pixel grid: every pixel a rectangle Ux wide and Uy high; the boundary
// is the pixel sides between selected and other pixels, the frame outside
// the image counting as samples of value 0; the area the selected pixels
// times Ux Uy. Rows go in order, height of them; a row is read again when
// the next one is added, so it must stay valid until then (the reader's
// rows and any whole image do). Rows beyond the last are refused.
struct GridPart;
struct CurvePart;
class GridMeter {
 public:
  GridMeter(std::uint32_t width, std::uint32_t height, double Ux, double Uy, GridLevel level);
  // A block of a larger image (Block says which rows and columns it is fed;
  // each row holds block.fed_columns() samples); the meter then gives its
  // Part. An invalid block measures nothing and is never complete.
  GridMeter(const Block &block, double Ux, double Uy, GridLevel level);
  bool AddRow(const std::uint16_t *row);
  bool complete() const { return rows_ == height_; }
  Measure Result() const;  // once complete; of a block, its Part's Result
  GridPart Part() const;   // once complete

 private:
  bool AddBlockRow(const std::uint16_t *row);

  Block block_;
  bool whole_ = true;           // the block is the image: the image's own pass
  std::uint32_t width_, height_, rows_ = 0;  // of a block: the columns and rows it is fed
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
  friend struct GridPart;
};

// What a block adds to GridMeter's measure: the sides and pixels it owns,
// counted (when no addition of the pixel sizes can round: the counts merge
// as integers and the result has the whole pass's bits), else the length of
// its sides added in its own raster order (merged by adding: within a few
// roundings of the whole pass, which adds them in another order). Merge
// takes any part of the same image and measure, in any grouping, and fails
// (false, nothing changed) on a part of another, or when the two would
// cover more pixels than the image has. Every
// field is plain data: a part may be copied, sent and rebuilt field by field.
struct GridPart {
  std::uint32_t width = 0, height = 0;  // the image
  double Ux = 0.0, Uy = 0.0;
  std::int32_t lower = 0, upper = 0;    // the selected samples, inclusive
  bool counted = false;
  std::int64_t x = 0, y = 0;            // when counted: Ux = x 2^e, Uy = y 2^e
  std::int32_t e = 0;
  std::uint64_t horizontal = 0, vertical = 0, region = 0;  // counts (region always)
  double length = 0.0;                  // when not counted
  std::uint64_t pixels = 0;             // of the image covered by the parts merged

  bool Merge(const GridPart &other);
  bool complete() const { return pixels == std::uint64_t{width} * height; }
  Measure Result() const;  // meaningful once complete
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
  // A block of a larger image (Block says which rows and columns it is fed):
  // it measures the cells whose top-left point it owns, the frame cells on
  // the image's edges it shares, and gives its Part. The tie decisions are
  // the whole pass's: they depend on a cell's corners alone. Rows of values
  // take their settling margin, and a NaN its stand-in, from the block's
  // rows, not the image's: a NaN's crossings then lie within a part in 2^40
  // of a cell of the whole pass's.
  CurveMeter(const Block &block, std::int32_t segment, double Ux, double Uy, CurveLevel level);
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
  CurvePart Part() const;  // once complete
  void SetCheck(Check check);

 private:
  struct Memory;
  Block block_;
  std::int32_t segment_;
  double given_Ux_, given_Uy_, level_;  // as given, for the parts' comparison
  bool below_;
  // The cells measured in each row of cells, first_cell_ to end_cell_ - 1
  // (cell k has its top-left point in column k - 1); whether the first row
  // fed only lies above the cells (a block below the image's top), and
  // whether the frame below follows the last row.
  std::uint32_t first_cell_, end_cell_;
  bool skip_first_ = false, frame_below_ = true;
  void AddFieldRow(const std::uint16_t *samples);
  void AddFieldValues(const double *values);
  void AddCells(const double *above, const double *below, const std::int8_t *over, const std::int8_t *under);
  void FillSubGrid(double du);
  void MeasureSubGrid(double *length, double *area);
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

// What a block adds to CurveMeter's measure: the length and area of the
// cells it owns, in its own order of cells. Parts merge by adding (in any
// grouping: within a few roundings of the whole pass, whose order of
// additions differs), and only parts of the same image and measure merge.
struct CurvePart {
  std::uint32_t width = 0, height = 0;  // the image
  std::int32_t segment = 1;
  double Ux = 0.0, Uy = 0.0, level = 0.0;
  bool below = false;
  double length = 0.0, area = 0.0;
  std::uint64_t pixels = 0;             // of the image covered by the parts merged

  bool Merge(const CurvePart &other);
  bool complete() const { return pixels == std::uint64_t{width} * height; }
  Measure Result() const { return {length, area, false}; }
};

// One connected region, as RegionMeter gives it when the region closes.
// Points are (column, row) from the image's top left, 0-based; the frame
// around the image lies at -1 and at width or height.
struct RegionMeasure {
  std::int64_t x = 0, y = 0;  // the region's first point in raster order
  std::uint64_t pixels = 0;   // its selected samples (frame points are none)
  double area = 0.0;          // in the units of Ux Uy, holes left out
  double perimeter = 0.0;     // the boundary's length, the holes' included
  std::int64_t holes = 0;     // bounded pieces of the rest that it encloses
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its bounding box, inclusive
  bool border = false;        // it holds a point on the image's edge or the frame
  // The first of its points in its last row, y1: regions close in the order
  // of (y1, last_x) (ClosesBefore), whatever blocks they were measured in.
  std::int64_t last_x = 0;
};

// The order in which RegionMeter gives regions: by the row after which they
// close (y1), then by their first point in that row; the islands of a cell
// (pieces of the inside that hold no field point, only at a level that is
// not a finite number) share their cell's corner and keep the order of the
// pass among themselves, so sort with std::stable_sort.
bool ClosesBefore(const RegionMeasure &a, const RegionMeasure &b);

// Every connected region of the selection measured apart, in one pass over
// the rows. Two models:
//   pixel grid  (the first constructor): regions of selected pixels joined
//               through their sides (connectivity 4) or their corners too
//               (8); each region's perimeter and area are what GridMeter
//               gives for the image with every other region moved out;
//   curve       (the second): regions of field points (samples, and the
//               frame points when the level selects a sample 0) joined along
//               cell edges, and across a cell exactly where the sub-cells
//               that CurveMeter measures join them; each sub-cell's boundary
//               pieces and area go to the region that they bound, in
//               CurveMeter's order of additions.
// The frame belongs to the selection when a sample 0 does: then it and
// everything joined to it are one region, with border set. A region closes
// when a row holds none of its points; Finished() gives the regions that the
// last AddRow closed (the last row closes all that remain), in the order in
// which they closed, which is the order of ClosesBefore. Memory follows the
// width and the regions open in the current rows, not the height or the
// regions already given.
//
// A meter of a Block measures the block alone (its rows as Block says, each
// of block.fed_columns() samples): Finished() then gives the regions that lie
// wholly inside it and touch none of its seams (final at once, in the same
// order), and Part(), once complete, the pieces of the others, to be merged.
struct RegionPart;
class RegionMeter {
 public:
  // The pixel grid; `connectivity` 4 or 8 (anything else reads as 8).
  RegionMeter(std::uint32_t width, std::uint32_t height, double Ux, double Uy, GridLevel level, int connectivity);
  // The interpolated surface; `segment` at least 1.
  RegionMeter(std::uint32_t width, std::uint32_t height, std::int32_t segment, double Ux, double Uy,
              CurveLevel level);
  // The same models on a block of an image; an invalid block measures
  // nothing (ok() is false).
  RegionMeter(const Block &block, double Ux, double Uy, GridLevel level, int connectivity);
  RegionMeter(const Block &block, std::int32_t segment, double Ux, double Uy, CurveLevel level);
  ~RegionMeter();
  RegionMeter(const RegionMeter &) = delete;
  RegionMeter &operator=(const RegionMeter &) = delete;

  // False when the meter's memory could not be had (or the segment is below
  // 1), then or in any AddRow since: then it measures nothing more.
  bool ok() const;
  bool AddRow(const std::uint16_t *samples);
  // The curve model on a row of width() field values instead of samples (a
  // signed or float image), as CurveMeter::AddRow(const double *) takes
  // them: sign * value + offset, a NaN outside (never a node), the same
  // margins, stand-ins and exact decisions. A meter takes rows of one kind;
  // the grid model takes none of these (map them to a mask, MaskLevel),
  // nor a block's meter (it takes samples).
  bool AddRow(const double *values);
  bool complete() const;
  const std::vector<RegionMeasure> &Finished() const;
  void SetCheck(Check check);
  // Once complete: the pieces of the regions that touch the block's seams
  // (empty for the whole image). Moves them out: call it once.
  RegionPart Part();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One piece of a region, measured in one block or joined from several: the
// sums of what its blocks own. Holes are not additive, the Euler number of
// the piece's cells is (a connected region has 1 - holes); the pixel grid
// counts its sides when no addition of Ux and Uy can round, else adds them.
struct RegionPiece {
  std::int64_t x = 0, y = 0;  // first point (INT64_MAX, INT64_MAX while it owns none)
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, last_x = 0;
  std::uint64_t pixels = 0, across = 0, down = 0;
  std::int64_t euler = 0;
  double length = 0.0, area = 0.0;
  bool border = false;
};

// A point of a block's seam that is a field point or selected pixel: which
// piece holds it, and how many blocks feed it (users: 1, 2 or 4, from the
// cuts it lies on) and how many of them the part has merged (seen). A point
// all of whose blocks are merged is dropped: then it joins nothing more.
struct SeamPoint {
  std::int64_t y = 0, x = 0;
  std::uint32_t piece = 0;
  std::uint8_t seen = 0, users = 0;
};

// What the blocks measured so far leave open: the pieces of regions that
// touch a seam still open, and the regions the merges completed. Merge
// takes the part of any other blocks of the same image and measure, in any
// grouping and order, and fails (false, nothing changed) on a part of
// another image or measure, or when the two would cover more pixels than the
// image has. The blocks must come from one grid (cuts across the whole
// image: bands, chunks of an array): a seam point's users are counted from
// the cuts it lies on. Merging costs follow the seam points, never the
// pixels. Plain data: a part may be copied, sent and rebuilt field by field.
struct RegionPart {
  std::uint32_t width = 0, height = 0;
  bool curve = false;
  int connectivity = 8;    // the grid's
  std::int32_t segment = 1;  // the curve's
  double Ux = 1.0, Uy = 1.0;
  double level = 0.0;      // the threshold word's number
  bool below = false;
  std::uint64_t covered = 0;  // pixels of the blocks merged
  std::vector<RegionPiece> pieces;
  std::vector<SeamPoint> seam;  // sorted by (y, x), one per point
  std::vector<RegionMeasure> closed;  // completed by merges, in no order

  bool Merge(const RegionPart &other);
  bool complete() const { return covered == std::uint64_t{width} * height; }
  // The region a piece gives once nothing more joins it.
  RegionMeasure Final(const RegionPiece &piece) const;
};

// The levels of a sweep: from, from + step, ... up to `to`, whole numbers
// 0 to 65535 (the samples' range; a level above a file's largest sample is
// measured too).
struct SweepLevels {
  std::int32_t from = 0, to = 0, step = 1;
  static SweepLevels All(int bits);  // 0 to 2^bits - 1
  // "FROM:TO" or "FROM:TO:STEP", decimal, nothing else; nullopt otherwise
  // or when the levels are not valid().
  static std::optional<SweepLevels> FromWord(const char *word);
  bool valid() const { return 0 <= from && from <= to && to <= 65535 && step >= 1; }
  std::size_t count() const { return valid() ? static_cast<std::size_t>((to - from) / step) + 1 : 0; }
  std::int32_t at(std::size_t k) const { return from + static_cast<std::int32_t>(k) * step; }
};

// One level of a sweep: what GridMeter and CurveMeter give at that level
// (the word "level", or "-level" for a sweep below), and Euler numbers,
// components less holes: of the selected pixels with 4- and with
// 8-connected components (holes with the other connectivity), and of the
// curve's region.
struct SweepRow {
  std::int32_t level = 0;
  double grid_length = 0.0, grid_area = 0.0;
  std::int64_t euler4 = 0, euler8 = 0;
  double curve_length = 0.0, curve_area = 0.0;  // 0 when the curve is not swept
  std::int64_t curve_euler = 0;
};

// Every level at once, in one pass over the rows. At each level the grid
// columns are GridMeter's doubles, bit for bit when its sides are counted
// (Measure::counted) and within a few roundings otherwise; the curve columns
// are CurveMeter's within 1e-12 relative (the order of additions differs;
// where an area's pieces nearly cancel out, within their rounding: the
// sweep's 0 for CurveMeter's 1e-17 of a flat patch at the level).
// The curve's region for its Euler number is made of the field points at or
// above the level, joined along cell edges and across a saddle cell when the
// sum of its four corners is at or above 0, as the saddle's measure joins
// them; the same for any segment. The cost is O(pixels + levels) for the
// grid columns and Euler numbers, and grows with the cells that each level
// crosses for the curve's length and area. Memory: a few MB and a few rows,
// whatever the height; the levels' table. One level of the grid alone
// (grid_only) is counted from masks of the rows, 64 pixels a word, with no
// tables: the same results and parts at that level, for a few rows of bits.
// Rows go in order, height of them; each is copied as it is added.
// A table over the values 0 to 65536 of a sweep's part: the entry at 0
// apart (every difference array starts a term there), and the stretch of
// the others from the first entry that is not 0 to the last.
struct SweepTable {
  std::int64_t at_zero = 0;
  std::uint32_t first = 1;            // values[i] is the entry at first + i
  std::vector<std::int64_t> values;
  void Add(const SweepTable &other);
};

// What a block adds to a sweep: the interior histograms and the terms along
// the frame that it owns (counts: they merge exactly), and for the curve
// each level's sums of the cells it owns, in its order of cells (merged by
// adding: within a few roundings of the whole pass). Its size follows the
// values the block holds and the levels, not its pixels. Parts of the same
// image and sweep merge in any grouping; Result gives the single pass's rows
// once the parts cover the image.
struct SweepPart {
  std::uint32_t width = 0, height = 0;  // the image
  SweepLevels levels;
  bool below = false, grid_only = false;
  double Ux = 0.0, Uy = 0.0;
  std::int32_t segment = 1;
  std::uint64_t pixels = 0;             // of the image covered by the parts merged
  static constexpr int kHistograms = 5, kTerms = 6;
  SweepTable histograms[kHistograms], terms[kTerms];
  std::vector<double> length, area;     // per level, ascending in the sweep's own frame (empty: grid only)

  bool Merge(const SweepPart &other);
  bool complete() const { return pixels == std::uint64_t{width} * height; }
  // One row per level, as SweepMeter::Result; empty when the memory for it
  // could not be had or the part does not cover the image.
  std::vector<SweepRow> Result() const;
};

class SweepMeter {
 public:
  // `segment` must be at least 1 unless `grid_only`; `levels` valid.
  SweepMeter(std::uint32_t width, std::uint32_t height, int bits, SweepLevels levels, bool below, double Ux,
             double Uy, std::int32_t segment, bool grid_only);
  // A block of a larger image (Block says which rows and columns it is fed):
  // once complete it gives its Part, and Result stays empty.
  SweepMeter(const Block &block, int bits, SweepLevels levels, bool below, double Ux, double Uy,
             std::int32_t segment, bool grid_only);
  ~SweepMeter();
  SweepMeter(const SweepMeter &) = delete;
  SweepMeter &operator=(const SweepMeter &) = delete;

  // False when the meter's memory could not be had (or its arguments are
  // out of range): then it measures nothing.
  bool ok() const { return ok_; }
  bool AddRow(const std::uint16_t *samples);
  // The same for a row of samples of at most 8 bits, one byte each (what a
  // file of such samples reads), without widening them first.
  bool AddRow(const std::uint8_t *samples);
  // Before the first row: the frame around the image holds `sample` in
  // place of a sample 0 (RealSweep's ranks, whose frame has the rank of 0).
  void SetFrame(std::uint16_t sample);
  bool complete() const { return ok_ && rows_ == height_; }
  // One row per level, in the order of the levels; empty until complete.
  const std::vector<SweepRow> &Result() const { return result_; }
  // A block meter's part, once complete (a meter of Block::Whole gives the
  // whole image's); empty for the first constructor.
  const SweepPart &Part() const { return part_; }
  void SetCheck(Check check);

 private:
  struct State;
  void Finish();

  std::uint32_t height_, rows_ = 0;
  bool ok_ = false, whole_ = true;
  // A block's rows it owns (the one after is the overlap row), and whether
  // the frame lies above and below them.
  std::uint32_t owned_rows_ = 0;
  bool top_ = true, bottom_ = true;
  friend struct SweepPart;  // its Result runs the whole pass's last step on its tables
  std::unique_ptr<State> state_;
  std::vector<SweepRow> result_;
  SweepPart part_;
};

// --- Levels in the samples' own units -----------------------------------------
//
// Images of signed, 32-bit or floating-point samples, rows as doubles (each
// equal to its sample), measured at levels in the same units. A NaN sample
// is never selected, on either side; the frame around the image is a sample
// 0, selected when the level selects 0 (a level at or below 0 above it, at
// or above 0 below it).

// The grid model at one real level, through the meters of 16-bit samples:
// a row becomes a mask of classes that the GridLevel `level()` selects
// exactly where the real level selects the sample. When the level selects
// 0, the frame's sample, the mask is 0 for a selected sample and 1 for
// another, with the level "-0"; else 1 and 0 with the level "1". So the
// grid model of the mask, frame included, is that of the real level.
class MaskLevel {
 public:
  MaskLevel(double level, bool below);
  GridLevel level() const { return {zero_selected_ ? 0 : 1, zero_selected_}; }
  bool Selects(double value) const { return below_ ? value <= level_ : value >= level_; }  // a NaN: false
  void Map(const double *values, std::uint32_t width, std::uint16_t *mask) const;

 private:
  double level_;
  bool below_, zero_selected_;
};

// The levels FROM, FROM + STEP, ... up to TO of a sweep in the samples' own
// units: "FROM:TO" or "FROM:TO:STEP", finite numbers (whole ones when
// `whole`), FROM <= TO, STEP > 0, at most kMost levels; nullopt otherwise.
// Level k is the double FROM + k STEP.
struct RealLevels {
  static constexpr std::size_t kMost = 65535;
  double from = 0, to = 0, step = 1;
  static std::optional<RealLevels> FromWord(const char *word, bool whole);
  // The word's two or three numbers (whole ones when `whole`), nothing
  // else checked: for a caller with limits of its own.
  static std::optional<RealLevels> Parts(const char *word, bool whole);
  std::vector<double> Values() const;
};

// Every real level at once, as SweepMeter gives them for samples, fed rows
// of doubles. The grid columns and euler4 and euler8 are those of each
// level's mask, bit for bit as SweepMeter gives them for a mask: each value
// is mapped to its rank, the count of levels it reaches (0 for a NaN), and
// the ranks are swept at the whole levels 1 to L with the frame at the rank
// of 0. The curve columns are CurveMeter's at each level, to the bit, from
// one CurveMeter per level fed the same rows (so the curve costs a meter's
// time and memory per level: --grid-only leaves it out). curve_euler is
// SweepMeter's: points - pairs - joined saddles + full cells of the framed
// field, a saddle joined when the exact sum of its four field values is at
// or above 0, as CurveMeter decides it at segment 1 (with its stand-ins: a
// value beyond 2^1000 in size at 2^1000, a NaN just below the level, by the
// margin of its two rows), so that it is RegionMeter's count of regions
// less holes at segment 1.
class RealSweep {
 public:
  // `levels` ascending, 1 to RealLevels::kMost of them; `segment` at least
  // 1 unless `grid_only`.
  RealSweep(std::uint32_t width, std::uint32_t height, std::vector<double> levels, bool below, double Ux, double Uy,
            std::int32_t segment, bool grid_only);
  ~RealSweep();
  RealSweep(const RealSweep &) = delete;
  RealSweep &operator=(const RealSweep &) = delete;

  bool ok() const { return ok_; }
  bool AddRow(const double *values);
  bool complete() const { return ok_ && rows_ == height_; }
  // One row per level, in the order of the levels (`level` left 0: the
  // level is levels()[k]); empty until complete.
  const std::vector<SweepRow> &Result() const { return result_; }
  const std::vector<double> &levels() const { return levels_; }
  void SetCheck(Check check);

 private:
  struct State;
  void Finish();

  std::uint32_t height_, rows_ = 0;
  bool ok_ = false;
  std::vector<double> levels_;
  std::unique_ptr<State> state_;
  std::vector<SweepRow> result_;
};

}  // namespace meters

// The voxel model: volumes fed one slice at a time.
#include "volume.h"

#endif
