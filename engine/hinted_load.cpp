#include "engine/hinted_load.h"

namespace velmora::engine {

HintedLoad::HintedLoad(const SizeRule& rule, bool fast, LoadOptions& options) : rule_(rule) {
  if (!fast) return;
  options.decode_hint_for = [this](int32_t width, int32_t height) {
    full_ = Size{width, height};
    return hint_of(rule_, width, height);
  };
}

DecodeHint HintedLoad::hint_of(const SizeRule& rule, int32_t width, int32_t height) {
  Size target;
  try {
    target = target_size(rule, width, height);
  } catch (...) {
    return {};
  }
  if (target.width < 1 || target.height < 1) return {};
  return {target.width, target.height};
}

}  // namespace velmora::engine
