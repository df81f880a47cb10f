// The ICO and CUR decoder.
#include <gtest/gtest.h>

#include "decoders.h"
#include "dib_builder.h"

namespace velmora {
namespace {

TEST(Ico, EmptyDirectoryLoadsAsNoImage) {
  test::Bytes file = test::ico_file({});
  EXPECT_TRUE(decode_ico(ByteView(file.data(), file.size()), {}).empty());
}

}  // namespace
}  // namespace velmora
