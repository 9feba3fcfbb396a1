#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/vcl/rtl/Classes.h"
#include "tests/support/TempFolder.h"

#include <unistd.h>

using namespace vcl;

namespace {

// Records what it hears, so the order of notifications can be checked.
class Listener : public TComponent {
public:
  Listener(TComponent* owner, std::vector<std::string>& log, std::string name) : TComponent(owner), FLog(log) {
    SetName(name);
  }
  ~Listener() override { FLog.push_back("destroy " + Name()); }
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (c == this) return;
    if (op == TOperation::opInsert)
      Inserted.push_back(c);
    else
      FLog.push_back(Name() + " -" + c->Name());
    if (op == TOperation::opRemove && c == Watched) Watched = nullptr;
  }
  TComponent* Watched = nullptr;
  std::vector<TComponent*> Inserted;

private:
  std::vector<std::string>& FLog;
};

TEST(ComponentTest, OwnerDestroysOwnedComponentsAndAnnouncesEachRemoval) {
  std::vector<std::string> log;
  auto* owner = new TComponent(nullptr);
  auto* a = new Listener(owner, log, "A");
  auto* b = new Listener(owner, log, "B");
  a->Watched = b;
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->FindComponent("b"), b);
  log.clear();
  delete owner;
  // The last one goes first; the one left behind hears of it before it goes itself.
  std::vector<std::string> expected{"A -B", "destroy B", "destroy A"};
  EXPECT_EQ(log, expected);
}

TEST(ComponentTest, InsertionIsAnnouncedToTheOwnedComponents) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* a = new Listener(&owner, log, "A");
  auto* b = new Listener(&owner, log, "B");
  EXPECT_EQ(a->Inserted, (std::vector<TComponent*>{b}));
  EXPECT_TRUE(b->Inserted.empty());
}

TEST(ComponentTest, FreeNotificationReachesAComponentOfAnotherOwner) {
  std::vector<std::string> log;
  TComponent ownerA(nullptr);
  auto* watcher = new Listener(&ownerA, log, "W");
  auto* other = new TComponent(nullptr);
  other->SetName("O");
  watcher->Watched = other;
  watcher->FreeNotification(other);
  delete other;
  EXPECT_EQ(watcher->Watched, nullptr);
  EXPECT_EQ(log.back(), "W -O");
}

TEST(ComponentTest, DestroyingMarksTheOwnedComponents) {
  TComponent owner(nullptr);
  auto* child = new TComponent(&owner);
  owner.Destroying();
  EXPECT_TRUE(owner.ComponentState().Contains(csDestroying));
  EXPECT_TRUE(child->ComponentState().Contains(csDestroying));
  owner.BeginLoading();
  EXPECT_TRUE(owner.ComponentState().Contains(csLoading));
  owner.Loaded();
  EXPECT_FALSE(owner.ComponentState().Contains(csLoading));
}

TEST(ComponentTest, NamesAreUniqueAmongSiblings) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("HTTP");
  auto* b = new TComponent(&owner);
  EXPECT_THROW(b->SetName("http"), EComponentError);
}

TEST(StringsTest, TextHasEveryLineFollowedByCrLf) {
  TStringList list{"a", "", "b"};
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
  TStringList empty;
  EXPECT_EQ(empty.Text(), "");
}

TEST(StringsTest, SetTextSplitsAtEveryKindOfLineBreak) {
  TStringList list;
  list.SetText("one\r\ntwo\nthree\rfour\r\n");
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"one", "two", "three", "four"}));
  list.SetText("x\r\n\r\n");
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"x", ""}));
}

TEST(StringsTest, SortedListsCompareCaseInsensitively) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"beta", "Alpha", "gamma", "ALPHA"}) list.Add(s);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(list.IndexOf("GAMMA"), 2);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("BETA"), EStringListError);
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
}

