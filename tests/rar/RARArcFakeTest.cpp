// TRAR over a scripted stand-in library: every failure path, with the library's calls and
// the component's events in one log, in the order they happened.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "installer/RARArc.h"
#include "tests/rar/RarTestKit.h"

using installer::TRAR;
using rartest::Recorder;

namespace {

const std::string kArchive = "arc.rar";
const std::string kTarget = "/target";

// The stand-in's control functions, reached through a load of its own (the same module as
// the component's, so they share its state).
class FakeLibrary {
public:
  explicit FakeLibrary(const std::string& folder) {
    FHandle = dlopen((folder + "/libunrar.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw std::runtime_error(dlerror());
    FScript = reinterpret_cast<void (*)(const char*)>(dlsym(FHandle, "FakeUnrarScript"));
    FNote = reinterpret_cast<void (*)(const char*)>(dlsym(FHandle, "FakeUnrarNote"));
    FLog = reinterpret_cast<const char* (*)()>(dlsym(FHandle, "FakeUnrarLog"));
  }
  ~FakeLibrary() { dlclose(FHandle); }
  void Script(const std::string& text) { FScript(text.c_str()); }
  void Note(const std::string& line) { FNote(line.c_str()); }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream in(FLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  void* FHandle = nullptr;
  void (*FScript)(const char*) = nullptr;
  void (*FNote)(const char*) = nullptr;
  const char* (*FLog)() = nullptr;
};

// A component loaded from a stand-in's folder, with every event recorded into its log.
struct FakeRun {
  explicit FakeRun(const std::string& folder) : fake(folder) {
    TRAR::SetLibraryFolder(folder);
    rar = std::make_unique<TRAR>(nullptr);
    recorder.sink = [this](const std::string& line) { fake.Note(line); };
    recorder.Attach(*rar);
    rar->SetArchiveName(kArchive);
    rar->SetTargetDir(kTarget);
  }
  FakeLibrary fake;
  std::unique_ptr<TRAR> rar;
  Recorder recorder;
};

std::vector<std::string> Opened(std::vector<std::string> rest, bool handlers = true) {
  std::vector<std::string> log = {"open arc.rar mode 1 cmtbuf 65535"};
  if (handlers) log.insert(log.end(), {"setvol", "setdata"});
  log.insert(log.end(), rest.begin(), rest.end());
  return log;
}

const std::string kExtract = "process 2 /target null";
const std::string kSkip = "process 0 /target null";

struct FakeCase {
  std::string name;
  std::string script;
  std::vector<std::string> log;
  bool result;
  std::function<void(TRAR&, Recorder&)> setup = nullptr;
};

const std::vector<FakeCase>& Cases() {
  static const std::vector<FakeCase> cases = {
      {"EveryFileInOrderPositionsPerFile", "file a size=3 blocks=2,1\nfile dir/b size=4 blocks=4\nfile empty",
       Opened({"read a", "extracting a", kExtract, "data 2 2", "data 1 3", "extract a 1", "read dir/b",
               "extracting dir/b", kExtract, "data 4 4", "extract dir/b 1", "read empty", "extracting empty", kExtract,
               "extract empty 1", "read 10", "close"}),
       true},
      {"CommentBeforeAnyFile",
       "comment Hello there\nfile a",
       {"open arc.rar mode 1 cmtbuf 65535", "comment Hello there 12", "setvol", "setdata", "read a", "extracting a",
        kExtract, "extract a 1", "read 10", "close"},
       true},
      {"OpenFailsHandleClosed", "open 11", {"open arc.rar mode 1 cmtbuf 65535", "close", "error 11"}, false},
      {"OpenFailsWithoutHandle", "open 15 null", {"open arc.rar mode 1 cmtbuf 65535", "error 15"}, false},
      {"BrokenFirstHeader", "header 12\nfile a", Opened({"read 12", "error 12", "close"}), false},
      {"BrokenHeaderAfterAFile", "file a\nheader 12\nfile b",
       Opened({"read a", "extracting a", kExtract, "extract a 1", "read 12", "error 12", "close"}), false},
      {"NoMemoryFromAHeader", "file a\nheader 11",
       Opened({"read a", "extracting a", kExtract, "extract a 1", "read 11", "error 11", "close"}), false},
      {"EncryptedHeadersWithoutPassword", "header 22", Opened({"read 22", "error 22", "close"}), false},
      {"FileCannotBeCreatedNextFollows", "file a result=16\nfile b",
       Opened({"read a", "extracting a", kExtract, "extract a 0", "error 16", "read b", "extracting b", kExtract,
               "extract b 1", "read 10", "close"}),
       false},
      {"FileDataBrokenNextFollows", "file a result=12\nfile b",
       Opened({"read a", "extracting a", kExtract, "extract a 0", "error 12", "read b", "extracting b", kExtract,
               "extract b 1", "read 10", "close"}),
       false},
      {"WriteErrorEnds", "file a result=19\nfile b",
       Opened({"read a", "extracting a", kExtract, "extract a 0", "error 19", "close"}), false},
      {"NoMemoryFromAFileEnds", "file a result=11\nfile b",
       Opened({"read a", "extracting a", kExtract, "extract a 0", "error 11", "close"}), false},
      {"MissingPasswordFromAFileEnds", "file a flags=4 result=22\nfile b",
       Opened({"read a", "extracting a", "reqpw a ''", kExtract, "extract a 0", "error 22", "close"}), false},
      {"SkipFailureEnds", "file a skip=18\nfile b", Opened({"read a", kSkip, "error 18", "close"}), false,
       [](TRAR& rar, Recorder&) { rar.SetFilesToExtract(vcl::TStringList{"b"}); }},
      {"SelectionByWholeStoredNameInAnyCase", "file dir/a.txt\nfile dir/b.txt\nfile b.txt",
       Opened({"read dir/a.txt", kSkip, "read dir/b.txt", "extracting dir/b.txt", kExtract, "extract dir/b.txt 1",
               "read b.txt", kSkip, "read 10", "close"}),
       true, [](TRAR& rar, Recorder&) { rar.SetFilesToExtract(vcl::TStringList{"DIR/B.TXT"}); }},
      {"StopEndsBeforeTheNextFile", "file a\nfile b\nfile c",
       Opened({"read a", "extracting a", kExtract, "extract a 1", "read b", "close"}), true,
       [](TRAR& rar, Recorder&) {
         auto record = rar.OnExtracting;
         rar.OnExtracting = [&rar, record](vcl::TObject* s, installer::RARHeaderData h) {
           record(s, h);
           rar.SetStop(true);
         };
       }},
      {"PasswordAskedPerEncryptedFileAndKept", "file a flags=4\nfile b\nfile c flags=4",
       Opened({"read a", "extracting a", "reqpw a ''", "password s3cret", kExtract, "extract a 1", "read b",
               "extracting b", kExtract, "extract b 1", "read c", "extracting c", "reqpw c 's3cret'", "password s3cret",
               kExtract, "extract c 1", "read 10", "close"}),
       true, [](TRAR&, Recorder& r) { r.password = "s3cret"; }},
      {"EmptyPasswordNotPassedOn", "file a flags=4",
       Opened({"read a", "extracting a", "reqpw a ''", kExtract, "extract a 1", "read 10", "close"}), true},
      {"EncryptedWithoutPasswordHandler", "file a flags=4",
       Opened({"read a", "extracting a", kExtract, "extract a 1", "read 10", "close"}), true,
       [](TRAR& rar, Recorder&) { rar.OnReqPassword = nullptr; }},
      {"VolumeChangesPassedBothWays", "file big blocks=5 vols=arc.r01:1,arc.r02:0",
       Opened({"read big", "extracting big", kExtract, "volume arc.r01 1", "volume arc.r02 0", "data 5 5",
               "extract big 1", "read 10", "close"}),
       true},
      {"VolumeHandlerGivesUp", "file big blocks=5 vols=arc.r01:0\nfile b",
       Opened({"read big", "extracting big", kExtract, "volume arc.r01 0", "extract big 0", "error 21", "close"}),
       false, [](TRAR&, Recorder& r) { r.volumeResult = 0; }},
      {"DataHandlerCancels", "file a blocks=2,2\nfile b",
       Opened({"read a", "extracting a", kExtract, "data 2 2", "extract a 0", "error 21", "close"}), false,
       [](TRAR&, Recorder& r) { r.dataResult = 0; }},
      {"CallbacksOnlyForAssignedEvents", "file a blocks=2 vols=arc.r01:1",
       Opened({"read a", "extracting a", kExtract, "no volume callback", "extract a 1", "read 10", "close"}, false),
       true,
       [](TRAR& rar, Recorder&) {
         rar.OnProcessData = nullptr;
         rar.OnVolumeChange = nullptr;
       }},
      {"HostileNamesReachTheLibraryWithTheFolderOnly", "file ../../evil\nfile /etc/evil",
       Opened({"read ../../evil", "extracting ../../evil", kExtract, "extract ../../evil 1", "read /etc/evil",
               "extracting /etc/evil", kExtract, "extract /etc/evil 1", "read 10", "close"}),
       true},
      {"EmptyTargetPassesNoFolder", "file a",
       Opened({"read a", "extracting a", "process 2 null null", "extract a 1", "read 10", "close"}), true,
       [](TRAR& rar, Recorder&) { rar.SetTargetDir(""); }},
      {"PositionsCountPast2GiB", "file huge blocks=1073741824,1073741824,1073741824",
       Opened({"read huge", "extracting huge", kExtract, "data 1073741824 1073741824", "data 1073741824 2147483648",
               "data 1073741824 3221225472", "extract huge 1", "read 10", "close"}),
       true},
  };
  return cases;
}

struct Library {
  std::string name;
  std::string folder;
};

void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Library& l, std::ostream* os) { *os << l.name; }

const std::vector<Library> kLibraries = {{"Classic", KV_FAKE_UNRAR_DIR}, {"WithReadHeaderEx", KV_FAKE_UNRAR_EX_DIR}};

class FakeTable : public ::testing::TestWithParam<std::tuple<Library, FakeCase>> {};

TEST_P(FakeTable, CallsAndEventsInOrder) {
  const auto& [library, c] = GetParam();
  FakeRun run(library.folder);
  ASSERT_TRUE(run.rar->LoadedDLL());
  if (c.setup) c.setup(*run.rar, run.recorder);
  run.fake.Script(c.script);
  EXPECT_EQ(run.rar->Extract(), c.result);
  EXPECT_EQ(run.fake.Log(), c.log);
  EXPECT_FALSE(run.rar->Stop());
  EXPECT_EQ(installer::ActiveRAR(), run.rar.get());
}

INSTANTIATE_TEST_SUITE_P(Rows, FakeTable,
                         ::testing::Combine(::testing::ValuesIn(kLibraries), ::testing::ValuesIn(Cases())),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// A library that cannot be used: nothing is opened, 50 is reported.
TEST(FakeLoading, UnusableLibraryReports50WithoutOpening) {
  struct Row {
    const char* what;
    std::string folder;
    bool systemSearch;
  };
  kvtest::TempFolder empty;
  for (const Row& row :
       {Row{"lacks RARSetPassword", KV_FAKE_UNRAR_NOPASS_DIR, true}, Row{"no library anywhere", empty.Path(), false}}) {
    SCOPED_TRACE(row.what);
    TRAR::SetLibrarySystemSearch(row.systemSearch);
    TRAR::SetLibraryFolder(row.folder);
    TRAR rar(nullptr);
    TRAR::SetLibrarySystemSearch(true);
    std::vector<std::string> events;
    Recorder recorder;
    recorder.sink = [&](const std::string& line) { events.push_back(line); };
    recorder.Attach(rar);
    rar.SetArchiveName(kArchive);
    EXPECT_FALSE(rar.LoadedDLL());
    EXPECT_FALSE(rar.Extract());
    EXPECT_EQ(events, std::vector<std::string>{"error 50"});
  }
  FakeLibrary nopass(KV_FAKE_UNRAR_NOPASS_DIR);
  EXPECT_TRUE(nopass.Log().empty());
}

TEST(DynLib, NamesTheProgramAndLoadedModules) {
  EXPECT_EQ(vcl::GetModuleFileName(), std::filesystem::read_symlink("/proc/self/exe").string());
  const std::string path = std::string(KV_FAKE_UNRAR_DIR) + "/libunrar.so";
  vcl::HMODULE module = vcl::LoadLibrary(path);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(vcl::GetModuleFileName(module), path);
  EXPECT_NE(vcl::GetProcAddress(module, "RAROpenArchive"), nullptr);
  EXPECT_EQ(vcl::GetProcAddress(module, "RARNoSuchFunction"), nullptr);
  EXPECT_TRUE(vcl::FreeLibrary(module));
  EXPECT_EQ(vcl::LoadLibrary(std::string(KV_FAKE_UNRAR_DIR) + "/missing.so"), nullptr);
}

// In a form designer nothing is loaded; the owner destroys the component.
TEST(FakeLoading, DesignTimeComponentLoadsNothing) {
  TRAR::SetLibraryFolder(KV_FAKE_UNRAR_DIR);
  vcl::TComponent form(nullptr);
  form.SetDesigning(true);
  auto* rar = new TRAR(&form);
  EXPECT_FALSE(rar->LoadedDLL());
  std::vector<int> codes;
  rar->OnError = [&](vcl::TObject*, int code) { codes.push_back(code); };
  rar->SetArchiveName(kArchive);
  EXPECT_FALSE(rar->Extract());
  EXPECT_EQ(codes, std::vector<int>{installer::RAR_DLL_NOT_LOADED});
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST(FakeLoading, EmptyArchiveNameReports13WithoutOpening) {
  FakeRun run(KV_FAKE_UNRAR_DIR);
  run.fake.Script("file a");
  run.rar->SetArchiveName("");
  EXPECT_FALSE(run.rar->Extract());
  EXPECT_EQ(run.fake.Log(), std::vector<std::string>{"error 13"});
}

TEST(FakeLoading, LaterComponentWithoutLibraryLeavesEarlierOneWorking) {
  FakeRun run(KV_FAKE_UNRAR_DIR);
  TRAR::SetLibraryFolder(KV_FAKE_UNRAR_NOPASS_DIR);
  auto broken = std::make_unique<TRAR>(nullptr);
  EXPECT_FALSE(broken->LoadedDLL());
  broken.reset();
  run.fake.Script("file a flags=4");
  run.recorder.password = "pw";
  EXPECT_TRUE(run.rar->Extract());
  EXPECT_EQ(run.fake.Log(), Opened({"read a", "extracting a", "reqpw a ''", "password pw", kExtract, "extract a 1",
                                    "read 10", "close"}));
}

// Sizes of 4 GiB and more: the 32-bit fields never give a small wrong number.
TEST(FakeSizes, FilesOf4GiBAndMore) {
  struct Row {
    const char* script;
    unsigned unpSize;
    std::uint64_t unpSize64;
  };
  for (const Row& row : {Row{"file f size=4294967295", 0xFFFFFFFFu, 0xFFFFFFFFull},
                         Row{"file f size=1 sizehigh=1", 0xFFFFFFFFu, 0x100000001ull},
                         Row{"file f size=123 sizehigh=5", 0xFFFFFFFFu, (5ull << 32) + 123}}) {
    SCOPED_TRACE(row.script);
    FakeRun run(KV_FAKE_UNRAR_EX_DIR);
    unsigned seen = 0;
    std::uint64_t seen64 = 0;
    run.rar->OnExtracting = [&](vcl::TObject*, installer::RARHeaderData h) {
      seen = h.UnpSize;
      seen64 = run.rar->UnpSize64();
    };
    run.fake.Script(row.script);
    EXPECT_TRUE(run.rar->Extract());
    EXPECT_EQ(seen, row.unpSize);
    EXPECT_EQ(seen64, row.unpSize64);
  }
}

// An exception of a handler leaves Extract after the archive is closed, also when the
// handler was called from inside the library.
TEST(FakeExceptions, HandlerExceptionClosesTheArchive) {
  struct Row {
    const char* what;
    std::function<void(TRAR&)> arm;
    std::vector<std::string> log;
  };
  const std::vector<Row> rows = {
      {"from OnExtracting",
       [](TRAR& rar) {
         rar.OnExtracting = [](vcl::TObject*, installer::RARHeaderData) { throw std::runtime_error("x"); };
       },
       Opened({"read a", "close"})},
      {"from OnProcessData inside the library",
       [](TRAR& rar) {
         rar.OnProcessData = [](vcl::TObject*, unsigned char*, int, std::int64_t) -> int {
           throw std::runtime_error("x");
         };
       },
       Opened({"read a", "extracting a", kExtract, "close"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeRun run(KV_FAKE_UNRAR_DIR);
    row.arm(*run.rar);
    run.fake.Script("file a blocks=1,1\nfile b");
    EXPECT_THROW(run.rar->Extract(), std::runtime_error);
    EXPECT_EQ(run.fake.Log(), row.log);
  }
}

}  // namespace
