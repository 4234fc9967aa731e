// The voxel size a stack's file records, for volumemeter's --pixel-size file
// and meters.volume(path, spacing="file") alike, so that both take the same
// numbers and refuse the same files in the same words.
//
// Ux and Uy are rif::RecordedPixelSize's (OME-XML's PhysicalSizeX and Y,
// ImageJ's resolution and unit= line, the resolution tags), Uz its distance
// between pages (OME-XML's PhysicalSizeZ, ImageJ's spacing=), all three in
// the one unit it chooses. Refused: a file that records no usable x and y
// size (none, the 72 dpi default, a resolution per nothing), and one that
// records them but no positive finite distance between pages; a voxel with a
// made-up side would give a volume in no unit at all.
#ifndef METERS_VOLUMEMETER_SPACING_H
#define METERS_VOLUMEMETER_SPACING_H

#include <cmath>
#include <optional>
#include <string>

#include "files.h"
#include "messages.h"
#include "meters.h"

namespace volume_spacing {

// Ux Uy Uz as the file at `path` records them; nullopt with the message
// (after "PATH : ", as the reader's) when it records no usable size.
inline std::optional<meters::VoxelSize> Recorded(const std::string &path, std::string &message) {
  const rif::Directory directory = rif::Inspect(path);
  const rif::PixelSize size = rif::RecordedPixelSize(directory);
  if (directory.failure.status != 0 || !size.usable()) {
    message = volume_message::kNoVoxelSize;
    return std::nullopt;
  }
  if (!(size.uz > 0 && std::isfinite(size.uz))) {
    message = volume_message::kNoSliceSpacing;
    return std::nullopt;
  }
  meters::VoxelSize voxel;
  voxel.Ux = size.ux, voxel.Uy = size.uy, voxel.Uz = size.uz;
  return voxel;
}

}  // namespace volume_spacing

#endif
