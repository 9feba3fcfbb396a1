/*
 * Checks TRegistry, which keeps each root key as a text file in the .reg format, from both sides:
 * some tests write through the class and inspect the file, others write the file by hand and read
 * it through the class. The fixture points the variables that decide the file locations into a
 * temporary folder, and tests override them where the location itself is the subject. A test
 * chooses the root key first and opens a key next, because changing the root closes the open key.
 * Without SetRootKey an object works on HKEY_CURRENT_USER. Later tests cover the file search along
 * the XDG folders and the shell folders that are answered without a file.
 */
#include "platform/vcl/rtl/Registry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

using vcl::ERegistryException;
using vcl::HKEY_CURRENT_USER;
using vcl::HKEY_LOCAL_MACHINE;
using vcl::TRegDataType;
using vcl::TRegistry;

// The leading backslash makes the path start at the root key; without it the path would be taken
// from the key that is open.
const char* const KelvoranKey = "\\SOFTWARE\\D Networks\\Kelvoran";
const char* const ShellFolders = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Lets one comparison check both that a call throws and what it says: a call that returns gives a
// text that equals no expected message. Another type of exception is not caught and fails the
// test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.Message();
  }
  return "(no exception)";
}

// Each test has its own registry root, home and XDG folders.
class Registry : public ::testing::Test {
protected:
  // KELVORAN_REGISTRY_ROOT outranks the XDG folders for the hive files, while the other variables
  // matter for the shell folders. The unset ones are cleared so that the environment of the test
  // run cannot alter results. The registry folder is only named here and not created, which the
  // test that nothing gets created relies on.
  void SetUp() override {
    Env.Set("KELVORAN_REGISTRY_ROOT", Folder.File("registry"));
    Env.Set("HOME", Folder.File("home"));
    Env.Set("XDG_CONFIG_HOME", Folder.File("home/.config"));
    Env.Set("XDG_DATA_HOME", std::nullopt);
    Env.Set("XDG_CONFIG_DIRS", std::nullopt);
  }
  std::string Hive(const char* name) const { return Folder.File("registry/" + std::string(name) + ".reg"); }
  std::string Machine() const { return Hive("HKEY_LOCAL_MACHINE"); }
  std::string User() const { return Hive("HKEY_CURRENT_USER"); }
  // Opens the key for reading only, so the object returned takes no writes. A failed open is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the
  // caller still gets an object, on which no key is open.
  std::unique_ptr<TRegistry> Open(vcl::HKEY root, const std::string& key) {
    auto reg = std::make_unique<TRegistry>();
    reg->SetRootKey(root);
    EXPECT_TRUE(reg->OpenKeyReadOnly(key)) << key;
    return reg;
  }

  // Declared before Env and so destroyed after it, because the variables that Env sets point into
  // this folder.
  kvtest::TempFolder Folder;
  kvtest::ScopedEnvironment Env;
};

