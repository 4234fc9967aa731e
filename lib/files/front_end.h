// What regionmeter and sweepmeter take of a file through rif::TiffFile: the
// options that choose pages, a channel and the pixel size, their words and
// messages, and the checks a page passes before it is measured.
//
//   --page N             page N (0 for the first), as the only one
//   --pages all|FROM:TO  each page in turn, with a `page` column first
//   --channel K          sample K (0 for the first) of each pixel
//   --pixel-size file    Ux and Uy as the file records them (RecordedPixelSize)
//
// Every number is a whole word (meters::WholeInt). Pages are 0-based as
// tifffile's and the Python module's are. Refused, each with its message:
// a page beyond the last (the reader's words) and a file that records no
// pixel size when --pixel-size file asks for it. Pages of signed, floating-
// point or unsigned samples of more than 16 bits are measured as doubles at
// levels in their own units (Samples16 says which).
#ifndef METERS_FILES_FRONT_END_H
#define METERS_FILES_FRONT_END_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files.h"
#include "meters.h"
#include "reader/messages.h"

namespace rif {

// The front ends' messages about the file's pages, channels and sizes.
namespace front_message {
constexpr char kBadPage[] = "bad page number %s: a whole number, 0 for the first page.";
constexpr char kBadPages[] = "bad pages %s: all, or FROM:TO with whole numbers 0 <= FROM <= TO.";
constexpr char kBadChannel[] = "bad channel number %s: a whole number, 0 for the first sample of a pixel.";
constexpr char kBadPixelSize[] = "bad pixel size %s: --pixel-size takes the word file.";
constexpr char kPageAndPages[] = "--page and --pages exclude each other.";
constexpr char kSizeTwice[] = "--pixel-size file and Ux Uy exclude each other.";
constexpr char kNoPixelSize[] =
    "no pixel size recorded (OME-XML, ImageJ's description or a resolution other than 72 dpi): give Ux Uy.";
}  // namespace front_message

// A message with `word` in place of its one %s.
inline std::string FormatWord(const char *format, const std::string &word) {
  const int size = std::snprintf(nullptr, 0, format, word.c_str());
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, word.c_str());
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// The choice of pages, channel and pixel size that the options make.
class FileChoice {
 public:
  // Whether `name` ("--page", ...) is one of these options; each takes a value.
  static bool Takes(const std::string &name) {
    return name == "--page" || name == "--pages" || name == "--channel" || name == "--pixel-size";
  }

  // Takes option `name` with its value; an empty string, or the message.
  std::string Take(const std::string &name, const std::string &value) {
    if (name == "--page" || name == "--pages") {
      if (page_given_ && name != page_option_) return front_message::kPageAndPages;
      page_given_ = true;
      page_option_ = name;
    }
    if (name == "--page") {
      const std::optional<std::int32_t> n = meters::WholeInt(value.c_str());
      if (!n || *n < 0) return FormatWord(front_message::kBadPage, value);
      first_ = last_ = static_cast<std::uint32_t>(*n);
      to_end_ = page_column_ = false;
    } else if (name == "--pages") {
      page_column_ = true;
      if (value == "all") {
        first_ = 0, to_end_ = true;
        return "";
      }
      const std::size_t colon = value.find(':');
      const std::optional<std::int32_t> from =
          colon == std::string::npos ? std::nullopt : meters::WholeInt(value.substr(0, colon).c_str());
      const std::optional<std::int32_t> to =
          colon == std::string::npos ? std::nullopt : meters::WholeInt(value.substr(colon + 1).c_str());
      if (!from || !to || *from < 0 || *to < *from) return FormatWord(front_message::kBadPages, value);
      first_ = static_cast<std::uint32_t>(*from), last_ = static_cast<std::uint32_t>(*to), to_end_ = false;
    } else if (name == "--channel") {
      const std::optional<std::int32_t> k = meters::WholeInt(value.c_str());
      if (!k || *k < 0) return FormatWord(front_message::kBadChannel, value);
      channel_ = static_cast<std::uint32_t>(*k);
    } else if (name == "--pixel-size") {
      if (value != "file") return FormatWord(front_message::kBadPixelSize, value);
      size_from_file_ = true;
    }
    return "";
  }

  bool size_from_file() const { return size_from_file_; }
  bool page_column() const { return page_column_; }

  FileOptions Options() const {
    FileOptions options;
    options.page = first_;
    options.channel = channel_;
    return options;
  }

  // After Open: the last page to measure, checked against the file's
  // count (the reader's words for a page beyond it). False with the file's
  // failure or `message` set.
  bool LastPage(TiffFile &file, std::uint32_t &last, std::string &message) const {
    if (!page_column_) {
      last = first_;
      return true;
    }
    std::uint32_t count = 0;
    if (!file.CountPages(&count)) return false;
    last = to_end_ ? count - 1 : last_;
    if (last >= count) {
      char text[96];
      std::snprintf(text, sizeof text, message::kNoSuchPage, static_cast<unsigned>(last),
                    static_cast<unsigned>(count));
      message = ErrorLine(file.path(), text);
    }
    return true;
  }

  // The pixel size that the file records, or the error line when it
  // records none.
  static std::optional<PixelSize> SizeOf(const std::string &path, std::string &message) {
    const Directory directory = Inspect(path);
    PixelSize size = RecordedPixelSize(directory);
    if (directory.failure.status != 0 || !size.usable()) {
      message = ErrorLine(path, front_message::kNoPixelSize);
      return std::nullopt;
    }
    return size;
  }

  // Whether a page's samples go to the meters as 16-bit samples (unsigned
  // of 1 to 16 bits, as ReadRowU16 gives them), or else as doubles at
  // levels in the samples' own units (signed, floating point, unsigned of
  // more than 16 bits).
  static bool Samples16(const PageInfo &p) { return p.kind == SampleKind::kUnsigned && p.bits <= kMostBits; }
  // Whether its levels are whole numbers: every kind but floating point.
  static bool WholeLevels(const PageInfo &p) { return p.kind != SampleKind::kFloat; }
  // The kind of its samples in words: "signed", "floating-point", "unsigned".
  static const char *KindName(const PageInfo &p) {
    return p.kind == SampleKind::kSigned ? "signed" : p.kind == SampleKind::kFloat ? "floating-point" : "unsigned";
  }

 private:
  static constexpr int kMostBits = 16;

  std::uint32_t first_ = 0, last_ = 0;
  bool to_end_ = false, page_column_ = false;
  bool page_given_ = false;
  std::string page_option_;
  std::optional<std::uint32_t> channel_;
  bool size_from_file_ = false;
};

}  // namespace rif

#endif
