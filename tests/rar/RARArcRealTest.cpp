// TRAR over RARLAB's library with archives that rar builds here: what lands on disk must be
// byte for byte what went in.

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <memory>

#include "installer/RARArc.h"
#include "tests/rar/RarTestKit.h"

namespace fs = std::filesystem;
using installer::TRAR;
using kvtest::TempFolder;
using rartest::Recorder;

namespace {

class RealArchives : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    root = std::make_unique<TempFolder>();
    const std::string src = *root / "src";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    rartest::WriteFile(src + "/top.txt", text);
    rartest::WriteFile(src + "/empty.bin", "");
    rartest::WriteFile(src + "/big.bin", rartest::RandomBytes(1, 5 * 1024 * 1024));
    rartest::WriteFile(src + "/dir/sub/deep.txt", "deep\n");
    rartest::WriteFile(src + "/dir/Mixed.TXT", text.substr(0, 1000));
    rartest::WriteFile(*root / "comment.txt", "Kelvoran setup files");

    const std::string cased = *root / "cased";
    rartest::WriteFile(cased + "/Readme.txt", "one");
    rartest::WriteFile(cased + "/README.TXT", "two");
    rartest::WriteFile(cased + "/docs/Guide.txt", "three");
    rartest::WriteFile(cased + "/DOCS/guide.TXT", "four");
    rartest::WriteFile(cased + "/other.txt", "five");

    ASSERT_EQ(rartest::Run(src, "rar a -r -idq -qo- -z../comment.txt ../plain.rar top.txt empty.bin big.bin dir"), 0);
    ASSERT_EQ(rartest::Run(src, "rar a -idq -qo- -m0 -v1m ../vol.rar big.bin"), 0);
    ASSERT_EQ(rartest::Run(src, "rar a -r -idq -qo- -psecret ../pw.rar top.txt dir"), 0);
    ASSERT_EQ(rartest::Run(src, "rar a -r -idq -qo- -hpsecret ../hp.rar top.txt dir"), 0);
    ASSERT_EQ(rartest::Run(cased, "rar a -r -idq -qo- ../cased.rar Readme.txt README.TXT docs DOCS other.txt"), 0);
    for (int part = 1; fs::exists(*root / ("vol.part" + std::to_string(part) + ".rar")); ++part) volumes = part;
    ASSERT_GE(volumes, 3);
  }
  static void TearDownTestSuite() { root.reset(); }

  void SetUp() override {
    TRAR::SetLibraryFolder(target.Path() + "/no-library-here");
    rar = std::make_unique<TRAR>(nullptr);
    ASSERT_TRUE(rar->LoadedDLL());
    recorder.sink = [this](const std::string& line) { events.push_back(line); };
    recorder.Attach(*rar);
    rar->SetTargetDir(target.Path());
  }

  static std::string Archive(const std::string& name) { return *root / name; }
  static std::map<std::string, std::string> Source(const std::string& folder = "src") {
    return rartest::Snapshot(*root / folder);
  }
  std::map<std::string, std::string> Extracted() const { return rartest::Snapshot(target.Path()); }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  // Data events of each file: positions grow by each block and end at the file's size.
  void ExpectPositionsMatchSizes(const std::map<std::string, std::string>& files) const {
    std::string current;
    std::int64_t last = 0;
    for (const std::string& e : events) {
      if (e.rfind("extracting ", 0) == 0) {
        current = e.substr(11);
        last = 0;
      } else if (e.rfind("data ", 0) == 0) {
        std::int64_t size = 0, position = 0;
        ASSERT_EQ(std::sscanf(e.c_str(), "data %ld %ld", &size, &position), 2);
        EXPECT_EQ(position, last + size) << current;
        last = position;
      } else if (e.rfind("extract ", 0) == 0) {
        auto it = files.find(current);
        if (it != files.end() && it->second[0] == 'f') {
          EXPECT_EQ(last, std::int64_t(it->second.size() - 2)) << current;
        }
      }
    }
  }

  static inline std::unique_ptr<TempFolder> root;
  static inline int volumes = 0;
  TempFolder target;
  std::unique_ptr<TRAR> rar;
  Recorder recorder;
  std::vector<std::string> events;
};

