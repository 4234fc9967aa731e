// The pixel size a TIFF file records, for meterinfo and the newer front
// ends alike (their --pixel-size file), so that all give the same numbers.
//
// Read from the first directory as rif::Inspect lists it, in this order:
//   OME-XML in ImageDescription: PhysicalSizeX/Y/Z, PhysicalSizeXUnit and
//     PhysicalSizeZUnit (each micrometres when it names none; Y defaults to
//     X; Z is taken into X's unit, and dropped when either is no length and
//     the two differ);
//   ImageJ's description: XResolution/YResolution with ResolutionUnit 1
//     (none) and its "unit=" line, "spacing=" for the distance of slices;
//   the resolution tags per inch or centimetre (ResolutionUnit 2 or 3).
// A resolution of 72 per inch, or the same per centimetre (28.35), is what
// writers store when they know no size: it is reported, marked as the
// default, and no size. A resolution per nothing without ImageJ's unit,
// sizes that are not positive finite numbers, and everything else: none.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"

namespace rif {
namespace {

constexpr std::uint16_t kImageDescription = 270;
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;
constexpr int kResolutionNone = 1, kInch = 2, kCentimetre = 3;
// What many writers put into XResolution when they know no pixel size: 72
// per inch, or the same per centimetre (72 / 2.54, stored as 28.35 or
// 28.3465), within what the writers round to.
constexpr double kDefaultDpi = 72, kCmPerInch = 2.54, kDefaultPerCmSlack = 0.01;

// A number as a person writes it: no trailing zeros.
std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// ImageJ's description: "unit=um", "spacing=2.5" lines.
std::string DescriptionLine(const std::string &text, const std::string &key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size(), key) == 0) return text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return "";
}

// An XML attribute's value, name="value" or name='value', in OME-XML: the
// first one, which belongs to the first image's Pixels element.
std::string Attribute(const std::string &xml, const std::string &name) {
  for (char quote : {'"', '\''}) {
    const std::string key = " " + name + "=" + quote;
    const std::size_t at = xml.find(key);
    if (at == std::string::npos) continue;
    const std::size_t end = xml.find(quote, at + key.size());
    if (end != std::string::npos) return xml.substr(at + key.size(), end - at - key.size());
  }
  return "";
}

// Nanometres per unit for the names that ImageJ and OME-XML write (µm in
// UTF-8, in Latin-1, as ImageJ's escape, or spelt out); 0 for a name that
// is no length. Nanometres, so that every factor is a whole number and the
// ratio of two is exact where it is a power of ten.
double NanometresPer(const std::string &unit) {
  struct Known {
    const char *name;
    double nanometres;
  };
  static const Known kUnits[] = {
      {"m", 1e9},        {"cm", 1e7},          {"mm", 1e6},     {"um", 1e3},         {"\xC2\xB5m", 1e3},
      {"\xB5m", 1e3},     {"\xCE\xBCm", 1e3},   {"\\u00B5m", 1e3}, {"micron", 1e3},     {"microns", 1e3},
      {"nm", 1},         {"inch", 2.54e7},     {"in", 2.54e7},
  };
  for (const Known &k : kUnits)
    if (unit == k.name) return k.nanometres;
  return 0;
}

// The unit for the programs' words. gridmeter and curvemeter print six
// decimals of the unit they are given, so a size in metres gives areas of
// 0.000000: the largest of m, mm, um and nm in which a pixel's side and
// area are both at least 0.1 (six significant digits down to one pixel);
// nm below that.
struct Unit {
  const char *name;
  double nanometres;
};
Unit UnitFor(double ux_nm, double uy_nm) {
  static const Unit kChoices[] = {{"m", 1e9}, {"mm", 1e6}, {"um", 1e3}, {"nm", 1}};
  constexpr double kLeast = 0.1;
  for (const Unit &u : kChoices) {
    const double x = ux_nm / u.nanometres, y = uy_nm / u.nanometres;
    if (x >= kLeast && y >= kLeast && x * y >= kLeast) return u;
  }
  return kChoices[3];
}

