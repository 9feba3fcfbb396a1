/*
 * Checks TIniFile by writing small INI files into a temporary folder, opening them and comparing
 * what the reads return with literal values. A table of cases covers how ReadString finds a
 * section and key and how it trims, unquotes or defaults the value. The tests after it cover
 * length and size limits, a missing file, the moment the file is read, byte-order marks, numbers
 * and the listing calls. In the table the default is DEFAULT, a text none of its files holds, so a
 * fallback cannot pass for a found value.
 */
#include "platform/vcl/rtl/IniFiles.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

using vcl::TIniFile;

struct TReadCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters and
  // digits, without blanks.
  const char* Name;
  std::string File;  // content of the INI file
  std::string Section;
  std::string Ident;
  // DEFAULT where the lookup must fail. An empty text means that the key was found with an empty
  // value, which is a different outcome.
  std::string Expected;
};

class IniReadString : public ::testing::TestWithParam<TReadCase> {};

TEST_P(IniReadString, ReadsAsGetPrivateProfileString) {
  // The folder stays in scope until the read is done, because TIniFile opens the file at its first
  // read and not in the constructor.
  kvtest::TempFolder folder;
  TIniFile ini(folder.Write("kvupd.ini", GetParam().File));
  EXPECT_EQ(ini.ReadString(GetParam().Section, GetParam().Ident, "DEFAULT"), GetParam().Expected);
}

