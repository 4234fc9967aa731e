// rif, the reader's messages: every text that it can end a file's reading
// with, and every warning. The programs print them as they stand, errors as
// "PATH : MESSAGE" and warnings as "PATH : TEXT (warning)."; users and
// scripts match them, so not one character may change.
#ifndef RIF_MESSAGES_H
#define RIF_MESSAGES_H

namespace rif::message {

// --- Errors, in the order of the checks --------------------------------------

constexpr char kFileNotFound[] = "file not found.";
constexpr char kUnexpectedEnd[] = "unexpected end of file.";
constexpr char kNotSeekable[] = "file not seekable.";
constexpr char kBadMagic[] = "bad magic number.";
constexpr char kMissingSize[] = "missing image size.";
constexpr char kTooLarge[] = "too large image size.";
constexpr char kBadBits[] = "bad bits per sample.";
constexpr char kDescriptionMemory[] = "no allocatable memory for image description.";
constexpr char kMissingDescription[] = "missing image description.";
constexpr char kUnknownCompression[] = "unknown image compression method.";
constexpr char kBadPhotometric[] = "bad photometric interpretation.";
constexpr char kUnknownFillOrder[] = "unknown fill order.";
constexpr char kBadSamples[] = "bad samples per pixel.";
constexpr char kBadRowsPerStrip[] = "bad rows per strip.";
constexpr char kBadPlanar[] = "bad planar configuration.";
constexpr char kUnknownPredictor[] = "unknown differencing predictor.";
constexpr char kRowMemory[] = "no allocatable memory for cell.";
// The strip tables', with kOffsets or kByteCounts for %s.
constexpr char kStripMemory[] = "no allocatable memory for strip %s.";
constexpr char kMissingStrip[] = "missing strip %s.";
constexpr char kStripCount[] = "bad number of strip %s.";
constexpr char kOffsets[] = "offset";
constexpr char kByteCounts[] = "bytes count";
// The strip decoders'.
constexpr char kNICTooFew[] = "too few codes.";
constexpr char kLZWTooFew[] = "LZW too few codes.";
constexpr char kLZWEarlyEnd[] = "LZW unexpected end of code.";
constexpr char kLZWBadAfterClear[] = "LZW bad code after clear code.";
constexpr char kLZWMissingClear[] = "LZW missing clear code.";
constexpr char kLZWBadCode[] = "LZW bad code.";
constexpr char kMPBTooFew[] = "MPB too few codes.";

// --- Warnings, at most one per strip; the format adds the full stop -------------

constexpr char kNICTooMany[] = "too many codes";
constexpr char kLZWTooManyData[] = "LZW too many data";
constexpr char kLZWTooManyCode[] = "LZW too many code";
constexpr char kLZWMissingEnd[] = "LZW missing end of code";
constexpr char kMPBTooManyData[] = "MPB too many data";
constexpr char kMPBTooManyCode[] = "MPB too many code";

// --- The library's own -------------------------------------------------------------
//
// A handle's 7 MB LZW history is allocated with its first LZW strip; the
// others answer a caller that uses the handle out of turn. The programs use
// it in turn, and no machine that runs them refuses 7 MB.

constexpr char kLZWMemory[] = "no allocatable memory for LZW table.";
constexpr char kNotOpen[] = "no image file open.";
constexpr char kDescriptionAfterRows[] = "image description asked for after the rows.";
constexpr char kInterrupted[] = "reading stopped by the caller's exception.";
// A strict handle's (Options::strict): what gridmeter and curvemeter read
// by rules of their own. The field's name, its type and count, and the
// type taken, for the %s, %s, %u and %s.
constexpr char kIsDirectory[] = "is a directory.";
constexpr char kFieldStoredAs[] = "field %s has type %s and count %u; the reader takes a single %s.";
constexpr char kShortName[] = "SHORT";
constexpr char kShortOrLongName[] = "SHORT or LONG";

// --- The inspector's (rif::Inspect) ---------------------------------------------------
//
// A directory that cannot be listed. The header's faults keep the reader's
// words above, a directory given as the file kIsDirectory; these name what
// lies outside the file and memory refused to the listing, which keeps a
// few MB whatever the file claims.

constexpr char kDirectoryOutside[] = "first directory beyond the end of the file.";
constexpr char kListingMemory[] = "no allocatable memory for the directory listing.";

// --- The wider reader's (rif::TiffFile, lib/files) -----------------------------------
//
// Where a fault is one that the reader above knows, the wider reader says
// it in the same words (a file not found, a bad magic number, a missing
// image size, a truncated LZW strip, ...); these name what only it reads.
// A %s is a field's or a codec's name, a %u or %llu a number from the file.

constexpr char kBadBigTIFF[] = "bad BigTIFF header.";
constexpr char kDirectoryBeyondEnd[] = "directory of page %u beyond the end of the file.";
constexpr char kNoSuchPage[] = "no page %u: the file has %u.";
constexpr char kPageLoop[] = "the chain of pages loops back at page %u.";
constexpr char kTooManyPages[] = "more than %u pages.";
constexpr char kFieldStoredAsMany[] = "field %s has type %s and count %llu; the reader takes %s.";
constexpr char kSingleShort[] = "a single SHORT";
constexpr char kSingleNumber[] = "a single SHORT, LONG or LONG8";
constexpr char kSingleNumber32[] = "a single SHORT or LONG";
constexpr char kShortPerSample[] = "one SHORT, or one per sample";
constexpr char kNumbers[] = "SHORT, LONG or LONG8 values";
constexpr char kPerSampleDiffer[] = "field %s differs between the samples of a pixel.";
constexpr char kUnsupportedCompression[] = "compression %s (%u) is not supported.";
constexpr char kUnknownCompressionNumber[] = "unknown compression %u.";
constexpr char kBadSampleFormat[] = "bad sample format %u.";
constexpr char kUnsupportedSamples[] = "%s samples of %u bits are not supported.";
constexpr char kChooseChannel[] = "%u samples per pixel: choose one with --channel.";
constexpr char kNoSuchChannel[] = "no channel %u: a pixel has %u samples.";
constexpr char kPredictorBits[] = "Predictor %u with %s samples of %u bits is not supported.";
constexpr char kSubsampled[] = "YCbCr subsampling %u x %u is not supported.";
constexpr char kMissingTileSize[] = "missing tile size.";
constexpr char kBadTileSize[] = "bad tile size.";
constexpr char kTooLargeChunk[] = "too large %s of %llu bytes.";
constexpr char kMissingTile[] = "missing tile %s.";
constexpr char kTileCount[] = "bad number of tile %s.";
constexpr char kTableBeyondEnd[] = "%s beyond the end of the file.";
constexpr char kChunkBeyondEnd[] = "%s %llu beyond the end of the file.";
constexpr char kChunkTooShort[] = "%s %llu: %llu bytes cannot hold its %llu bytes of samples.";
constexpr char kChunkMemory[] = "no allocatable memory for %s %llu.";
constexpr char kDeflateBad[] = "Deflate data of %s %llu corrupt.";
constexpr char kDeflateShort[] = "Deflate data of %s %llu too short.";
constexpr char kDeflateLong[] = "Deflate data of %s %llu longer than its samples.";
constexpr char kZstdBad[] = "Zstd data of %s %llu corrupt: %s.";
constexpr char kZstdShort[] = "Zstd data of %s %llu too short.";
constexpr char kZstdLong[] = "Zstd data of %s %llu longer than its samples.";
constexpr char kCodecMemory[] = "no allocatable memory for the %s decoder.";
constexpr char kNotUnsigned16[] = "rows of %s samples of %u bits asked for as 16-bit samples.";
constexpr char kStrip[] = "strip";
constexpr char kTile[] = "tile";
constexpr char kStripOffsetsName[] = "StripOffsets";
constexpr char kStripByteCountsName[] = "StripByteCounts";
constexpr char kTileOffsetsName[] = "TileOffsets";
constexpr char kTileByteCountsName[] = "TileByteCounts";

}  // namespace rif::message

#endif
