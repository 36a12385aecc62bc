#include "route/route_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/route_points.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

namespace fs = std::filesystem;

// A folder tree laid out as a build folder or an install prefix leaves it.
struct Layout {
  const char* name;
  std::vector<std::string> folders;                        // made under the tree
  std::vector<std::pair<std::string, std::string>> links;  // link -> target, both in the tree
  std::vector<std::string> files;                          // plain files in the tree
  std::string program;                                     // the program's folder in the tree
  std::vector<std::string> expected;                       // after ".", real paths in the tree
};

const Layout kLayouts[] = {
    {"InstalledUnderAPrefix",
     {"usr/bin", "usr/share/korbalin/routes"},
     {},
     {},
     "usr/bin",
     {"usr/share/korbalin/routes"}},
    {"BuildFolderLinkedToItsSourceTree",
     {"src/routes", "src/build"},
     {{"src/build/routes", "src/routes"}},
     {},
     "src/build",
     {"src/routes"}},
    {"RoutesBesideTheProgramComeFirst",
     {"opt/bin/routes", "opt/share/korbalin/routes"},
     {},
     {},
     "opt/bin",
     {"opt/bin/routes", "opt/share/korbalin/routes"}},
    // A file named routes, or a link that leads nowhere, is no folder of routes.
    {"NoFolderNamesTheInstalledOne",
     {"usr/bin", "gone"},
     {{"usr/bin/routes", "gone/routes"}},
     {},
     "usr/bin",
     {"usr/share/korbalin/routes"}},
    {"AFileIsNoFolder", {"usr/bin"}, {}, {"usr/bin/routes"}, "usr/bin", {"usr/share/korbalin/routes"}},
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class RouteFolders : public ::testing::TestWithParam<Layout> {};

TEST_P(RouteFolders, WorkingFolderFirstThenTheBundledRoutesFoundFromTheProgram) {
  const Layout& layout = GetParam();
  test::TempDir tree;
  const fs::path root = fs::canonical(tree.path());
  for (const std::string& folder : layout.folders) fs::create_directories(root / folder);
  for (const auto& [link, target] : layout.links) fs::create_directory_symlink(root / target, root / link);
  for (const std::string& file : layout.files) tree.write(file, "");

  std::vector<std::string> expected{"."};
  for (const std::string& folder : layout.expected) expected.push_back((root / folder).string());
  EXPECT_EQ(routeFolders(root / layout.program), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RouteFolders, ::testing::ValuesIn(kLayouts), test::CaseName());

TEST(RouteFoldersUnknownProgram, SearchesTheWorkingFolderAlone) {
  EXPECT_EQ(routeFolders(fs::path()), std::vector<std::string>{"."});
}

TEST(RouteFoldersOfThisProgram, AreFoundFromTheFolderOfItsFile) {
  const fs::path folder = programFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::exists(folder / "korbalin_tests")) << folder;
}

}  // namespace
}  // namespace korbalin
