#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/vcl/Classes.h"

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
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("kv-vcl-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(FileStreamTest, CreateTruncatesAndWritesFromTheStart) {
  std::string name = (dir / "f.bin").string();
  {
    std::ofstream(name) << "old content that is long";
  }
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

TEST(MemoryStreamTest, OverwritesKeepTheOldTail) {
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  m.SetPosition(0);
  m.WriteBuffer("ab", 2);
  EXPECT_EQ(m.Bytes(), "ab23456789");
}

}  // namespace
