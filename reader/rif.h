// rif: reads the first image of a single-channel TIFF file as rows of 16-bit
// samples, exactly as stored (no photometric mapping).
//
// Supported: one sample per pixel of 1 to 16 bits, PlanarConfiguration 1,
// strips that are uncompressed, LZW or PackBits, either byte order, either
// fill order, with or without horizontal differencing. Anything else, and any
// malformed file, ends the process with "PATH : MESSAGE" on standard error and
// exit status 1: a return always means success. A strip with data left over
// gives one warning line, "PATH : TEXT (warning).", and reading goes on.
//
// The reader reads one file at a time, on one thread.
#ifndef RIF_H
#define RIF_H

#include <cstdint>

// The whole image at once. Every output may be null, and then is not
// produced. With `rows` null no pixel field is looked at and no strip is
// read. Otherwise *rows receives an array of *height row pointers, each to
// *width samples; the array and every row are separate blocks of the malloc
// heap, owned by the caller from then on. *description receives a malloc'd
// NUL-terminated copy of the ImageDescription text, or null when the file has
// none of type ASCII.
void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description);

// A row at a time, with memory for two rows whatever the height. The checks,
// messages and warnings are those of ReadImageFile, in the same order: the
// open checks every field and reads the strip tables; each row then comes
// with the messages of its own bytes.
//
// OpenImageFile opens the file and stores the geometry through the outputs
// that are not null. ReadImageRow decodes the next row and returns its width
// samples, or null after the last row; the row stays valid until the second
// call after, so a caller may keep the row before while it reads the next.
// CloseImageFile releases what the reader holds and closes the file.
void OpenImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits);
const std::uint16_t *ReadImageRow();
void CloseImageFile();

#ifdef METERS_FUZZ
// The fuzz build only (fuzz/, never the programs' own build): one process
// reads millions of files, so no file may end it. There the reader's errors,
// and the programs' own, throw RunEnded after their message instead of
// calling exit, and the reader has released what it held for the file.
#include <cstddef>
#include <cstdio>

struct RunEnded {
  int status;  // what exit would have been given
};

// Frees and closes whatever the reader still holds (a program's own error
// leaves the row path open); harmless when it holds nothing.
void ReleaseImageFile();

namespace rif {
// When set, opens the file in place of fopen(path, "rb"), so that a
// harness may serve its input from memory.
extern std::FILE *(*open_file)(const char *path);
// Bytes read into the reader's buffer at a time, at most its size: small
// blocks bring every block end within reach of small inputs.
extern std::size_t block;
constexpr std::size_t kLargestBlock = 1 << 18;
}  // namespace rif
#endif

#endif
