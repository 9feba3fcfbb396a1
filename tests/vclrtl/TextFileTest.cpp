/*
 * Pins how TTextFile cuts bytes into lines and how it reports failures. A test writes a file into
 * a temporary folder, opens it with Reset and takes lines with Readln; ReadAll does this through
 * the free functions until Eof, while other tests call the members directly. CR ends a line and
 * takes one directly following LF with it, and byte 26 ends the file. Reading needs a successful
 * Reset first; a closed file, a failed open and an overlong line raise EInOutError.
 */
#include "platform/vcl/rtl/TextFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

using vcl::TTextFile;

std::vector<std::string> ReadAll(const std::string& fileName) {
  TTextFile f;
  vcl::AssignFile(f, fileName);
  vcl::Reset(f);
  std::vector<std::string> lines;
  // Eof is asked before each read, so an empty file gives no lines rather than one empty line.
  while (!vcl::Eof(f)) {
    std::string line;
    vcl::Readln(f, line);
    lines.push_back(line);
  }
  vcl::CloseFile(f);
  return lines;
}

struct TLineCase {
  const char* Name;
  // A std::string with an explicit length, since a NUL inside the bytes would cut a C string
  // short.
  std::string Bytes;
  std::vector<std::string> Lines;
};

class TextFileLines : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TextFileLines, SplitsAsPascalTextFilesDo) {
  kvtest::TempFolder folder;
  EXPECT_EQ(ReadAll(folder.Write("f.txt", GetParam().Bytes)), GetParam().Lines);
}

// Used to place a line end on the edge of the reader's block: Block - 1 filler characters make CR
// the last byte of one block and LF the first of the next.
const std::size_t Block = TTextFile::BlockSize;

