// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/metadata.h"

#include <array>
#include <mutex>
#include <new>
#include <string>

#include <exiv2/exiv2.hpp>

#include "picture/errors.h"
#include "picture/exif_orientation.h"

namespace velmora {
namespace {

// The XMP toolkit inside libexiv2 keeps global state: it is set up once, and its calls are
// serialised through this lock, since the batch reads and writes metadata on several threads.
std::mutex g_xmp_mutex;

// The largest XMP packet kept, in bytes and in properties: libexiv2's parse and write take time
// that grows faster than the square of the properties (4,000 take half a second, 100,000 more
// than a minute), and a photo's own packet, editing history included, holds a few hundred.
constexpr size_t kMaxXmpBytes = size_t{1} << 20;
constexpr size_t kMaxXmpProperties = 4000;

// At least the number of properties and elements of PACKET: each has an attribute's "=" or an
// element's closing "</" (namespace declarations are counted too).
size_t xmp_property_bound(ByteView packet) {
  size_t n = 0;
  for (size_t i = 0; i < packet.size(); ++i) {
    n += packet[i] == '=' || (packet[i] == '<' && i + 1 < packet.size() && packet[i + 1] == '/');
  }
  return n;
}

void xmp_lock(void* data, bool lock_unlock) {
  auto* m = static_cast<std::mutex*>(data);
  if (lock_unlock) m->lock();
  else m->unlock();
}

void set_up_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A damaged block is this program's business, not a line on the user's terminal.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmp_lock, &g_xmp_mutex);
  });
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// Where a picture was taken, as XMP says it: GPS, the IPTC core and extension location fields,
// and Photoshop's city, state and country.
constexpr std::array<std::string_view, 10> kXmpLocationPrefixes{
    "Xmp.exif.GPS",          "Xmp.photoshop.City",        "Xmp.photoshop.State",
    "Xmp.photoshop.Country", "Xmp.iptc.Location",         "Xmp.iptc.CountryCode",
    "Xmp.iptcExt.Location",  "Xmp.iptcExt.LocationShown", "Xmp.iptcExt.LocationCreated",
    "Xmp.iptcExt.City",
};

// The same in the IPTC-IIM records.
constexpr std::array<std::string_view, 7> kIptcLocationKeys{
    "Iptc.Application2.City",          "Iptc.Application2.SubLocation",
    "Iptc.Application2.ProvinceState", "Iptc.Application2.CountryCode",
    "Iptc.Application2.CountryName",   "Iptc.Application2.LocationCode",
    "Iptc.Application2.LocationName",
};

template <typename Data, typename Pred>
void erase_if(Data& data, Pred pred) {
  for (auto it = data.begin(); it != data.end();) {
    if (pred(it->key())) it = data.erase(it);
    else ++it;
  }
}

std::vector<uint8_t> rewrite_exif(ByteView block, MetadataPolicy policy, int32_t width,
                                  int32_t height) {
  // libexiv2 copies each value it reads: a forged block makes it copy a shared area for each.
  if (!exif_values_fit(block)) return {};
  Exiv2::ExifData exif;
  const Exiv2::ByteOrder order =
      Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size()));
  if (exif.empty()) return {};
  // The embedded thumbnail shows the old content at the old orientation.
  Exiv2::ExifThumb(exif).erase();
  if (policy == MetadataPolicy::kNoLocation) {
    erase_if(exif, [](const std::string& key) {
      return starts_with(key, "Exif.GPSInfo.") || key == "Exif.Image.GPSTag";
    });
  }
  exif["Exif.Image.Orientation"] = uint16_t(1);
  if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end() ||
      exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != exif.end()) {
    exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
  }
  // A TIFF's own sizes describe the stored strips, which the new file does not have.
  erase_if(exif, [](const std::string& key) {
    return key == "Exif.Image.ImageWidth" || key == "Exif.Image.ImageLength";
  });
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                            exif);
  return std::vector<uint8_t>(blob.begin(), blob.end());
}

