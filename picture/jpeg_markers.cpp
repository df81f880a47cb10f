// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "picture/errors.h"
#include "picture/metadata.h"

namespace velmora {
namespace {

constexpr unsigned kApp1 = JPEG_APP0 + 1;
constexpr unsigned kApp2 = JPEG_APP0 + 2;
constexpr unsigned kApp13 = JPEG_APP0 + 13;
// A marker's payload is at most 65533 bytes (its length field counts itself).
constexpr size_t kMaxPayload = 65533;

constexpr uint8_t kExifId[] = {'E', 'x', 'i', 'f', 0, 0};
// sizeof counts the terminating zero, so has_id and after_id match it and skip it too; the Exif
// identifier spells its two zeros out instead.
constexpr uint8_t kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
constexpr uint8_t kIccId[] = "ICC_PROFILE";                  // with its terminating zero
constexpr uint8_t kPhotoshopId[] = "Photoshop 3.0";          // with its terminating zero
constexpr size_t kMaxIccChunks = 255;

template <size_t N>
bool has_id(const jpeg_marker_struct* m, const uint8_t (&id)[N]) {
  // Checking the length first keeps memcmp inside the marker's data; a marker shorter than the
  // identifier never matches.
  return m->data_length >= N && std::memcmp(m->data, id, N) == 0;
}

template <size_t N>
ByteView after_id(const jpeg_marker_struct* m, const uint8_t (&)[N]) {
  // Called only after has_id has matched, so data_length is at least N and the subtraction cannot
  // wrap.
  return ByteView(m->data + N, m->data_length - N);
}

// The ICC profile from its chunks: each APP2 holds "ICC_PROFILE\0", its number (from 1) and the
// count of chunks, then its part of the profile. Empty unless every chunk is there exactly once
// with one count.
std::vector<uint8_t> assemble_icc(j_decompress_ptr cinfo) {
  // The identifier (12 bytes with its zero) plus the sequence and count bytes: 14 bytes come
  // before each chunk's part of the profile.
  constexpr size_t kHeader = sizeof kIccId + 2;
  int count = 0;
  // Indexed by sequence number; slot 0 stays unused, and seq ≤ n ≤ 255 keeps every index in range.
  const jpeg_marker_struct* chunks[256] = {};
  for (const jpeg_marker_struct* m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != kApp2 || m->data_length < kHeader || !has_id(m, kIccId)) continue;
    const int seq = m->data[sizeof kIccId];
    const int n = m->data[sizeof kIccId + 1];
    // A zero sequence or count, a count that differs from an earlier chunk's, or a repeated
    // sequence drops the whole profile instead of assembling part of it.
    if (n == 0 || seq == 0 || seq > n || (count != 0 && n != count) || chunks[seq]) return {};
    count = n;
    chunks[seq] = m;
  }
  if (count == 0) return {};
  size_t total = 0;
  // For example, a count of 3 with only chunks 1 and 3 present returns empty at i = 2.
  for (int i = 1; i <= count; ++i) {
    if (!chunks[i]) return {};
    total += chunks[i]->data_length - kHeader;
  }
  std::vector<uint8_t> profile;
  profile.reserve(total);
  for (int i = 1; i <= count; ++i) {
    profile.insert(profile.end(), chunks[i]->data + kHeader,
                   chunks[i]->data + chunks[i]->data_length);
  }
  return profile;
}

template <size_t N>
std::vector<uint8_t> with_id(const uint8_t (&id)[N], const std::vector<uint8_t>& body) {
  // An empty body yields no marker, and a body that would exceed one marker's 65533 bytes with its
  // identifier is dropped rather than split.
  if (body.empty() || body.size() > kMaxPayload - N) return {};
  std::vector<uint8_t> out(id, id + N);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

void keep_metadata_markers(j_decompress_ptr cinfo) {
  // 0xFFFF keeps each marker whole; markers not requested before jpeg_read_header are discarded by
  // libjpeg.
  jpeg_save_markers(cinfo, kApp1, 0xFFFF);
  jpeg_save_markers(cinfo, kApp2, 0xFFFF);
  jpeg_save_markers(cinfo, kApp13, 0xFFFF);
}

void read_jpeg_metadata(j_decompress_ptr cinfo, PictureMetadata& metadata) {
  try {
    for (const jpeg_marker_struct* m = cinfo->marker_list; m; m = m->next) {
      // Once a target is filled, later markers of the same kind are skipped, so the first one
      // wins.
      if (m->marker == kApp1 && metadata.exif.empty() && has_id(m, kExifId)) {
        ByteView b = after_id(m, kExifId);
        metadata.exif.assign(b.begin(), b.end());
      } else if (m->marker == kApp1 && metadata.xmp.empty() && has_id(m, kXmpId)) {
        ByteView b = after_id(m, kXmpId);
        metadata.xmp.assign(b.begin(), b.end());
      } else if (m->marker == kApp13 && metadata.iptc.empty() && has_id(m, kPhotoshopId)) {
        metadata.iptc = iptc_from_photoshop_resources(after_id(m, kPhotoshopId));
      }
    }
    metadata.icc_profile = assemble_icc(cinfo);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("jpeg: out of memory");
  }
}

JpegMarkerPayloads jpeg_marker_payloads(const PictureMetadata& metadata) {
  JpegMarkerPayloads p;
  try {
    p.exif = with_id(kExifId, metadata.exif);
    p.xmp = with_id(kXmpId, metadata.xmp);
    p.iptc = with_id(kPhotoshopId, photoshop_resources_for_iptc(metadata.iptc));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("jpeg: out of memory");
  }
  if (!metadata.icc_profile.empty()) {
    // The profile's APP2 chunks are numbered in one byte: a profile needing more than 255 of
    // them would be written with a count that wraps, unreadable.
    constexpr size_t kIccChunkBytes = kMaxPayload - (sizeof kIccId + 2);
    if (metadata.icc_profile.size() > kMaxIccChunks * kIccChunkBytes) {
      throw EEncodeError("jpeg: the colour profile (" +
                         std::to_string(metadata.icc_profile.size()) +
                         " bytes) is larger than a JPEG file can carry");
    }
    // Only a pointer is kept, so METADATA must outlive the payloads until write_jpeg_markers has
    // run.
    p.icc_profile = &metadata.icc_profile;
  }
  return p;
}

void write_jpeg_markers(j_compress_ptr cinfo, const JpegMarkerPayloads& p) {
  // An empty payload, from an absent or oversized block, writes no marker.
  auto write = [cinfo](unsigned marker, const std::vector<uint8_t>& payload) {
    if (!payload.empty()) {
      jpeg_write_marker(cinfo, int(marker), payload.data(), unsigned(payload.size()));
    }
  };
  write(kApp1, p.exif);
  write(kApp1, p.xmp);
  if (p.icc_profile && !p.icc_profile->empty()) {
    // libjpeg splits the profile into numbered APP2 chunks; the size check in jpeg_marker_payloads
    // keeps their count within one byte.
    jpeg_write_icc_profile(cinfo, p.icc_profile->data(), unsigned(p.icc_profile->size()));
  }
  write(kApp13, p.iptc);
}

}  // namespace velmora
