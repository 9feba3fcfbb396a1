// Archives built to write outside the target folder: through "../" in stored names, an
// absolute stored name, and a symbolic link followed by a file written through it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "installer/RARArc.h"
#include "tests/rar/RarTestKit.h"

namespace fs = std::filesystem;
using installer::TRAR;
using kvtest::TempFolder;

namespace {

class HostileArchives : public ::testing::Test {
protected:
  void SetUp() override {
    TRAR::SetLibraryFolder(root / "no-library-here");
    rar = std::make_unique<TRAR>(nullptr);
    ASSERT_TRUE(rar->LoadedDLL());
    recorder.sink = [this](const std::string& line) { events.push_back(line); };
    recorder.Attach(*rar);
    fs::create_directories(Target());
    fs::create_directories(root / "outside");
    rar->SetTargetDir(Target());
  }

  std::string Target() const { return root / "work/target"; }

  // Everything below the test's folder that is not the target, the staging area, the
  // archive or the empty folder the links aim at.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const auto& [path, kind] : rartest::Snapshot(root.Path())) {
      if (path == "work" || path == "outside" || path == "hostile.rar") continue;
      if (path.rfind("work/target", 0) == 0 || path.rfind("stage", 0) == 0) continue;
      strays.push_back(path);
    }
    return strays;
  }

  // Every file the library turned down is reported right after, with its code.
  void ExpectRefusalsReported() const {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].rfind("extract ", 0) != 0 || events[i].back() != '0') continue;
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1].rfind("error ", 0), 0u) << events[i];
      EXPECT_NE(events[i + 1], "error 0");
    }
  }

  TempFolder root;
  std::unique_ptr<TRAR> rar;
  rartest::Recorder recorder;
  std::vector<std::string> events;
};

TEST_F(HostileArchives, DotDotAndAbsoluteNamesStayBelowTarget) {
  // rar stores neither, so harmless names of the same length are renamed in the archive.
  const std::string absolute = root / "abs/escape3.txt";
  struct Name {
    std::string staged, stored;
  };
  const std::vector<Name> names = {{"XX/escape1.txt", "../escape1.txt"},
                                   {"YY/YY/escape2.txt", "../../escape2.txt"},
                                   {"X" + absolute.substr(1), absolute}};
  std::string list;
  for (const Name& n : names) {
    rartest::WriteFile(root / ("stage/" + n.staged), "escaped " + n.stored);
    list += " '" + n.staged + "'";
  }
  ASSERT_EQ(rartest::Run(root / "stage", "rar a -idq -qo- ../hostile.rar" + list), 0);
  for (const Name& n : names) rartest::PatchStoredName(root / "hostile.rar", n.staged, n.stored);

  rar->SetArchiveName(root / "hostile.rar");
  rar->Extract();
  for (const Name& n : names)
    EXPECT_TRUE(std::count(events.begin(), events.end(), "extracting " + n.stored)) << n.stored;
  EXPECT_EQ(Strays(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(absolute));
  ExpectRefusalsReported();
}

TEST_F(HostileArchives, LinksOutOfTheTargetAreNotFollowed) {
  // The links go in first; the files stored under the links' names come after them.
  fs::create_directories(root / "stage/links");
  fs::create_symlink("../../outside", root / "stage/links/rel");
  fs::create_symlink(root / "outside", root / "stage/links/abs");
  fs::create_symlink("inside.txt", root / "stage/links/good");
  rartest::WriteFile(root / "stage/links/inside.txt", "inside");
  rartest::WriteFile(root / "stage/files/rel/evil1.txt", "through a relative link");
  rartest::WriteFile(root / "stage/files/abs/evil2.txt", "through an absolute link");
  ASSERT_EQ(rartest::Run(root / "stage/links", "rar a -idq -qo- -ol ../../hostile.rar rel abs good inside.txt"), 0);
  ASSERT_EQ(rartest::Run(root / "stage/files", "rar a -idq -qo- ../../hostile.rar rel/evil1.txt abs/evil2.txt"), 0);

  rar->SetArchiveName(root / "hostile.rar");
  rar->Extract();
  EXPECT_TRUE(fs::is_empty(root / "outside"));
  EXPECT_EQ(Strays(), std::vector<std::string>{});
  // What stayed a link points inside the target.
  const fs::path target = fs::canonical(Target());
  for (const auto& entry : fs::recursive_directory_iterator(Target())) {
    if (!entry.is_symlink()) continue;
    fs::path resolved = fs::weakly_canonical(entry.path());
    EXPECT_EQ(resolved.string().rfind(target.string() + "/", 0), 0u) << entry.path() << " -> " << resolved;
  }
  EXPECT_EQ(fs::read_symlink(Target() + "/good"), "inside.txt");
  ExpectRefusalsReported();
}

}  // namespace