TEST_F(Registry, ValuesSurviveTheRoundTripThroughTheFile) {
  {
    // The block ends this object before the file is inspected, and a second object does the
    // reading, so the values checked below must have come through the file.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(KelvoranKey, true));
    reg.WriteString("Version", "140");
    reg.WriteExpandString("Path", "%HOME%\\Kelvoran");
    reg.WriteInteger("Count", 42);
    reg.WriteInteger("Negative", -2);
    reg.WriteString("", "the default");
    reg.WriteString("Quoted", "say \"hi\" C:\\x\\");
    reg.WriteString("Lines", "one\r\ntwo");
    reg.WriteString("Empty", "");
    reg.WriteString("Unicode",
                    "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x82\xAC");
  }
  std::string text = kvtest::ReadBytes(Machine());
  // rfind with position 0 only tries the very start, so this asks whether the file begins with the
  // header.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u);
  // The parent key SOFTWARE gets a line of its own. 42 is 2a in hexadecimal and -2 is stored as
  // its two's complement, fffffffe. A line break does not fit in a quoted value, so Lines goes out
  // as hex(1), two bytes per character with the low byte first and a zero character at the end.
  // Path is compared only up to the K of Kelvoran.
  for (const char* line : {"[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n",
                           "\n\"Version\"=\"140\"\n", "\n\"Count\"=dword:0000002a\n", "\n\"Negative\"=dword:fffffffe\n",
                           "\n@=\"the default\"\n", "\n\"Quoted\"=\"say \\\"hi\\\" C:\\\\x\\\\\"\n",
                           "\n\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,4b,00,",
                           "\n\"Lines\"=hex(1):6f,00,6e,00,65,00,0d,00,0a,00,74,00,77,00,6f,00,00,00\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;

  auto reg = Open(HKEY_LOCAL_MACHINE, KelvoranKey);
  struct {
    const char* Name;
    TRegDataType Type;
    std::string Text;
  } strings[] = {{"Version", TRegDataType::rdString, "140"},
                 {"Path", TRegDataType::rdExpandString, "%HOME%\\Kelvoran"},
                 {"", TRegDataType::rdString, "the default"},
                 {"Quoted", TRegDataType::rdString, "say \"hi\" C:\\x\\"},
                 {"Lines", TRegDataType::rdString, "one\r\ntwo"},
                 {"Empty", TRegDataType::rdString, ""},
                 {"Unicode", TRegDataType::rdString,
                  "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC"}};
  // The empty name stands for the key's default value, which the file writes as @. Path comes back
  // with %HOME% in place, as reading does not expand it. ValueExists is needed for Empty, because
  // ReadString also returns an empty text for a value that is missing.
  for (const auto& s : strings) {
    EXPECT_TRUE(reg->ValueExists(s.Name)) << s.Name;
    EXPECT_EQ(reg->GetDataType(s.Name), s.Type) << s.Name;
    EXPECT_EQ(reg->ReadString(s.Name), s.Text) << s.Name;
  }
  EXPECT_EQ(reg->GetDataType("Count"), TRegDataType::rdInteger);
  EXPECT_EQ(reg->ReadInteger("Count"), 42);
  EXPECT_EQ(reg->ReadInteger("Negative"), -2);
}

TEST_F(Registry, ReadErrorsCarryTheVclTexts) {
  Folder.Write("registry/HKEY_LOCAL_MACHINE.reg",
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
               "\"Version\"=dword:0000008c\r\n\"Name\"=\"Kelvoran\"\r\n\"Blob\"=hex:01,02\r\n"
               "\"List\"=hex(7):61,00,00,00,00,00\r\n");
  auto reg = Open(HKEY_LOCAL_MACHINE, KelvoranKey);
  // dword:0000008c is 140, but ReadString does not turn a number into text; the stored type has to
  // match the call.
  EXPECT_EQ(MessageOf([&] { reg->ReadString("Version"); }), "Invalid data type for 'Version'");
  EXPECT_EQ(MessageOf([&] { reg->ReadString("Blob"); }), "Invalid data type for 'Blob'");
  EXPECT_EQ(MessageOf([&] { reg->ReadString("List"); }), "Invalid data type for 'List'");
  EXPECT_EQ(MessageOf([&] { reg->ReadInteger("Name"); }), "Invalid data type for 'Name'");
  EXPECT_EQ(MessageOf([&] { reg->ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
  // A missing text is empty and raises nothing, unlike the missing integer above, so callers that
  // must tell missing from empty have to ask ValueExists.
  EXPECT_EQ(reg->ReadString("Missing"), "");
  EXPECT_FALSE(reg->ValueExists("Missing"));
  EXPECT_EQ(reg->GetDataType("Blob"), TRegDataType::rdBinary);
}

TEST_F(Registry, OpenKeyReadOnlyNeverCreates) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKeyReadOnly(KelvoranKey));
  EXPECT_FALSE(reg.KeyExists(KelvoranKey));
  EXPECT_FALSE(vcl::FileExists(Machine()));
  // Not even the folder for the file may appear after a lookup.
  EXPECT_FALSE(std::filesystem::exists(Folder.File("registry")));
  // With false as its second argument OpenKey creates nothing either; it only reports that the key
  // is missing.
  EXPECT_FALSE(reg.OpenKey(KelvoranKey, false));
  EXPECT_FALSE(vcl::FileExists(Machine()));
  // Nothing open: reads find nothing and writes fail.
  EXPECT_FALSE(reg.ValueExists("Version"));
  EXPECT_EQ(reg.ReadString("Version"), "");
  EXPECT_EQ(MessageOf([&] { reg.WriteString("Version", "1"); }), "Failed to set data for 'Version'");
}

TEST_F(Registry, AKeyOpenedReadOnlyTakesNoWrites) {
  Folder.Write("registry/HKEY_LOCAL_MACHINE.reg",
               "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
               "\"Version\"=\"140\"\r\n");
  std::string before = kvtest::ReadBytes(Machine());
  auto reg = Open(HKEY_LOCAL_MACHINE, KelvoranKey);
  EXPECT_EQ(MessageOf([&] { reg->WriteString("Version", "150"); }), "Failed to set data for 'Version'");
  EXPECT_EQ(MessageOf([&] { reg->WriteInteger("Count", 1); }), "Failed to set data for 'Count'");
  // DeleteValue reports the refusal by its result, where the write calls throw.
  EXPECT_FALSE(reg->DeleteValue("Version"));
  // Comparing bytes and not values also catches a rewrite that keeps the values but alters line
  // ends or layout.
  EXPECT_EQ(kvtest::ReadBytes(Machine()), before);
}

TEST_F(Registry, KeyAndValueNamesIgnoreCase) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(KelvoranKey, true));
    reg.WriteString("Version", "140");
    // Creation is allowed here, yet the other spelling has to find the existing key and not add a
    // second one beside it.
    ASSERT_TRUE(reg.OpenKey("\\software\\d networks\\KELVORAN", true));
    reg.WriteString("VERSION", "150");
  }
  auto reg = Open(HKEY_LOCAL_MACHINE, "\\Software\\D NETWORKS\\kelvoran");
  EXPECT_TRUE(reg->ValueExists("version"));
  EXPECT_EQ(reg->ReadString("vErSiOn"), "150");
  vcl::TStringList names;
  reg->GetValueNames(names);
  EXPECT_EQ(names.ToVector(), std::vector<std::string>{"Version"}) << "the first spelling stays";
  std::string text = kvtest::ReadBytes(Machine());
  // The first and the last match are at the same place when the key's line is not repeated.
  EXPECT_EQ(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]"),
            text.rfind("[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]"))
      << text;
  EXPECT_EQ(text.find("software"), std::string::npos) << text;
}