TEST(StringsTest, IndexOutOfBoundsIsAnError) {
  TStringList list{"a"};
  EXPECT_THROW(list.Get(1), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
}

TEST(StringsTest, AssignCopiesTheLines) {
  TStringList a{"x", "y"};
  TStringList b{"old"};
  b.Assign(a);
  EXPECT_EQ(b.ToVector(), a.ToVector());
}

class FileStreamTest : public ::testing::Test {
protected:
  kvtest::TempFolder temp{"kv-vcl"};
  const std::filesystem::path dir{temp.Path()};
};

TEST_F(FileStreamTest, CreateTruncatesAndWritesFromTheStart) {
  std::string name = (dir / "f.bin").string();
  { std::ofstream(name) << "old content that is long"; }
  {
    TFileStream s(name, fmCreate);
    s.WriteBuffer("new", 3);
    EXPECT_EQ(s.Size(), 3);
  }
  TFileStream r(name, fmOpenRead);
  char buf[8] = {};
  EXPECT_EQ(r.Read(buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "new");
  EXPECT_THROW(r.ReadBuffer(buf, 1), EReadError);
}

TEST_F(FileStreamTest, FailuresNameTheFile) {
  std::string missingDir = (dir / "no" / "such.txt").string();
  try {
    TFileStream s(missingDir, fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + missingDir);
  }
  try {
    TFileStream s(missingDir, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + missingDir);
  }
}

// /dev/full answers every write as a full disk does.
TEST_F(FileStreamTest, AFullDiskIsAWriteErrorThatNamesTheFolder) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TFileStream s("/dev/full", fmOpenWrite);
  try {
    s.WriteBuffer("news", 4);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error: the disk holding /dev is full");
  }
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whatever was planted under the name, creation writes a new file there and nothing else.
TEST_F(FileStreamTest, CreateNeverWritesThroughALink) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = dir / "elsewhere.txt";
  struct {
    const char* kind;
    void (*plant)(const fs::path& name, const fs::path& target);
  } cases[] = {
      {"symbolic link", [](const fs::path& n, const fs::path& t) { fs::create_symlink(t, n); }},
      {"hard link", [](const fs::path& n, const fs::path& t) { fs::create_hard_link(t, n); }},
      {"dangling link", [](const fs::path& n, const fs::path& t) { fs::create_symlink(t.string() + ".new", n); }},
  };
  for (auto& c : cases) {
    const fs::path name = dir / "kvupd.cfg";
    fs::remove(name);
    fs::remove(elsewhere.string() + ".new");
    std::ofstream(elsewhere) << "the user's own file";
    c.plant(name, elsewhere);
    {
      TFileStream s(name.string(), fmCreate);
      s.WriteBuffer("server bytes", 12);
    }
    EXPECT_EQ(Slurp(elsewhere), "the user's own file") << c.kind;
    EXPECT_FALSE(fs::exists(elsewhere.string() + ".new")) << c.kind;
    EXPECT_FALSE(fs::is_symlink(name)) << c.kind;
    EXPECT_EQ(fs::hard_link_count(name), 1u) << c.kind;
    EXPECT_EQ(Slurp(name), "server bytes") << c.kind;
  }
}

TEST_F(FileStreamTest, CreateInAFolderThatRefusesRemovalEmptiesOnlyAPlainFile) {
  namespace fs = std::filesystem;
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove files from any folder";
  fs::create_directories(dir / "ro");
  std::ofstream(dir / "ro" / "plain.txt") << "old and long";
  std::ofstream(dir / "target.txt") << "keep";
  fs::create_symlink(dir / "target.txt", dir / "ro" / "link.txt");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  {
    TFileStream s((dir / "ro" / "plain.txt").string(), fmCreate);
    s.WriteBuffer("new", 3);
  }
  EXPECT_EQ(Slurp(dir / "ro" / "plain.txt"), "new");
  EXPECT_THROW(TFileStream((dir / "ro" / "link.txt").string(), fmCreate), EFCreateError);
  EXPECT_EQ(Slurp(dir / "target.txt"), "keep");
  fs::permissions(dir / "ro", fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(FileStreamTest, UniqueFilesAreTheirOwnAndShortlyNamed) {
  namespace fs = std::filesystem;
  auto a = TFileStream::CreateUnique(dir.string(), ".kvdownload-", ".part");
  auto b = TFileStream::CreateUnique(dir.string() + "/", ".kvdownload-", ".part");
  ASSERT_NE(a->FileName(), b->FileName());
  for (auto* s : {a.get(), b.get()}) {
    const fs::path p = s->FileName();
    EXPECT_EQ(p.parent_path(), dir);
    EXPECT_TRUE(p.filename().string().starts_with(".kvdownload-")) << p;
    EXPECT_TRUE(p.filename().string().ends_with(".part")) << p;
    EXPECT_EQ(p.filename().string().size(), std::string(".kvdownload-").size() + 10 + 5) << p;
    EXPECT_TRUE(fs::is_regular_file(p));
  }
  a->WriteBuffer("aaaa", 4);
  b->WriteBuffer("bb", 2);
  a.reset();
  b.reset();
  std::vector<std::string> contents;
  for (auto& e : fs::directory_iterator(dir)) contents.push_back(Slurp(e.path()));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"aaaa", "bb"}));
  EXPECT_THROW(TFileStream::CreateUnique((dir / "missing").string(), "x", ""), EFCreateError);
}

TEST(MemoryStreamTest, OverwritesKeepTheOldTail) {
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  m.SetPosition(0);
  m.WriteBuffer("ab", 2);
  EXPECT_EQ(m.Bytes(), "ab23456789");
}

}  // namespace