std::vector<uint8_t> rewrite_xmp(ByteView block, MetadataPolicy policy, int32_t width,
                                 int32_t height) {
  // A packet past either bound is left out unread.
  if (block.size() > kMaxXmpBytes || xmp_property_bound(block) > kMaxXmpProperties) return {};
  Exiv2::XmpData xmp;
  const std::string packet(reinterpret_cast<const char*>(block.data()), block.size());
  if (Exiv2::XmpParser::decode(xmp, packet) != 0 || xmp.empty()) return {};
  if (policy == MetadataPolicy::kNoLocation) {
    erase_if(xmp, [](const std::string& key) {
      for (std::string_view p : kXmpLocationPrefixes) {
        if (starts_with(key, p)) return true;
      }
      return false;
    });
  }
  auto set_if_present = [&](const char* key, const std::string& value) {
    if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = value;
  };
  set_if_present("Xmp.tiff.Orientation", "1");
  set_if_present("Xmp.exif.PixelXDimension", std::to_string(width));
  set_if_present("Xmp.exif.PixelYDimension", std::to_string(height));
  set_if_present("Xmp.tiff.ImageWidth", std::to_string(width));
  set_if_present("Xmp.tiff.ImageLength", std::to_string(height));
  std::string out;
  // Compact, without padding: the packet must fit one JPEG marker.
  if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
    return {};
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> rewrite_iptc(ByteView block, MetadataPolicy policy) {
  Exiv2::IptcData iptc;
  if (Exiv2::IptcParser::decode(iptc, block.data(), uint32_t(block.size())) != 0 ||
      iptc.empty()) {
    return {};
  }
  if (policy == MetadataPolicy::kNoLocation) {
    erase_if(iptc, [](const std::string& key) {
      for (std::string_view k : kIptcLocationKeys) {
        if (key == k) return true;
      }
      return false;
    });
  }
  if (iptc.empty()) return {};
  Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
  if (buf.size_ <= 0) return {};
  return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
}

// Runs one rewrite; a block the library cannot read or write is left out of the output.
template <typename F>
std::vector<uint8_t> guarded(F f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("metadata: out of memory");
  } catch (...) {
    return {};
  }
}

}  // namespace

std::vector<uint8_t> iptc_from_photoshop_resources(ByteView resources) {
  if (resources.empty()) return {};
  set_up_library();
  return guarded([&]() -> std::vector<uint8_t> {
    const Exiv2::byte* record = nullptr;
    uint32_t header_size = 0;
    uint32_t data_size = 0;
    if (Exiv2::Photoshop::locateIptcIrb(resources.data(), long(resources.size()), &record,
                                        &header_size, &data_size) != 0) {
      return {};
    }
    const size_t begin = size_t(record - resources.data()) + header_size;
    if (begin > resources.size() || data_size > resources.size() - begin) return {};
    return std::vector<uint8_t>(resources.begin() + long(begin),
                                resources.begin() + long(begin + data_size));
  });
}

std::vector<uint8_t> photoshop_resources_for_iptc(ByteView iim) {
  if (iim.empty()) return {};
  set_up_library();
  return guarded([&]() -> std::vector<uint8_t> {
    Exiv2::IptcData iptc;
    if (Exiv2::IptcParser::decode(iptc, iim.data(), uint32_t(iim.size())) != 0 || iptc.empty()) {
      return {};
    }
    Exiv2::DataBuf buf = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
    if (buf.size_ <= 0) return {};
    return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
  });
}

bool parse_metadata_policy(std::string_view text, MetadataPolicy* policy) {
  if (text == "none") *policy = MetadataPolicy::kNone;
  else if (text == "nolocation") *policy = MetadataPolicy::kNoLocation;
  else if (text == "all") *policy = MetadataPolicy::kAll;
  else return false;
  return true;
}

const char* metadata_policy_name(MetadataPolicy policy) {
  switch (policy) {
    case MetadataPolicy::kNone: return "none";
    case MetadataPolicy::kNoLocation: return "nolocation";
    case MetadataPolicy::kAll: return "all";
  }
  return "none";
}

std::string exif_date_taken(ByteView exif) {
  // Read from the directories as they are, without a library: it is asked of every file.
  constexpr uint16_t kDateTimeOriginal = 0x9003, kDateTimeDigitized = 0x9004, kDateTime = 0x0132;
  for (uint16_t tag : {kDateTimeOriginal, kDateTimeDigitized, kDateTime}) {
    // "YYYY:MM:DD HH:MM:SS"; a camera without a clock writes spaces or zeros.
    const std::string_view text = exif_text(exif, tag);
    if (text.size() < 10 || text[4] != ':' || text[7] != ':') continue;
    bool digits = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) digits = digits && text[i] >= '0' && text[i] <= '9';
    if (!digits || text.substr(0, 4) == "0000") continue;
    try {
      return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(5, 2)) + "-" +
             std::string(text.substr(8, 2));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("metadata: out of memory");
    }
  }
  return {};
}

void read_orientation(PictureMetadata& metadata) {
  if (metadata.orientation == 0) metadata.orientation = uint8_t(exif_orientation(metadata.exif));
}

PictureMetadata metadata_for_output(const PictureMetadata& source, MetadataPolicy policy,
                                    int32_t width, int32_t height) {
  PictureMetadata out;
  if (policy == MetadataPolicy::kNone) return out;
  set_up_library();
  if (!source.exif.empty()) {
    out.exif = guarded([&] { return rewrite_exif(source.exif, policy, width, height); });
  }
  if (!source.xmp.empty()) {
    out.xmp = guarded([&] { return rewrite_xmp(source.xmp, policy, width, height); });
  }
  if (!source.iptc.empty()) {
    out.iptc = guarded([&] { return rewrite_iptc(source.iptc, policy); });
  }
  out.orientation = 1;
  return out;
}

}  // namespace velmora