TEST_F(RealArchives, EveryFileByteForByteWithCommentFirst) {
  rar->SetArchiveName(Archive("plain.rar"));
  EXPECT_TRUE(rar->Extract());
  EXPECT_EQ(Extracted(), Source());
  ASSERT_FALSE(events.empty());
  const std::string comment = "comment Kelvoran setup files ";
  EXPECT_EQ(events[0].substr(0, comment.size()), comment);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("comment", 0) == 0; }), 1);
  for (const char* name : {"top.txt", "empty.bin", "big.bin", "dir/sub/deep.txt", "dir/Mixed.TXT", "dir"})
    EXPECT_TRUE(Has(std::string("extract ") + name + " 1")) << name;
  EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.rfind("error", 0) == 0; }));
  ExpectPositionsMatchSizes(Source());
}

TEST_F(RealArchives, VolumesFollowOneAnother) {
  for (bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "with a volume handler" : "without one");
    TempFolder out;
    events.clear();
    rar->SetTargetDir(out.Path());
    if (!handler) rar->OnVolumeChange = nullptr;
    rar->SetArchiveName(Archive("vol.part1.rar"));
    EXPECT_TRUE(rar->Extract());
    EXPECT_EQ(rartest::ReadFile(out / "big.bin"), rartest::ReadFile(*root / "src/big.bin"));
    std::vector<std::string> notices;
    for (const std::string& e : events)
      if (e.rfind("volume ", 0) == 0) notices.push_back(e);
    std::vector<std::string> expected;
    if (handler)
      for (int part = 2; part <= volumes; ++part)
        expected.push_back("volume " + Archive("vol.part" + std::to_string(part) + ".rar") + " 1");
    EXPECT_EQ(notices, expected);
  }
}

TEST_F(RealArchives, MissingVolumeAskedForAndRefused) {
  TempFolder partial;
  for (int part = 1; part < volumes; ++part) {
    std::string name = "vol.part" + std::to_string(part) + ".rar";
    fs::copy_file(Archive(name), partial / name);
  }
  rar->OnVolumeChange = [this](vcl::TObject*, char* name, int mode) {
    events.push_back("volume " + std::string(name) + " " + std::to_string(mode));
    return mode == installer::RAR_VOL_NOTIFY ? 1 : 0;
  };
  rar->SetArchiveName(partial / "vol.part1.rar");
  EXPECT_FALSE(rar->Extract());
  EXPECT_TRUE(Has("volume " + (partial / ("vol.part" + std::to_string(volumes) + ".rar")) + " 0"))
      << ::testing::PrintToString(events);
  auto failed = std::find(events.begin(), events.end(), "extract big.bin 0");
  ASSERT_NE(failed, events.end());
  ASSERT_NE(failed + 1, events.end());
  EXPECT_EQ((failed + 1)->rfind("error ", 0), 0u);
  EXPECT_NE(*(failed + 1), "error 0");
}

TEST_F(RealArchives, EncryptedFiles) {
  struct Row {
    const char* what;
    bool handler;
    std::string password;
    bool result;
    std::string error;
  };
  for (const Row& row :
       {Row{"right password", true, "secret", true, ""}, Row{"wrong password", true, "wrong", false, "error 24"},
        Row{"no password handler", false, "", false, "error 22"}}) {
    SCOPED_TRACE(row.what);
    TempFolder out;
    events.clear();
    recorder.Attach(*rar);
    recorder.password = row.password;
    if (!row.handler) rar->OnReqPassword = nullptr;
    rar->SetTargetDir(out.Path());
    rar->SetArchiveName(Archive("pw.rar"));
    EXPECT_EQ(rar->Extract(), row.result);
    if (row.result) {
      auto expected = Source();
      std::erase_if(expected, [](auto& kv) { return kv.first == "empty.bin" || kv.first == "big.bin"; });
      EXPECT_EQ(rartest::Snapshot(out.Path()), expected);
      EXPECT_TRUE(Has("reqpw top.txt 'secret'") || Has("reqpw dir/Mixed.TXT 'secret'"));
    } else {
      EXPECT_EQ(events.back(), row.error);
    }
  }
}

