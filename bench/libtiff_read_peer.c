/* The libtiff peer of the wider reader's benchmark: reads every row of an
 * 8- or 16-bit single-channel image as a streaming user would, and prints
 * the sum of the samples; given a level L, the number of samples at or above
 * it instead, the least a measure at that level does (the front ends' rows:
 * sweepmeter --grid-only --levels L:L, regionmeter --grid). Strips a
 * scanline at a time (TIFFReadScanline, which decodes each strip as its rows
 * are asked for); tiles a row of tiles at a time (TIFFReadTile into a buffer
 * of one row of tiles), then its rows. Nothing larger than a row of tiles is
 * ever held.
 *
 *     libtiff_read_peer TIFF [L]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

static long level = -1; /* counting from it when at least 0 */

static uint64_t sum_row(const void *row, uint32_t width, int bits) {
  uint64_t sum = 0;
  if (bits == 8) {
    const uint8_t *r = row;
    if (level >= 0)
      for (uint32_t x = 0; x < width; ++x) sum += r[x] >= level;
    else
      for (uint32_t x = 0; x < width; ++x) sum += r[x];
  } else {
    const uint16_t *r = row;
    if (level >= 0)
      for (uint32_t x = 0; x < width; ++x) sum += r[x] >= level;
    else
      for (uint32_t x = 0; x < width; ++x) sum += r[x];
  }
  return sum;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage : libtiff_read_peer TIFF [L]\n");
    return 2;
  }
  if (argc == 3) level = atol(argv[2]);
  TIFF *tif = TIFFOpen(argv[1], "r");
  if (!tif) return 1;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (bits != 8 && bits != 16) return 1;
  const size_t bytes = bits / 8;
  uint64_t sum = 0;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    const uint32_t across = (width + tw - 1) / tw;
    const tmsize_t tile_size = TIFFTileSize(tif);
    uint8_t *tiles = malloc((size_t)across * tile_size);
    if (!tiles) return 1;
    for (uint32_t ty = 0; ty < height; ty += tl) {
      for (uint32_t c = 0; c < across; ++c)
        if (TIFFReadTile(tif, tiles + (size_t)c * tile_size, c * tw, ty, 0, 0) < 0) return 1;
      for (uint32_t y = ty; y < ty + tl && y < height; ++y)
        for (uint32_t c = 0; c < across; ++c) {
          const uint32_t n = width - c * tw < tw ? width - c * tw : tw;
          sum += sum_row(tiles + (size_t)c * tile_size + (size_t)(y - ty) * tw * bytes, n, bits);
        }
    }
    free(tiles);
  } else {
    uint8_t *row = malloc(TIFFScanlineSize(tif));
    if (!row) return 1;
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, row, y, 0) < 0) return 1;
      sum += sum_row(row, width, bits);
    }
    free(row);
  }
  TIFFClose(tif);
  printf("%llu\n", (unsigned long long)sum);
  return 0;
}
