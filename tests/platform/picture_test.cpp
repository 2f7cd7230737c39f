// The start-up check of a picture: a whole PNG file passes; a file that is garbage, cut anywhere,
// changed in any chunk, or whose header or chunk order is wrong is refused with a reason.
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// CRC-32 worked one bit at a time, lowest bit first, starting from all ones and inverted at the
// end, as PNG requires. For the bare type "IEND" it gives 0xAE426082, the last four bytes of an
// ordinary PNG.
std::uint32_t crc(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    // Without the cast a char above 0x7F could be negative and sign-extend, flipping the upper 24
    // bits of the sum as well.
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// PNG numbers are big-endian: 20000 is 0x4E20 and becomes 00 00 4E 20.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One chunk with a right CRC.
std::string chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the CRC covers type and data but not the length.
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string header(std::uint32_t w, std::uint32_t h) {
  // The explicit 5 keeps the three trailing zero bytes; a string built from the bare literal would
  // stop at the first of them. With the two sizes this makes the 13 data bytes of an IHDR.
  return chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5));
}

struct PictureTest : ::testing::Test {
  testsupport::TempDir own{"arena-picture"};
  fs::path dir = own.path();
  std::string root;
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    // The asset root is shared by the whole process, so it is remembered for TearDown, and the
    // sprite is read before the root moves to the empty folder.
    root = plat::asset_root();
    std::ifstream in(root + "/sprites/circle.png", std::ios::binary);
    real = std::string(std::istreambuf_iterator<char>(in), {});
    // An unreadable sprite would leave `real` empty, and the loops over its bytes would then pass
    // without checking anything.
    ASSERT_GT(real.size(), 100u);
    plat::set_asset_root(dir.string());
  }
  void TearDown() override { plat::set_asset_root(root); }
  // The verdict on `bytes` as a file of its own (a new name each time: no verdict carried over).
  std::string problem(const std::string& bytes) {
    const std::string name = "p" + std::to_string(++count) + ".png";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the check opens the file.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return plat::picture_problem(name);
  }
  std::string real;
  int count = 0;
};

}  // namespace

TEST_F(PictureTest, WholePictureIsTakenAndABrokenOneRefusedWithItsReason) {
  const std::string idat = chunk("IDAT", "x");  // the check reads chunks, not pixels
  const std::string iend = chunk("IEND", "");
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;  // "" when taken
  };
  const Case cases[] = {
      {"a real sprite", real, ""},
      {"made here", kSignature + header(4, 4) + idat + iend, ""},
      {"empty", "", "no PNG signature"},
      {"garbage", "GIF89a\x01\x02", "no PNG signature"},
      {"no header first", kSignature + idat + header(4, 4) + iend, "IHDR is not the first chunk"},
      {"zero width", kSignature + header(0, 4) + idat + iend, "0 x 4 pixels"},
      {"too tall", kSignature + header(4, 20000) + idat + iend, "4 x 20000 pixels"},
      {"no image data", kSignature + header(4, 4) + iend, "no IDAT"},
      {"no end", kSignature + header(4, 4) + idat, "no IEND"},
      {"bytes after the end", kSignature + header(4, 4) + idat + iend + "x", "after its end"},
      {"a length past the end", kSignature + header(4, 4) + be32(0x7FFFFFFF) + "IDAT" + be32(0), "runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = problem(c.bytes);
    // find("") matches at position 0 of any text, so a refusal of a good picture would slip
    // through the other branch.
    if (*c.reason == '\0')
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST_F(PictureTest, EveryCutAndEveryChangedByteOfARealSpriteIsRefused) {
  for (size_t n = 0; n < real.size(); n += 7) EXPECT_NE(problem(real.substr(0, n)), "") << "cut at " << n;
  // Starts after the 8 signature bytes. The first change hits the top byte of the IHDR length,
  // turning 13 into 0x1000000D; later ones land in lengths, types, data or CRCs.
  for (size_t at = 8; at < real.size(); at += 11) {
    std::string changed = real;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_NE(problem(changed), "") << "byte " << at << " changed";
  }
}

TEST_F(PictureTest, MissingFileAndFolderAreRefused) {
  EXPECT_NE(plat::picture_problem("absent.png").find("cannot be read"), std::string::npos);
  // A folder with a picture's name exists, so a check for existence alone would take it. Any
  // reason will do here.
  fs::create_directories(dir / "folder.png");
  EXPECT_NE(plat::picture_problem("folder.png"), "");
}