// Blanks go first, then one matching pair of quotes: the value of Desc =  "quoted"  becomes
// quoted, ""twice"" keeps its inner pair, and a lone or mixed quote stays because it has no
// partner. Blanks inside quotes survive. In FirstSectionWins the search ends with the first [S],
// so Base under the later [s] is not found although section names ignore case.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadString,
    ::testing::Values(
        TReadCase{"Plain", "[UGINFO]\r\nTitle=Kelvoran 1.5\r\n", "UGINFO", "Title", "Kelvoran 1.5"},
        TReadCase{"SectionInOtherCase", "[ugInfo]\r\nTitle=x\r\n", "UGINFO", "Title", "x"},
        TReadCase{"KeyInOtherCase", "[UGINFO]\r\nCURVER=150\r\n", "UGINFO", "CurVer", "150"},
        TReadCase{"LFLineEnds", "[UGINFO]\nA=1\nCurVer=150\n", "UGINFO", "CurVer", "150"},
        TReadCase{"LoneCRLineEnds", "[UGINFO]\rCurVer=150\r", "UGINFO", "CurVer", "150"},
        TReadCase{"BlanksTrimmed", "  [ UGINFO ]  \r\n \t CurVer \t=  150 \t\r\n", "UGINFO", "CurVer", "150"},
        TReadCase{"InnerBlanksKept", "[S]\r\nDesc=  two  words  \r\n", "S", "Desc", "two  words"},
        TReadCase{"DoubleQuotes", "[S]\r\nDesc=\"  quoted  \"\r\n", "S", "Desc", "  quoted  "},
        TReadCase{"SingleQuotes", "[S]\r\nDesc='quoted'\r\n", "S", "Desc", "quoted"},
        TReadCase{"BlanksOutsideQuotes", "[S]\r\nDesc =  \"quoted\"  \r\n", "S", "Desc", "quoted"},
        TReadCase{"OnlyOnePairRemoved", "[S]\r\nDesc=\"\"twice\"\"\r\n", "S", "Desc", "\"twice\""},
        TReadCase{"MixedQuotesKept", "[S]\r\nDesc=\"mixed'\r\n", "S", "Desc", "\"mixed'"},
        TReadCase{"LoneQuoteKept", "[S]\r\nDesc=\"\r\n", "S", "Desc", "\""},
        TReadCase{"EmptyQuotes", "[S]\r\nDesc=\"\"\r\n", "S", "Desc", ""},
        TReadCase{"EmptyValueIsNotMissing", "[S]\r\nDesc=\r\n", "S", "Desc", ""},
        TReadCase{"EqualsInValue", "[S]\r\nUpgradeURL=http://h/p?a=b\r\n", "S", "UpgradeURL", "http://h/p?a=b"},
        TReadCase{"FirstKeyWins", "[S]\r\nBase=first.zip\r\nBase=second.zip\r\n", "S", "Base", "first.zip"},
        TReadCase{"FirstSectionWins", "[S]\r\nA=1\r\n[T]\r\nBase=t\r\n[s]\r\nBase=later\r\n", "S", "Base", "DEFAULT"},
        TReadCase{"KeyOfAnotherSection", "[A]\r\nBase=a\r\n[B]\r\nOther=b\r\n", "B", "Base", "DEFAULT"},
        TReadCase{"KeyBeforeAnySection", "Base=x\r\n[S]\r\n", "S", "Base", "DEFAULT"},
        TReadCase{"Comment", "[S]\r\n;Base=commented\r\n  ; Base=too\r\n", "S", "Base", "DEFAULT"},
        TReadCase{"LineWithoutEquals", "[S]\r\nBase\r\n", "S", "Base", "DEFAULT"},
        TReadCase{"MissingSection", "[OTHER]\r\nTitle=x\r\n", "UGINFO", "Title", "DEFAULT"},
        TReadCase{"MissingKey", "[UGINFO]\r\nTitle=x\r\n", "UGINFO", "Desc", "DEFAULT"},
        TReadCase{"HtmlErrorPage", "<html><body>404 Not Found</body></html>\r\n", "UGINFO", "Title", "DEFAULT"},
        TReadCase{"UnclosedSectionName", "[UGINFO\r\nTitle=x\r\n", "UGINFO", "Title", "x"},
        TReadCase{"NoFinalLineEnd", "[S]\r\nTitle=last", "S", "Title", "last"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IniFile, ValuesAreCutTo2047Characters) {
  kvtest::TempFolder folder;
  std::string longText(3000, 'x');
  // Index 2046 is the 2047th character, so a cut to 2047 must leave y at the end. Cutting before
  // unquoting would count the opening quote and end the value in x.
  longText[2046] = 'y';
  TIniFile ini(folder.Write("a.ini", "[S]\r\nLong=\"" + longText + "\"\r\nEdge=" + std::string(2047, 'e') + "\r\n"));
  std::string value = ini.ReadString("S", "Long", "");
  EXPECT_EQ(value.size(), 2047u);
  EXPECT_EQ(value.back(), 'y');
  EXPECT_EQ(ini.ReadString("S", "Edge", ""), std::string(2047, 'e'));
  // The limit holds for a default as well: 2100 characters come back as 2047.
  EXPECT_EQ(ini.ReadString("S", "Missing", std::string(2100, 'd')).size(), 2047u);
}

TEST(IniFile, MissingFileGivesTheDefaults) {
  kvtest::TempFolder folder;
  TIniFile ini(folder.File("kvupd.ini"));
  EXPECT_EQ(ini.ReadString("UGINFO", "Title", "Title not found!"), "Title not found!");
  EXPECT_EQ(ini.ReadString("UGINFO", "Base", "ERROR  "), "ERROR") << "trailing blanks of a default go";
  EXPECT_EQ(ini.ReadInteger("UGINFO", "CurVer", 7), 7);
  EXPECT_FALSE(ini.SectionExists("UGINFO"));
  EXPECT_FALSE(ini.ValueExists("UGINFO", "Title"));
  // Starts with an entry to show that ReadSections empties the list even when it has nothing to
  // add.
  vcl::TStringList list{"stale"};
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(IniFile, ReadsTheFileOnceAtTheFirstRead) {
  kvtest::TempFolder folder;
  TIniFile ini(folder.Write("a.ini", "[S]\r\nV=1\r\n"));
  // Changes the file between the constructor and the first read; getting 2 below shows that the
  // constructor read nothing.
  folder.Write("a.ini", "[S]\r\nV=2\r\nW=3\r\n");
  EXPECT_EQ(ini.ReadString("S", "V", ""), "2");
  folder.Write("a.ini", "[S]\r\nV=4\r\n");
  // The object answers from what it has read: V stays 2 and W still exists, though the file now
  // has V=4 and no W. Only a new TIniFile sees the change.
  EXPECT_EQ(ini.ReadString("S", "V", ""), "2");
  EXPECT_TRUE(ini.ValueExists("S", "W"));
  EXPECT_EQ(TIniFile(folder.File("a.ini")).ReadString("S", "V", ""), "4");
}

// The file as a UTF-16 text with its byte-order mark, in either byte order.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Goes by code units, so a surrogate pair is written as two units in their order, with the bytes
  // arranged inside each.
  for (char16_t u : text) {
    // Shifting keeps the result independent of the host's byte order: U+2013 splits into 20 and
    // 13, written 13 20 for little-endian.
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(IniFile, AByteOrderMarkIsReadAsTheProfileFunctionsDo) {
  const std::u16string text = u"[UGINFO]\r\nTitle=Kelvoran 1.5 \u2013 \u00DCber\r\nCurVer=150\r\n";
  const std::string title = "Kelvoran 1.5 \u2013 \u00DCber";
  struct {
    const char* name;
    std::string bytes;
    std::string title;  // in UTF-8, the text the rest of the program reads
  } cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF[UGINFO]\r\nTitle=" + title + "\r\nCurVer=150\r\n", title},
      {"UTF-16 little-endian", Utf16(text, false), title},
      {"UTF-16 big-endian", Utf16(text, true), title},
      {"UTF-16 with a surrogate pair", Utf16(u"[UGINFO]\r\nCurVer=150\r\nTitle=\U0001F600\r\n", false), "\U0001F600"},
  };
  for (auto& c : cases) {
    kvtest::TempFolder folder;
    TIniFile ini(folder.Write("kvupd.ini", c.bytes));
    // The section name is on the first line, so a mark left in front of the bracket would hide
    // UGINFO and the keys below it.
    EXPECT_TRUE(ini.SectionExists("UGINFO")) << c.name;
    EXPECT_EQ(ini.ReadString("UGINFO", "CurVer", "0"), "150") << c.name;
    EXPECT_EQ(ini.ReadString("UGINFO", "Title", ""), c.title) << c.name;
  }
}

TEST(IniFile, AFileLargerThanTheLimitIsRefusedAndOneAtTheLimitIsRead) {
  kvtest::TempFolder folder;
  const std::string head = "[UGINFO]\r\nCurVer=150\r\n";
  // The filler brings the file to exactly MaxFileSize bytes. It has no equals sign, so it does not
  // disturb the lookup of CurVer.
  std::string atLimit = head + std::string(TIniFile::MaxFileSize - head.size(), 'x');
  EXPECT_EQ(TIniFile(folder.Write("ok.ini", atLimit)).ReadString("UGINFO", "CurVer", "0"), "150");

  // Here the filler alone fills the limit, so the 22 bytes of head put the file over it.
  const std::string big = folder.Write("big.ini", head + std::string(TIniFile::MaxFileSize, 'x'));
  TIniFile ini(big);
  try {
    // The refusal comes from the read; the constructor above stands outside the try block and must
    // not throw.
    ini.ReadString("UGINFO", "CurVer", "0");
    FAIL() << "the large file was read";
  } catch (const vcl::EIniFileException& e) {
    EXPECT_EQ(e.Message(), "The file " + big + " is larger than 1 MiB and was not read");
  }
  EXPECT_THROW(ini.SectionExists("UGINFO"), vcl::EIniFileException) << "every read refuses it";
}

TEST(IniFile, ReadIntegerTakesNumbersAndFallsBackOtherwise) {
  kvtest::TempFolder folder;
  TIniFile ini(folder.Write("a.ini",
                            "[S]\r\nDec=150\r\nNeg=-3\r\nHex=0x1F\r\nDollar=$10\r\nQuoted=\"42\"\r\n"
                            "Frac=2.0\r\nEmpty=\r\nBig=4294967296\r\nOn=1\r\nOff=0\r\n"));
  struct {
    const char* Ident;
    std::int32_t Expected;
  } cases[] = {{"Dec", 150}, {"Neg", -3},   {"Hex", 31}, {"Dollar", 16}, {"Quoted", 42},
               {"Frac", -1}, {"Empty", -1}, {"Big", -1}, {"Missing", -1}};
  // -1 marks a fallback, as no number in the file is -1. Both 0x and $ mean hexadecimal, so 0x1F
  // is 31 and $10 is 16, and quotes are removed before the number is parsed. 4294967296 is 2 to
  // the power of 32: it must fall back and not be cut to 0.
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("s", c.Ident, -1), c.Expected) << c.Ident;
  // Each default is the opposite of the value in the file, so these checks cannot pass by falling
  // back.
  EXPECT_TRUE(ini.ReadBool("S", "On", false));
  EXPECT_FALSE(ini.ReadBool("S", "Off", true));
  EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
}

TEST(IniFile, ListsSectionsAndKeysOnce) {
  kvtest::TempFolder folder;
  TIniFile ini(folder.Write(
      "a.ini", "[UGINFO]\r\nTitle=t\r\nBase=b\r\nbase=again\r\n;Note=x\r\n[Other]\r\n[ugINFO]\r\nX=1\r\n"));
  vcl::TStringList sections, keys, values;
  ini.ReadSections(sections);
  // [ugINFO] repeats UGINFO in another case, so it is not listed again, and its key X stays out of
  // the lists below.
  EXPECT_EQ(sections.ToVector(), (std::vector<std::string>{"UGINFO", "Other"}));
  ini.ReadSection("uginfo", keys);
  // The second base is a repeat of Base and the line with the semicolon is a comment, so neither
  // is listed. The first spelling and the first value are kept.
  EXPECT_EQ(keys.ToVector(), (std::vector<std::string>{"Title", "Base"}));
  ini.ReadSectionValues("UGINFO", values);
  EXPECT_EQ(values.ToVector(), (std::vector<std::string>{"Title=t", "Base=b"}));
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_TRUE(ini.ValueExists("UGINFO", "TITLE"));
  EXPECT_FALSE(ini.ValueExists("Other", "Title"));
}

}  // namespace
