// Screen capture without a window: safe file names, the printed page's layout, the bitmap file,
// and the proctor shutdown record and timing lines of the two small windows.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "DebugWindow.h"
#include "SaveScrnThread.h"
#include "ShutdownForm.h"
#include "TestSupport.h"

namespace zul {
namespace {

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(CaptureNames, ContentTextNeverLeavesTheFolder) {
  struct Case {
    int prefix;
    std::string refid, id, name;
  } cases[] = {
      {3, "P1", "M1001", "/cap/3_P1M1001"},
      {0, "", "M1002", "/cap/0_M1002"},
      {12, "../..", "/etc/passwd", "/cap/12_.._.._etc_passwd"},
      {1, "a\\b", "c d\x01\xc3\xa9", "/cap/1_a_bc_d___"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureName("/cap/", c.prefix, c.refid, c.id), c.name) << c.id;
  EXPECT_EQ(SafeFileNamePart(std::string(500, 'x')).size(), 200u);
}

TEST(PrintLayout, PlacesTheScreenOnTheLandscapePage) {
  struct Case {
    int64_t page, text, w, h;
    PrintRect r;
  } cases[] = {
      {3000, 50, 1024, 768, {180, 150, 2580, 1935}},
      {842, 14, 1280, 1024, {50, 42, 724, 579}},
      {3000, 50, 0, 768, {0, 0, 0, 0}},  // no image: nothing is drawn (and nothing divides by zero)
  };
  for (const auto& c : cases) {
    PrintRect r = PrintLayout(c.page, c.text, c.w, c.h);
    EXPECT_EQ(r.left, c.r.left);
    EXPECT_EQ(r.top, c.r.top);
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height);
  }
}

TEST(BitmapFile, HoldsTheImageBottomUpIn24Bits) {
  test::TempDir dir;
  // 3 x 2 pixels: top row red, green, blue; bottom row white, black, grey. Rows of 9 bytes are
  // padded to 12.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  const uint32_t pixels[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x808080}};
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = pixels[y][x];
  cairo_surface_mark_dirty(image);
  std::string error;
  ASSERT_TRUE(WriteBitmapFile(dir.Path() + "s.bmp", image, error)) << error;
  cairo_surface_destroy(image);

  const std::string b = test::ReadFile(dir.Path() + "s.bmp");
  ASSERT_EQ(b.size(), 54u + 24u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(U32(b, 2), 78u);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 18), 3u);
  EXPECT_EQ(U32(b, 22), 2u);
  EXPECT_EQ(uint8_t(b[28]), 24);
  const std::string rows = b.substr(54);
  EXPECT_EQ(rows, std::string("\xFF\xFF\xFF\x00\x00\x00\x80\x80\x80\0\0\0"
                              "\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\0\0\0",
                              24));

  EXPECT_FALSE(WriteBitmapFile(dir.Path() + "none.bmp", nullptr, error)) << "no image, no file";
}

TEST(BitmapFile, AFolderThatCannotBeWrittenIsAFailure) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2);
  std::string error;
  EXPECT_FALSE(WriteBitmapFile("/nonexistent-folder/s.bmp", image, error));
  EXPECT_FALSE(error.empty());
  cairo_surface_destroy(image);
}

TEST(ProctorShutdownRecord, IsAnEmptyElementWithThePosition) {
  EXPECT_EQ(ProctorShutdownRecord(" dayIndex=\"0\" blockIndex=\"1\""),
            "<ProctorShutdown dayIndex=\"0\" blockIndex=\"1\"/>");
  EXPECT_EQ(ProctorShutdownRecord(""), "<ProctorShutdown/>");
}

TEST(TimingLine, WritesTheGeneralFloatFormat) {
  struct Case {
    double ms;
    const char* line;
  } cases[] = {
      {12.5, "NavigateCommand: 12.5 milliseconds"},
      {3, "NavigateCommand: 3 milliseconds"},
      {0.123456789012345678, "NavigateCommand: 0.123456789012346 milliseconds"},
      {0.00001, "NavigateCommand: 1E-5 milliseconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimingLine("NavigateCommand:", c.ms), c.line);
}

}  // namespace
}  // namespace zul
