#include "batch/batch_job.h"

#include <exception>
#include <utility>

#include "picture/resize.h"
#include "batch/target_size.h"

namespace velmora::batch {
namespace {

// The JPEG encoder's limit on a side. A target outside it would fail only after the stretch, which
// for a side above the limit can mean gigabytes filled for nothing; it fails before instead.
constexpr int32_t kMaxJpegSide = 65500;

// Frees the decoded source when a file is done, so that a worker never holds two of them while
// the next one is decoded.
class ReleaseAfter {
 public:
  explicit ReleaseAfter(TImage& holder) : holder_(holder) {}
  ~ReleaseAfter() { holder_.picture().set_graphic(nullptr); }
  ReleaseAfter(const ReleaseAfter&) = delete;
  ReleaseAfter& operator=(const ReleaseAfter&) = delete;

 private:
  TImage& holder_;
};

FileResult failed(std::string reason) {
  return {FileResult::Status::kFailed, std::move(reason)};
}

}  // namespace

const char* format_short_name(GraphicClass c) {
  switch (c) {
    case GraphicClass::kBitmap: return "BMP";
    case GraphicClass::kPixmap: return "XPM";
    case GraphicClass::kPortableNetworkGraphic: return "PNG";
    case GraphicClass::kPortableAnyMapGraphic: return "PNM";
    case GraphicClass::kIcon: return "ICO";
    case GraphicClass::kIcnsIcon: return "ICNS";
    case GraphicClass::kCursorImage: return "CUR";
    case GraphicClass::kJpegImage: return "JPEG";
    case GraphicClass::kHeifImage: return "HEIF";
    case GraphicClass::kAvifImage: return "AVIF";
    case GraphicClass::kWebpImage: return "WEBP";
    case GraphicClass::kTiffImage: return "TIFF";
    case GraphicClass::kGifImage: return "GIF";
    case GraphicClass::kJpegXlImage: return "JXL";
    case GraphicClass::kCameraRawImage: return "RAW";
  }
  return "?";
}

FileResult resize_file(const std::string& input, const std::string& output,
                       const BatchOptions& options, WorkerHolders& holders,
                       const std::atomic<int>& stop) {
  ReleaseAfter release_in(holders.in_image);
  try {
    LoadOptions load;
    load.screen_depth = kScreenDepth;
    holders.in_image.picture().load_from_file(input, load);
    const TPicture& in = holders.in_image.picture();
    Size target = target_size(options, in.width(), in.height());
    if (target.width < 1 || target.width > kMaxJpegSide || target.height < 1 ||
        target.height > kMaxJpegSide) {
      return failed("jpeg: cannot encode a picture of " + std::to_string(target.width) + " x " +
                    std::to_string(target.height) + " pixels (each side must be 1 to 65500)");
    }
    // The window writes the previous picture again when a stretch fails; here the file fails.
    if (!resize_picture(holders.in_image, holders.out_image, target.width, target.height)) {
      return failed("could not be stretched to " + std::to_string(target.width) + " x " +
                    std::to_string(target.height));
    }
    holders.in_image.picture().set_graphic(nullptr);
    TJpegImage& jpeg = holders.out_image.picture().jpeg();
    jpeg.settings.quality = options.quality;
    if (stop.load() != 0) return {FileResult::Status::kInterrupted, {}};
    jpeg.save_to_file(output);
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown error");
  }
  // The written picture is not needed again; the next stretch starts from an empty target.
  holders.out_image.picture().set_graphic(nullptr);
  return {FileResult::Status::kWritten, {}};
}

FileResult describe_file(const std::string& input, WorkerHolders& holders) {
  ReleaseAfter release_in(holders.in_image);
  try {
    LoadOptions load;
    load.screen_depth = kScreenDepth;
    TPicture& picture = holders.in_image.picture();
    picture.load_from_file(input, load);
    // A load always leaves a graphic; an empty file gives an empty one of the extension's class.
    const TGraphic* graphic = picture.graphic();
    std::string line = input + ": " + std::to_string(picture.width()) + " x " +
                       std::to_string(picture.height()) + " " +
                       (graphic ? format_short_name(graphic->graphic_class()) : "?");
    return {FileResult::Status::kWritten, std::move(line)};
  } catch (const std::exception& e) {
    return failed(input + ": error: " + e.what());
  } catch (...) {
    return failed(input + ": error: unknown error");
  }
}

}  // namespace velmora::batch