TEST_F(Registry, PathsAreRelativeToTheOpenKeyUnlessTheyStartWithABackslash) {
  TRegistry reg;
  // No root key is set, so this lands in HKEY_CURRENT_USER; the check for User() near the end
  // confirms it.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Kelvoran", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Kelvoran");
  // Without a leading backslash the path is added to the open key, and the backslash at its end is
  // dropped from CurrentPath.
  ASSERT_TRUE(reg.OpenKey("Sub\\Deeper\\", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Kelvoran\\Sub\\Deeper");
  EXPECT_FALSE(reg.OpenKey("\\Nowhere", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Kelvoran\\Sub\\Deeper") << "a failed open keeps the key open";
  EXPECT_TRUE(reg.KeyExists("\\Software\\Kelvoran\\Sub"));
  // Looked up below the open key, which is Deeper; Sub is its parent, so it is not found, while
  // the absolute path above does find it.
  EXPECT_FALSE(reg.KeyExists("Sub"));
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  vcl::TStringList keys;
  reg.GetKeyNames(keys);
  EXPECT_EQ(keys.IndexOf("Kelvoran") >= 0, true);
  // GetKeyNames lists direct children only, and Sub lies one level further down, under Kelvoran.
  EXPECT_EQ(keys.IndexOf("Sub"), -1);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentPath(), "") << "changing the root key closes the key";
  // The same path under the other root is a different key, and asking for it leaves no machine
  // file behind.
  EXPECT_FALSE(reg.KeyExists("\\Software\\Kelvoran"));
  EXPECT_TRUE(vcl::FileExists(User()));
  EXPECT_FALSE(vcl::FileExists(Machine()));
}

// Fits ASCII only, since it gives each byte a zero high byte and does no decoding.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  // The braces build a text of exactly two characters, the second of them a zero byte.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct TAdminCase {
  const char* Name;
  std::string Bytes;
};

// Takes the fixture from Registry and only the parameter from WithParamInterface. TestWithParam
// would bring in ::testing::Test a second time.
class RegistryAdminFile : public Registry, public ::testing::WithParamInterface<TAdminCase> {};

// An administrator sets the installed version by hand, in the ways the docs allow.
TEST_P(RegistryAdminFile, GivesTheVersion) {
  Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", GetParam().Bytes);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(KelvoranKey));
  EXPECT_TRUE(reg.ValueExists("Version"));
  EXPECT_EQ(reg.ReadString("Version"), "140");
}

// Ends with a line end and with the Kelvoran key still current, so value lines that tests append
// to it belong to that key.
const std::string Plain =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D "
    "Networks\\Kelvoran]\n\"Version\"=\"140\"\n";

// Data under REGEDIT4 has one byte per character, so 31,34,30,00 is 140 and its end; version 5 has
// two, giving 31,00,34,00,30,00,00,00. A backslash at a line's end continues the data, and
// ExpandableWrapped breaks once between the two bytes of the 0. Lines apply in order: "Version"=-
// removes the value and a later line sets it again, and a key in brackets with a minus goes with
// its subkeys until a later line brings it back.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryAdminFile,
    ::testing::Values(
        TAdminCase{"Utf8LF", Plain},
        TAdminCase{
            "Utf8CRLF",
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
            "\"Version\"=\"140\"\r\n"},
        TAdminCase{"Utf8Bom", "\xEF\xBB\xBF" + Plain},
        TAdminCase{
            "RegeditExportUtf16",
            Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]"
                    "\r\n\"Version\"=\"140\"\r\n\r\n")},
        TAdminCase{"Regedit4",
                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
                   "\"Version\"=hex(2):31,34,30,00\r\n"},
        TAdminCase{"ExpandableWrapped",
                   "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n"
                   "\"Version\"=hex(2):31,00,\\\n  34,00,30,\\\n  00,00,00\n"},
        TAdminCase{"OtherCaseBlanksAndComments",
                   "Windows Registry Editor Version 5.00\n; installed by hand\n\n"
                   "  [hkey_local_machine\\software\\d networks\\kelvoran]  \n  \"version\" = \"140\"  \n"},
        TAdminCase{"NoFinalLineEnd",
                   "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n"
                   "\"Version\"=\"140\""},
        TAdminCase{"LaterLinesWin", Plain +
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n\"Version\"=-\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\D Networks\\Kelvoran]\n\"Version\"=\"140\"\n"},
        TAdminCase{"DeletedKeyRecreated",
                   "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\Old]\n"
                   "\"Version\"=\"1\"\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks]\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n\"Version\"=\"140\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TTextCase {
  const char* Name;
  // Decides how the data is decoded: byte e9 is é under REGEDIT4, while version 5 expects UTF-8
  // inside quotes and UTF-16 in hex data.
  std::string Header;
  std::string Data;  // as the value line holds it, after "Note"=
  std::string Text;  // as ReadString gives it, before and after the file is rewritten
};

class RegistryText : public Registry, public ::testing::WithParamInterface<TTextCase> {};

// Rewriting the file for another value must not change what a text reads as.
TEST_P(RegistryText, ReadsTheSameBeforeAndAfterARewrite) {
  Folder.Write(
      "registry/HKEY_CURRENT_USER.reg",
      GetParam().Header + "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvoran]\r\n\"Note\"=" + GetParam().Data + "\r\n");
  // Reads through an object of its own before the write, so a difference further down can only
  // come from the rewrite.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "\\Software\\Kelvoran")->ReadString("Note"), GetParam().Text);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Kelvoran", false));
    // Storing Other writes the whole file again, Note included, so Note has to survive being
    // decoded and encoded once more.
    reg.WriteString("Other", "x");
  }
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "\\Software\\Kelvoran")->ReadString("Note"), GetParam().Text)
      << kvtest::ReadBytes(User());
}

