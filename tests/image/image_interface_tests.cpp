#include <gtest/gtest.h>

#include <cstdint>

#include "image/image.h"

namespace {

TEST(ImageInterface, FailedLoadLeavesEmptyImage) {
  sd::png::Image image;
  image.width = 3;
  image.height = 2;
  image.rgba.assign(24, 7);
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(sd::png::load_memory(junk, sizeof junk, image));
  EXPECT_EQ(image.width, 0u);
  EXPECT_EQ(image.height, 0u);
  EXPECT_TRUE(image.rgba.empty());
  EXPECT_FALSE(sd::png::load_file("/nonexistent/definitely/missing.png", image));
  EXPECT_TRUE(image.rgba.empty());
}

}  // namespace
