#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/gpx/gpx_fixtures.h"

namespace korbalin::gpx {
namespace {

// The bundled routes are generated, and the README promises the generator
// gives the same bytes on every machine: running it again must reproduce the
// files the game ships, whatever changes in the route writer it shares.
TEST(Routegen, WritesTheBundledRoutesAgainByteForByte) {
  test::TempDir dir;
  const std::string tool = std::string(KORBALIN_BINARY_DIR) + "/korbalin-routegen";
  ASSERT_EQ(std::system(("'" + tool + "' '" + dir.path().string() + "'").c_str()), 0);
  const std::filesystem::path shipped =
      std::filesystem::path(KORBALIN_TEST_DATA_DIR).parent_path().parent_path() / "routes";
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "TRASA" + std::to_string(n) + ".CSV";
    SCOPED_TRACE(name);
    const std::string made = test::fileBytes(dir.path() / name);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made == test::fileBytes(shipped / name));
  }
  EXPECT_EQ(dir.entries().size(), 8u);
}

}  // namespace
}  // namespace korbalin::gpx