// The headers cannot be read without the password, which is asked for per file only:
// the run fails with the library's code instead of ending as an empty success.
TEST_F(RealArchives, FullyEncryptedArchiveFails) {
  recorder.password = "secret";
  rar->SetArchiveName(Archive("hp.rar"));
  EXPECT_FALSE(rar->Extract());
  EXPECT_EQ(events, std::vector<std::string>{"error 22"});
  EXPECT_TRUE(Extracted().empty());
}

TEST_F(RealArchives, SelectionIgnoresLetterCaseButNotFolders) {
  struct Row {
    vcl::TStringList lines;
    std::vector<std::string> files;
  };
  const std::vector<Row> rows = {
      {{"readme.txt"}, {"README.TXT", "Readme.txt"}},
      {{"DOCS/GUIDE.TXT"}, {"DOCS", "DOCS/guide.TXT", "docs", "docs/Guide.txt"}},
      {{"Guide.txt"}, {}},
      {{"OTHER.TXT", "readme.TXT"}, {"README.TXT", "Readme.txt", "other.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines.Text());
    TempFolder out;
    rar->SetTargetDir(out.Path());
    rar->SetArchiveName(Archive("cased.rar"));
    rar->SetFilesToExtract(row.lines);
    EXPECT_TRUE(rar->Extract());
    std::vector<std::string> files;
    for (const auto& [path, content] : rartest::Snapshot(out.Path())) {
      files.push_back(path);
      if (content[0] == 'f') {
        EXPECT_EQ(content, "f:" + rartest::ReadFile(*root / ("cased/" + path)));
      }
    }
    EXPECT_EQ(files, row.files);
  }
}

TEST_F(RealArchives, MissingArchiveReportsOpenError) {
  rar->SetArchiveName(*root / "no-such.rar");
  EXPECT_FALSE(rar->Extract());
  EXPECT_EQ(events, std::vector<std::string>{"error 15"});
}

// A folder of the archive blocked by a file: those files fail with 16, the others follow.
TEST_F(RealArchives, FileThatCannotBeCreatedCostsOnlyThatFile) {
  rartest::WriteFile(target / "dir", "in the way");
  rar->SetArchiveName(Archive("plain.rar"));
  EXPECT_FALSE(rar->Extract());
  EXPECT_TRUE(Has("extract dir/sub/deep.txt 0"));
  EXPECT_TRUE(Has("error 16"));
  EXPECT_EQ(rartest::ReadFile(target / "big.bin"), rartest::ReadFile(*root / "src/big.bin"));
  EXPECT_EQ(rartest::ReadFile(target / "top.txt"), rartest::ReadFile(*root / "src/top.txt"));
}

TEST_F(RealArchives, StopAfterTheFirstFile) {
  rar->OnExtracting = [this](vcl::TObject*, installer::RARHeaderData h) {
    events.push_back("extracting " + std::string(h.FileName));
    rar->SetStop(true);
  };
  rar->SetArchiveName(Archive("plain.rar"));
  EXPECT_TRUE(rar->Extract());
  EXPECT_FALSE(rar->Stop());
  auto extracted = Extracted();
  ASSERT_EQ(extracted.size(), 1u);
  std::string first = events[1].substr(11);
  EXPECT_EQ(extracted.begin()->first, first);
  EXPECT_EQ(extracted.begin()->second, Source().at(first));
}

// The library converts names through the C library's locale, as a program with the user's
// (UTF-8) locale has it.
TEST_F(RealArchives, NonAsciiNamesUnderAUtf8Locale) {
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  TempFolder stage;
  const std::string name =
      "Pr\xC3\xBC"
      "fung \xC3\x9F.txt";
  rartest::WriteFile(stage / ("dir/" + name), "umlaut");
  rartest::WriteFile(stage / "other.txt", "other");
  ASSERT_EQ(rartest::Run(stage.Path(), "rar a -r -idq -qo- u.rar dir other.txt"), 0);
  rar->SetArchiveName(stage / "u.rar");
  rar->SetFilesToExtract(vcl::TStringList{"DIR/" + name});
  bool result = rar->Extract();
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_TRUE(result);
  EXPECT_EQ(events, (std::vector<std::string>{"extracting dir/" + name, "data 6 6", "extract dir/" + name + " 1"}));
  EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"dir", "d"}, {"dir/" + name, "f:umlaut"}}));
}

}  // namespace