// Sets the size from one in `unit` (a length, or any other name kept as it
// is). The slice distance, read before, takes the same unit.
void SetSize(PixelSize &s, double ux, double uy, const std::string &unit, const std::string &source) {
  if (!(ux > 0 && uy > 0 && std::isfinite(ux) && std::isfinite(uy))) return;
  s.recorded = true;
  s.source = source;
  const double nanometres = NanometresPer(unit);
  if (nanometres == 0) {
    s.ux = ux;
    s.uy = uy;
    s.unit = unit;
    return;
  }
  const Unit u = UnitFor(ux * nanometres, uy * nanometres);
  const double scale = nanometres / u.nanometres;
  s.ux = ux * scale;
  s.uy = uy * scale;
  s.uz *= scale;
  s.unit = u.name;
}

}  // namespace

PixelSize RecordedPixelSize(const Directory &d) {
  PixelSize s;
  std::string description;
  if (const Entry *e = d.Find(kImageDescription)) description = e->text;
  const double xres = d.Value(kXResolution, 0), yres = d.Value(kYResolution, 0);
  const double unit = d.Value(kResolutionUnit, kInch);
  const std::string ome_x = Attribute(description, "PhysicalSizeX");
  if (description.find("<OME") != std::string::npos && !ome_x.empty()) {
    std::string ome_y = Attribute(description, "PhysicalSizeY");
    if (ome_y.empty()) ome_y = ome_x;
    std::string ome_unit = Attribute(description, "PhysicalSizeXUnit");
    if (ome_unit.empty()) ome_unit = "um";
    const std::string z = Attribute(description, "PhysicalSizeZ");
    std::string z_unit = Attribute(description, "PhysicalSizeZUnit");
    if (z_unit.empty()) z_unit = "um";
    const double z_value = z.empty() ? 0 : std::strtod(z.c_str(), nullptr);
    if (z_unit == ome_unit) s.uz = z_value;  // scaled with Ux and Uy
    SetSize(s, std::strtod(ome_x.c_str(), nullptr), std::strtod(ome_y.c_str(), nullptr), ome_unit,
            "OME-XML's PhysicalSizeX and PhysicalSizeY");
    // A distance in another unit than the pixel's (nm across, um between
    // pages): z nanometres per its unit, in nanometres, is exact for the
    // sizes people write, then one rounding into the unit chosen.
    const double z_nm = NanometresPer(z_unit), unit_nm = NanometresPer(s.unit);
    if (z_unit != ome_unit && z_nm != 0 && unit_nm != 0) s.uz = z_value * z_nm / unit_nm;
    return s;
  }
  const std::string imagej_unit = DescriptionLine(description, "unit=");
  const std::string spacing = DescriptionLine(description, "spacing=");
  if (!spacing.empty()) s.uz = std::strtod(spacing.c_str(), nullptr);
  if (!(xres > 0 && yres > 0 && std::isfinite(xres) && std::isfinite(yres))) return s;
  if (!imagej_unit.empty() && unit == kResolutionNone) {
    SetSize(s, 1 / xres, 1 / yres, imagej_unit, "XResolution, YResolution and ImageJ's unit= line");
  } else if (unit == kCentimetre || unit == kInch) {
    const bool cm = unit == kCentimetre;
    SetSize(s, 1 / xres, 1 / yres, cm ? "cm" : "inch",
            Number(xres) + " x " + Number(yres) + " pixels per " + (cm ? "cm" : "inch"));
    const double per_cm = kDefaultDpi / kCmPerInch;
    s.default_dpi = cm ? std::fabs(xres - per_cm) < kDefaultPerCmSlack && std::fabs(yres - per_cm) < kDefaultPerCmSlack
                       : xres == kDefaultDpi && yres == kDefaultDpi;
  }
  // A resolution per nothing is no pixel size.
  return s;
}

}  // namespace rif
