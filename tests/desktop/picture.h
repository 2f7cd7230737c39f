// A screenshot as the desktop tests read it back: a PNG file's pixels, three bytes (red, green,
// blue) a pixel, row by row from the top left. A picture that could not be read is empty (w 0).
//
//   const testsupport::Picture p = testsupport::load_picture(dir / "shot.png");
//   ASSERT_GT(p.w, 0) << "no screenshot";
//   const unsigned char* c = p.at(10, 20);  // c[0] red, c[1] green, c[2] blue
#pragma once
#include <stb_image.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace testsupport {

// One pixel's colour, 0 to 255 a channel.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Picture {
  int w = 0, h = 0;  // pixels
  std::vector<unsigned char> rgb;

  // The pixel at column x, row y (inside the picture).
  const unsigned char* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
  }
  // The same at a point given in pixels as floats (as window coordinates are); fractions cut off.
  struct Spot {
    float x = 0, y = 0;
  };
  const unsigned char* at(Spot p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }
  Rgb colour(int x, int y) const {
    const unsigned char* c = at(x, y);
    return {c[0], c[1], c[2]};
  }
  // Pixels within `half` pixels of `centre` (a point with x and y, pixels) whose colour passes
  // `is` (a test of an Rgb); the square is cut to the picture.
  template <class Point, class Test>
  int count(Point centre, int half, Test is) const {
    int n = 0;
    for (int y = static_cast<int>(centre.y) - half; y <= static_cast<int>(centre.y) + half; ++y)
      for (int x = static_cast<int>(centre.x) - half; x <= static_cast<int>(centre.x) + half; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h && is(colour(x, y))) ++n;
    return n;
  }
};

// The PNG file's pixels; an empty picture when there is no such file or it is no PNG.
inline Picture load_picture(const std::filesystem::path& png) {
  Picture p;
  int channels = 0;
  unsigned char* data = stbi_load(png.string().c_str(), &p.w, &p.h, &channels, 3);
  if (!data) {
    p.w = p.h = 0;
    return p;
  }
  p.rgb.assign(data, data + static_cast<size_t>(p.w) * static_cast<size_t>(p.h) * 3);
  stbi_image_free(data);
  return p;
}

}  // namespace testsupport