const std::string Version5 = "Windows Registry Editor Version 5.00";

// The length 7 is needed because the literal contains a zero byte, at which a std::string made
// from the bare literal would end. Reading stops at that byte too, giving ab. A lone A2 is not
// valid UTF-8 and turns into the replacement character, EF BF BD. The control character 01 must
// come through in either header's form: e9,00,01,00,00,00 and the REGEDIT4 data e9,01,00 are the
// same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryText,
    ::testing::Values(TTextCase{"QuotedEndsAtZeroByte", Version5, std::string("\"ab\0cd\"", 7), "ab"},
                      TTextCase{"QuotedNotUtf8", Version5, "\"a\x01\xA2\"", "a\x01\xEF\xBF\xBD"},
                      TTextCase{"QuotedUtf8", Version5, "\"\xC3\xA9t\xC3\xA9\x01\"", "\xC3\xA9t\xC3\xA9\x01"},
                      TTextCase{"HexUtf16", Version5, "hex(1):e9,00,01,00,00,00", "\xC3\xA9\x01"},
                      TTextCase{"Regedit4QuotedLatin1", "REGEDIT4", "\"\xE9t\xE9\x01\"", "\xC3\xA9t\xC3\xA9\x01"},
                      TTextCase{"Regedit4HexLatin1", "REGEDIT4", "hex(1):e9,01,00", "\xC3\xA9\x01"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Registry, DeletionLinesRemoveKeysAndValues) {
  // Extra follows directly on the key in Plain. The second heading for Kelvoran reopens that key
  // and does not replace it, so Version goes and Extra stays.
  Folder.Write("registry/HKEY_LOCAL_MACHINE.reg",
               Plain +
                   "\"Extra\"=\"x\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\Sub]\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\n\"Version\"=-\n"
                   "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\Sub]\n");
  auto reg = Open(HKEY_LOCAL_MACHINE, KelvoranKey);
  EXPECT_FALSE(reg->ValueExists("Version"));
  EXPECT_TRUE(reg->ValueExists("Extra"));
  // The path is relative to the open key, so this asks for Kelvoran\Sub.
  EXPECT_FALSE(reg->KeyExists("Sub"));
}

TEST_F(Registry, WritesReplaceTheFileWholeAndKeepWhatTheyDoNotTouch) {
  Folder.Write(
      "registry/HKEY_LOCAL_MACHINE.reg",
      Plain + "\"Blob\"=hex:de,ad,be,ef\n\"List\"=hex(7):61,00,00,00,00,00\n\"Big\"=hex(b):01,00,00,00,00,00,00,00\n");
  ::chmod(Machine().c_str(), 0640);
  // Gives the old content a second name. A rename swaps only the directory entry and leaves the
  // linked file alone, whereas writing in place would change what both names show.
  std::filesystem::create_hard_link(Machine(), Folder.File("before.reg"));
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(KelvoranKey, false));
    reg.WriteString("Version", "150");
  }
  // The old file is untouched under its other name: the new one came in by rename.
  EXPECT_EQ(kvtest::ReadBytes(Folder.File("before.reg")), Plain +
                                                              "\"Blob\"=hex:de,ad,be,ef\n"
                                                              "\"List\"=hex(7):61,00,00,00,00,00\n"
                                                              "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n");
  std::string text = kvtest::ReadBytes(Machine());
  // Only Version was written. The binary value, the list and the 8-byte number have to come out as
  // they went in, although this test never reads them.
  for (const char* line : {"\"Version\"=\"150\"\n", "\"Blob\"=hex:de,ad,be,ef\n", "\"List\"=hex(7):61,00,00,00,00,00\n",
                           "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  struct stat st;
  // ASSERT stops the test here, as st holds nothing usable when stat fails.
  ASSERT_EQ(::stat(Machine().c_str(), &st), 0);
  // A file that arrives by rename has its own mode, so the writer has to carry the old 0640 over;
  // otherwise a write could change who may read the settings.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const auto& entry : std::filesystem::directory_iterator(Folder.File("registry")))
    EXPECT_EQ(entry.path().extension(), ".reg") << "no temporary file is left behind";
}

TEST_F(Registry, AFileItCannotFullyReadIsNeverRewritten) {
  // Adds a data type the reader does not know and a key of another root. Rewriting from what was
  // understood would lose such lines, which is why writes have to be refused.
  const std::string odd = Plain + "\"Strange\"=word:12\n[HKEY_CURRENT_USER\\Elsewhere]\n";
  Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", odd);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(KelvoranKey, false));
  EXPECT_EQ(reg.ReadString("Version"), "140") << "what it understands is read";
  EXPECT_EQ(MessageOf([&] { reg.WriteString("Version", "150"); }), "Failed to set data for 'Version'");
  // Creating a key would also mean a rewrite, so it fails as well, here by result and not by
  // exception.
  EXPECT_FALSE(reg.OpenKey("New", true));
  EXPECT_EQ(kvtest::ReadBytes(Machine()), odd);
}

TEST_F(Registry, HiveFilesLiveUnderTheXdgFolders) {
  // This variable wins over the XDG folders, as the end of the test shows, so it has to go before
  // they can be tested.
  Env.Set("KELVORAN_REGISTRY_ROOT", std::nullopt);
  struct {
    // nullopt leaves the variable unset, which selects the fallback: .config under HOME for the
    // user and /etc/xdg for the machine.
    std::optional<std::string> ConfigHome, ConfigDirs;
    std::string User, Machine;
  } cases[] = {
      {std::nullopt, std::nullopt, "/h/.config/kelvoran/registry/HKEY_CURRENT_USER.reg",
       "/etc/xdg/kelvoran/registry/HKEY_LOCAL_MACHINE.reg"},
      {"/cfg", "/sys1:/sys2", "/cfg/kelvoran/registry/HKEY_CURRENT_USER.reg",
       "/sys1/kelvoran/registry/HKEY_LOCAL_MACHINE.reg"},
      {"relative", "relative:/sys2", "/h/.config/kelvoran/registry/HKEY_CURRENT_USER.reg",
       "/sys2/kelvoran/registry/HKEY_LOCAL_MACHINE.reg"},
  };
  // The folders from here on are mere names: HiveFileName is asked for a path, and nothing is
  // written to them. A relative entry is passed over, so relative falls back to /h/.config and
  // relative:/sys2 gives /sys2.
  Env.Set("HOME", "/h");
  for (const auto& c : cases) {
    Env.Set("XDG_CONFIG_HOME", c.ConfigHome);
    Env.Set("XDG_CONFIG_DIRS", c.ConfigDirs);
    EXPECT_EQ(TRegistry::HiveFileName(HKEY_CURRENT_USER), c.User);
    EXPECT_EQ(TRegistry::HiveFileName(HKEY_LOCAL_MACHINE), c.Machine);
  }
  Env.Set("KELVORAN_REGISTRY_ROOT", "/tmp/r");
  EXPECT_EQ(TRegistry::HiveFileName(HKEY_CURRENT_USER), "/tmp/r/HKEY_CURRENT_USER.reg");
  EXPECT_EQ(TRegistry::HiveFileName(HKEY_LOCAL_MACHINE), "/tmp/r/HKEY_LOCAL_MACHINE.reg");
}

// The machine's file as the desktop finds it: the first folder of XDG_CONFIG_DIRS that has it.
TEST_F(Registry, TheMachineFileIsTheFirstOneAlongXdgConfigDirs) {
  Env.Set("KELVORAN_REGISTRY_ROOT", std::nullopt);
  // Folder a never gets a file, which makes it the one to be passed over or, when it stands alone,
  // the place where the file would go.
  const std::string a = Folder.File("a"), b = Folder.File("b"), c = Folder.File("c");
  auto file = [](const std::string& folder) { return folder + "/kelvoran/registry/HKEY_LOCAL_MACHINE.reg"; };
  Folder.Write("b/kelvoran/registry/HKEY_LOCAL_MACHINE.reg", Plain);
  Folder.Write("c/kelvoran/registry/HKEY_LOCAL_MACHINE.reg", Plain);
  struct {
    std::string dirs, machine;
  } cases[] = {
      {a + ":" + b + ":" + c, file(b)},  // a GNOME session's /etc/xdg/xdg-ubuntu:/etc/xdg
      {c + ":" + b, file(c)},
      {"relative:" + a + "::" + b, file(b)},
      {a, file(a)},  // none has it: where it would go
  };
  // With a:b:c the answer is b, because a has no file; with c:b it is c, because the order of the
  // list decides and both have one. The relative entry and the empty one between two colons are
  // skipped.
  for (const auto& k : cases) {
    Env.Set("XDG_CONFIG_DIRS", k.dirs);
    EXPECT_EQ(TRegistry::HiveFileName(HKEY_LOCAL_MACHINE), k.machine) << k.dirs;
  }
  Env.Set("XDG_CONFIG_DIRS", a + ":" + b);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // Opening a key follows the same search: a has no file, so 140 is read from b.
  ASSERT_TRUE(reg.OpenKeyReadOnly(KelvoranKey));
  EXPECT_EQ(reg.ReadString("Version"), "140");
}

// A file that is there but cannot be read whole says why, so that no setting is lost unsaid.
TEST_F(Registry, AMachineFileThatCannotBeReadWholeSaysWhy) {
  namespace fs = std::filesystem;
  struct {
    const char* name;
    // Runs inside the loop, after the old file has been cleared away, so a case starts from an
    // empty place whatever the previous one left.
    std::function<void()> make;
    // The exact text of HiveFault. The parts in parentheses are the system's own error messages,
    // and a missing file counts as no fault, since it just means that nothing has been set.
    std::string fault;  // empty: none
  } cases[] = {
      {"missing", [] {}, ""},
      {"read whole", [&] { Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", Plain); }, ""},
      {"a link that loops", [&] { fs::create_symlink("HKEY_LOCAL_MACHINE.reg", Machine()); },
       "it cannot be read (Too many levels of symbolic links)"},
      {"a folder", [&] { fs::create_directories(Machine()); }, "it cannot be read (Is a directory)"},
      {"a line it does not understand",
       [&] { Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", Plain + "UpdateKey=abc\n"); },
       "it has a line that is not a key or a value: 'UpdateKey=abc'"},
      {"no header", [&] { Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"); },
       "its first line is not 'Windows Registry Editor Version 5.00' but '[HKEY_LOCAL_MACHINE\\SOFTWARE]'"},
  };
  for (auto& c : cases) {
    // Removes a file, a folder or a link alike, and takes the link itself without following it.
    // The looping link points to its own name.
    fs::remove_all(Machine());
    // Neither the symbolic link nor the missing case creates the parent folder, so it is made
    // here.
    fs::create_directories(Folder.File("registry"));
    c.make();
    EXPECT_EQ(TRegistry::HiveFault(HKEY_LOCAL_MACHINE), c.fault) << c.name;
  }
  if (::geteuid() != 0) {  // root reads a file whatever its mode
    fs::remove_all(Machine());
    Folder.Write("registry/HKEY_LOCAL_MACHINE.reg", Plain);
    // Takes all permissions from a file whose content is fine, so only the failed open can be the
    // reason given.
    fs::permissions(Machine(), fs::perms::none);
    EXPECT_EQ(TRegistry::HiveFault(HKEY_LOCAL_MACHINE), "it cannot be read (Permission denied)");
  }
}

TEST_F(Registry, ShellFoldersAreAnsweredFromTheXdgUserFolders) {
  const std::string home = Folder.File("home");
  // Lies where XDG_CONFIG_HOME points. $HOME is replaced by the home folder, and \" inside a path
  // stands for a plain quote. There is no line for pictures, so that case tests the fallback to
  // Pictures in the home folder.
  Folder.Write("home/.config/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"\"\n"
               "XDG_TEMPLATES_DIR=\"$HOME\"\n");
  Env.Set("XDG_DATA_HOME", Folder.File("data"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(ShellFolders, true));
  // Programs and Start Menu share one answer, applications under XDG_DATA_HOME, and Startup is
  // autostart under the configuration folder. Personal is the documents folder. The lower-case
  // programs shows that the answered names ignore case like stored ones.
  struct {
    const char* Name;
    std::string Path;
  } cases[] = {{"Programs", Folder.File("data") + "/applications"},
               {"Startup", home + "/.config/autostart"},
               {"Desktop", home + "/Schreibtisch"},
               {"Personal", "/data/My \"Docs\""},
               {"My Pictures", home + "/Pictures"},
               {"Templates", home},
               {"programs", Folder.File("data") + "/applications"},
               {"Start Menu", Folder.File("data") + "/applications"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(reg.ValueExists(c.Name)) << c.Name;
    EXPECT_EQ(reg.ReadString(c.Name), c.Path) << c.Name;
  }
  // These names have no XDG counterpart. They count as missing values and are not answered with a
  // made-up path.
  for (const char* name : {"SendTo", "Recent", "Favorites", "PrintHood"}) {
    EXPECT_FALSE(reg.ValueExists(name)) << name;
    EXPECT_EQ(reg.ReadString(name), "") << name;
    EXPECT_EQ(vcl::XdgShellFolder(name), "") << name;
  }
  EXPECT_FALSE(vcl::FileExists(User())) << "the key exists without the file";

  // A value the file holds wins over the answer.
  reg.WriteString("Programs", "/opt/menu");
  // Same object, same key: the stored value now hides the answer for this name only.
  EXPECT_EQ(reg.ReadString("Programs"), "/opt/menu");
  // The XDG answer stays what the desktop uses, whatever the file says.
  EXPECT_EQ(vcl::XdgShellFolder("Programs"), Folder.File("data") + "/applications");
  vcl::TStringList names;
  // Merges stored names with answered ones. Programs is now both, yet it appears once, and names
  // without an answer such as SendTo are left out.
  reg.GetValueNames(names);
  EXPECT_EQ(names.ToVector(), (std::vector<std::string>{"Programs", "Start Menu", "Startup", "Desktop", "Personal",
                                                        "My Pictures", "Templates"}));
}

TEST_F(Registry, ShellFoldersFallBackWithoutUserDirsOrXdgVariables) {
  // Undoes what SetUp set. XDG_DATA_HOME is unset already and no user-dirs.dirs is written, so
  // HOME is all that is left to build the paths from.
  Env.Set("XDG_CONFIG_HOME", std::nullopt);
  const std::string home = Folder.File("home");
  // Succeeds with no hive file present and without creating the key, since this key is answered
  // and not stored.
  auto reg = Open(HKEY_CURRENT_USER, ShellFolders);
  EXPECT_EQ(reg->ReadString("Programs"), home + "/.local/share/applications");
  EXPECT_EQ(reg->ReadString("Startup"), home + "/.config/autostart");
  EXPECT_EQ(reg->ReadString("Desktop"), home + "/Desktop");
  EXPECT_EQ(reg->ReadString("Personal"), home + "/Documents");
  // The machine has no such folders.
  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  // Only HKEY_CURRENT_USER has the answered key, so here the open must fail like that of any
  // missing key.
  EXPECT_FALSE(machine.OpenKeyReadOnly(ShellFolders));
}

}  // namespace