// Traced for "a\r\r\n\rb": the first CR ends "a", CR LF ends an empty line, the next CR ends
// another, and "b" runs to the end of the file, giving four lines. Literals are split after \x1A
// where a hex digit such as "c" follows, because the escape would otherwise swallow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(
        TLineCase{"CR", "one\rtwo\r", {"one", "two"}}, TLineCase{"CRLF", "one\r\ntwo\r\n", {"one", "two"}},
        TLineCase{"LoneLFIsACharacter", "one\ntwo\r\nthree", {"one\ntwo", "three"}},
        TLineCase{"LFOnlyFileIsOneLine", "no upgrades\n%cnt%5\n", {"no upgrades\n%cnt%5\n"}},
        TLineCase{"LFBeforeCR", "a\n\rb", {"a\n", "b"}},
        TLineCase{"OnlyOneLFBelongsToTheEnd", "a\r\n\nb", {"a", "\nb"}},
        TLineCase{"EmptyLines", "a\r\r\n\rb", {"a", "", "", "b"}},
        TLineCase{"CtrlZMidLine",
                  "ab\x1A"
                  "cd\r\nef\r\n",
                  {"ab"}},
        TLineCase{"CtrlZAtLineStart", "ab\r\n\x1A%cnt%5\r\n", {"ab"}},
        TLineCase{"CtrlZAfterCR", "ab\r\x1A\ncd", {"ab"}}, TLineCase{"NoFinalLineEnd", "ab\r\ncd", {"ab", "cd"}},
        TLineCase{"EmptyFile", "", {}}, TLineCase{"OnlyALineEnd", "\r\n", {""}},
        TLineCase{"NulIsACharacter", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
        TLineCase{"MegabyteLine", std::string(1 << 20, 'x') + "\r\nend", {std::string(1 << 20, 'x'), "end"}},
        TLineCase{"CRLFSplitAcrossBlocks", std::string(Block - 1, 'a') + "\r\nb", {std::string(Block - 1, 'a'), "b"}},
        TLineCase{"CRAtBlockEndThenText", std::string(Block - 1, 'a') + "\rb", {std::string(Block - 1, 'a'), "b"}},
        TLineCase{"CtrlZAtBlockStart",
                  std::string(Block, 'a') + "\x1A"
                                            "b",
                  {std::string(Block, 'a')}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TextFile, ReadingPastTheEndGivesEmptyLines) {
  kvtest::TempFolder folder;
  // Both inputs must behave alike: after byte 26 the reader is at the end, although more bytes
  // follow in the file.
  for (std::string bytes : {"only", "only\x1Ahidden"}) {
    TTextFile f(folder.Write("f.txt", bytes));
    f.Reset();
    std::string line;
    f.Readln(line);
    EXPECT_EQ(line, "only");
    EXPECT_TRUE(f.Eof());
    // A leftover value shows that Readln empties the variable at the end instead of leaving it
    // untouched.
    line = "stale";
    f.Readln(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(f.Eof());
  }
}

TEST(TextFile, ReadlnWithoutTextSkipsALine) {
  kvtest::TempFolder folder;
  TTextFile f(folder.Write("f.txt", "first\r\nsecond\r\n"));
  f.Reset();
  // Without a variable the line is still consumed together with its CR LF, so the next read starts
  // at "second".
  f.Readln();
  std::string line;
  f.Readln(line);
  EXPECT_EQ(line, "second");
}

TEST(TextFile, ResetStartsAgainFromTheTop) {
  kvtest::TempFolder folder;
  TTextFile f(folder.Write("f.txt", "first\r\nsecond\r\n"));
  f.Reset();
  f.Readln();
  // Called on a file that is still open, with no Close between; the position must return to the
  // first byte.
  f.Reset();
  std::string line;
  f.Readln(line);
  EXPECT_EQ(line, "first");
}

TEST(TextFile, OpenFailuresRaiseWithTheSystemsText) {
  kvtest::TempFolder folder;
  // A missing file and a missing folder give different texts, and opening a folder as a file
  // counts as denied access.
  struct {
    std::string Name;
    const char* Message;
  } cases[] = {{folder.File("missing.cfg"), "File not found"},
               {folder.File("nofolder/missing.cfg"), "Path not found"},
               {folder.Path(), "File access denied"}};
  for (const auto& c : cases) {
    TTextFile f(c.Name);
    try {
      f.Reset();
      ADD_FAILURE() << c.Name << " opened";
    } catch (const vcl::EInOutError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
    }
    // A failed Reset must leave the object closed, not half open.
    EXPECT_FALSE(f.IsOpen());
  }
}

TEST(TextFile, UseOfAClosedFileRaises) {
  kvtest::TempFolder folder;
  TTextFile f(folder.Write("f.txt", "x\r\n"));
  std::string line;
  // Before the first Reset the file is only named, so reading raises just as it does after Close.
  EXPECT_THROW(f.Readln(line), vcl::EInOutError);
  EXPECT_THROW(f.Eof(), vcl::EInOutError);
  f.Reset();
  f.Close();
  try {
    f.Eof();
    ADD_FAILURE();
  } catch (const vcl::EInOutError& e) {
    EXPECT_EQ(e.Message(), "File not open");
  }
}

}  // namespace

namespace {

TEST(TextFile, ALineLongerThanTheLimitIsRefusedAndOneAtTheLimitIsRead) {
  kvtest::TempFolder folder;
  const std::string atLimit(TTextFile::MaxLineLength, 'x');
  EXPECT_EQ(ReadAll(folder.Write("ok.cfg", "first\r\n" + atLimit + "\r\nlast\r\n")),
            (std::vector<std::string>{"first", atLimit, "last"}));

  // The added "y" makes the second line one character too long. The line before it must still read
  // normally, because the error comes only when the long line is reached.
  const std::string name = folder.Write("kvupd.cfg", "first\r\n" + atLimit + "y\r\n%cnt%5\r\n");
  TTextFile f(name);
  f.Reset();
  std::string line;
  f.Readln(line);
  EXPECT_EQ(line, "first");
  try {
    f.Readln(line);
    FAIL() << "a line of " << line.size() << " characters was read";
  } catch (const vcl::EInOutError& e) {
    // The message carries the full file name and spells the limit out as 1 MiB, so a change of
    // MaxLineLength does not change this expected text by itself.
    EXPECT_EQ(e.Message(), "The file " + name + " has a line longer than 1 MiB and was not read");
  }
}

}  // namespace
