// rif: reads the first image of a single-channel TIFF file into rows of
// 16-bit samples, exactly as stored (no photometric mapping).
//
// Supported: one sample per pixel of 1 to 16 bits, PlanarConfiguration 1,
// strips that are uncompressed, LZW or PackBits, either byte order, either
// fill order, with or without horizontal differencing. Anything else, and any
// malformed file, ends the process with "PATH : MESSAGE" on standard error and
// exit status 1: a return always means success.
#ifndef RIF_H
#define RIF_H

#include <cstdint>

// Every output may be null, and then is not produced. With `rows` null no
// pixel field is looked at and no strip is read. Otherwise *rows receives an
// array of *height row pointers, each to *width samples; the array and every
// row are separate blocks of the malloc heap, owned by the caller from then
// on. *description receives a malloc'd NUL-terminated copy of the
// ImageDescription text, or null when the file has none of type ASCII.
void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description);

#endif
