#include "platform/vcl/rtf/RtfReader.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct Loaded {
  bool result = false;
  QTextDocument document;
};

// QTextDocument is neither copyable nor movable, hence the pointer.
std::unique_ptr<Loaded> Load(std::string_view rtf) {
  auto loaded = std::make_unique<Loaded>();
  loaded->result = vcl::ReadRtf(rtf, loaded->document);
  return loaded;
}

QString PlainText(std::string_view rtf) { return Load(rtf)->document.toPlainText(); }

// The format of the character at pos.
QTextCharFormat FormatAt(QTextDocument& document, int pos) {
  QTextCursor cursor(&document);
  cursor.setPosition(pos + 1);
  return cursor.charFormat();
}

// A short text of what a format sets, for table-driven comparisons.
std::string Describe(const QTextCharFormat& f) {
  std::string d;
  const auto add = [&d](const std::string& word) { d += (d.empty() ? "" : " ") + word; };
  if (f.fontWeight() >= QFont::Bold) add("bold");
  if (f.fontItalic()) add("italic");
  if (f.fontUnderline()) add("underline");
  if (f.fontStrikeOut()) add("strike");
  if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) add("super");
  if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) add("sub");
  if (f.hasProperty(QTextFormat::FontPointSize)) add(QString::number(f.fontPointSize()).toStdString() + "pt");
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty()) add("'" + families.first().toStdString() + "'");
  if (f.hasProperty(QTextFormat::ForegroundBrush)) add("fg" + f.foreground().color().name().toStdString());
  if (f.hasProperty(QTextFormat::BackgroundBrush)) add("bg" + f.background().color().name().toStdString());
  return d;
}

TEST(LooksLikeRtf, RecognisesTheSignatureAfterBlanksOnly) {
  const struct {
    std::string_view bytes;
    bool rtf;
  } cases[] = {
      {"{\\rtf1\\ansi hello}", true},
      {"{\\rtf", true},
      {" \t\r\n{\\rtf1}", true},
      {"", false},
      {"   ", false},
      {"{\\rt", false},
      {"{ \\rtf1}", false},
      {"{\\RTF1}", false},
      {"x{\\rtf1}", false},
      {"Plain news text", false},
      {"<html><body>error page</body></html>", false},
      {"\xEF\xBB\xBF{\\rtf1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::LooksLikeRtf(c.bytes), c.rtf) << c.bytes;
}

TEST(ReadRtf, RefusesTextThatIsNotRtfAndLeavesTheDocumentAlone) {
  QTextDocument document;
  document.setPlainText("before");
  EXPECT_FALSE(vcl::ReadRtf("Server error 500", document));
  EXPECT_EQ(document.toPlainText(), "before");
}

TEST(ReadRtf, ReplacesContentWithoutRecordingUndoSteps) {
  QTextDocument document;
  document.setPlainText("old news");
  ASSERT_TRUE(document.isUndoRedoEnabled());
  EXPECT_TRUE(vcl::ReadRtf("{\\rtf1 new\\par news}", document));
  EXPECT_EQ(document.toPlainText(), "new\nnews");
  EXPECT_TRUE(document.isUndoRedoEnabled());
  EXPECT_FALSE(document.isUndoAvailable());
}

struct TextCase {
  std::string rtf;
  std::string text;  // UTF-8
};

void ExpectTexts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    const auto loaded = Load(c.rtf);
    EXPECT_TRUE(loaded->result) << c.rtf;
    EXPECT_EQ(loaded->document.toPlainText(), Utf8(c.text)) << c.rtf;
  }
}

TEST(ReadRtf, PlainText) {
  ExpectTexts({
      {"{\\rtf1 Hello}", "Hello"},
      {"{\\rtf1\\ansi\\deff0 Hello World}", "Hello World"},
      {"{\\rtf1 Hello\\par World\\par}", "Hello\nWorld"},
      {"{\\rtf1 A\\par\\par B}", "A\n\nB"},
      {"{\\rtf1 Hel\r\nlo\rWor\nld}", "HelloWorld"},
      {"{\\rtf1\\b Bold\\b0  text}", "Bold text"},
      {"{\\rtf1 a\\\\b\\{c\\}d}", "a\\b{c}d"},
      {"{\\rtf1 a\\tab b\\cell c}", "a\tb\tc"},
      {"{\\rtf1 a\\line b}", "a\nb"},
      {"{\\rtf1 a\\\nb\\\rc}", "a\nb\nc"},
      {"{\\rtf1 \\lquote q\\rquote  \\ldblquote d\\rdblquote  a\\emdash b\\endash c \\bullet}",
       "\u2018q\u2019 \u201Cd\u201D a\u2014b\u2013c \u2022"},
      {"{\\rtf1\\unknownword12 x\\another y}", "xy"},
      {"{\\rtf1 a{\\b b}c}", "abc"},
      {"{\\rtf1 a{\\v hidden}b}", "ab"},
      {"{\\rtf1 a} text after the document", "a"},
      {"{\\rtf1 tab\tliteral}", "tab\tliteral"},
      {"{\\rtf1 a\\sect b\\page c}", "a\nb\nc"},
  });
}

TEST(ReadRtf, SpecialSpacesAndHyphensStayInTheRawText) {
  const auto loaded = Load("{\\rtf1 a\\~b\\-c\\_d}");
  EXPECT_EQ(loaded->document.toRawText(), QString::fromUtf16(u"a\u00A0b\u00ADc\u2011d"));
}

TEST(ReadRtf, SkipsDestinationsThatAreNotText) {
  ExpectTexts({
      {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Times New Roman;}}a}", "a"},
      {"{\\rtf1{\\fonttbl{\\f0{\\*\\panose 020b0604020202020204}Arial{\\*\\falt Helvetica};}}a}", "a"},
      {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}a}", "a"},
      {"{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}a}", "a"},
      {"{\\rtf1{\\info{\\title News}{\\author Someone}}a}", "a"},
      {"{\\rtf1{\\*\\generator Msftedit 5.41.21.2510;}a}", "a"},
      {"{\\rtf1 a{\\*\\unknowndest text {nested} more}b}", "ab"},
      {"{\\rtf1 a{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}b}", "ab"},
      // Raw picture data may hold any byte, braces and backslashes included.
      {"{\\rtf1 a{\\pict\\bin6 }}}{{\\}b}", "ab"},
      {"{\\rtf1 a\\bin3 {}xb}", "ab"},
      {"{\\rtf1 a{\\*\\shppict{\\pict\\wmetafile8 0100}}{\\nonshppict{\\pict 0100}}b}", "ab"},
      {"{\\rtf1{\\header head}{\\footer foot}{\\footerl left}body}", "body"},
      {"{\\rtf1 note{\\super\\chftn}{\\footnote\\pard\\plain footnote text}.}", "note."},
      {"{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"http://example.invalid/\"}{\\fldrslt our site}} now}",
       "see our site now"},
      {"{\\rtf1 a{\\field{\\fldinst PAGE}{\\fldrslt 1}}b}", "a1b"},
      {"{\\rtf1 x{\\object\\objemb{\\*\\objclass Paint}{\\*\\objdata 0105}{\\result shown}}y}", "xshowny"},
      {"{\\rtf1 {\\upr{ansi version}{\\*\\ud{unicode version}}}}", "unicode version"},
      {"{\\rtf1{\\*\\listtable{\\list{\\listlevel{\\leveltext \\'01\\u-3913 ?;}}}}{\\listtext\\'b7\\tab}item}",
       "\u00B7\titem"},
  });
}

TEST(ReadRtf, DecodesHexBytesInTheCodePageInForce) {
  ExpectTexts({
      {"{\\rtf1\\ansi\\ansicpg1252 \\'80 caf\\'e9}", "\u20AC caf\u00E9"},
      {"{\\rtf1\\ansi \\'80}", "\u20AC"},
      {"{\\rtf1 \\'93q\\'94 \\'85 \\'96 \\'9f}", "\u201Cq\u201D \u2026 \u2013 \u0178"},
      {"{\\rtf1 \\'E9\\'c9}", "\u00E9\u00C9"},
      {"{\\rtf1 caf\xE9}", "caf\u00E9"},
      // Bytes the code page leaves undefined are dropped.
      {"{\\rtf1 a\\'81b\\'8db}", "abb"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\'80}",
       "\u041F\u0440\u0438\u0432\u0435\u0442 \u0402"},
      {"{\\rtf1\\ansi\\ansicpg1250 \\'8a\\'9e}", "\u0160\u017E"},
      {"{\\rtf1\\ansi\\ansicpg1253 \\'e1\\'e2}", "\u03B1\u03B2"},
      {"{\\rtf1\\pc \\'82\\'b3}", "\u00E9\u2502"},
      {"{\\rtf1\\pca \\'d5}", "\u0131"},
      {"{\\rtf1\\mac \\'8e}", "\u00E9"},
      // The font's character set wins over the document's code page.
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset204 Arial;}{\\f1\\fcharset0 Arial;}}\\f0\\'e0\\f1\\'e0}",
       "\u0430\u00E0"},
      {"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset238 Arial;}}\\'9e{\\f1\\'9e}}", "\u017E\u045B"},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0\\cpg1253\\fcharset0 Arial;}}\\f0\\'e1}", "\u03B1"},
  });
}

TEST(ReadRtf, DecodesDoubleByteCodePages) {
  if (!QStringDecoder("windows-932").isValid()) GTEST_SKIP() << "Qt without ICU has no Shift_JIS decoder";
  ExpectTexts({
      {"{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", "\u3042\u3044"},
      // Lead byte escaped, trailing byte raw.
      {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0\\'95\\\\ x}", "\u8868 x"},
  });
}

TEST(ReadRtf, DecodesUnicodeAndSkipsItsFallback) {
  ExpectTexts({
      {"{\\rtf1 \\u8364?}", "\u20AC"},
      {"{\\rtf1 \\u8364 ?x}", "\u20ACx"},
      {"{\\rtf1 \\u233\\'e9x}", "\u00E9x"},
      {"{\\rtf1\\uc0 \\u8364 x}", "\u20ACx"},
      {"{\\rtf1\\uc0\\u8364\\u8364 x}", "\u20AC\u20ACx"},
      {"{\\rtf1\\uc2 \\u8364??x}", "\u20ACx"},
      {"{\\rtf1\\uc2 \\u12354\\'82\\'a0x}", "\u3042x"},
      {"{\\rtf1\\uc1 \\u8364\\\\x}", "\u20ACx"},
      {"{\\rtf1 \\u-223?}", "\uFF21"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
      {"{\\rtf1\\uc0 \\u55357\\u56832 }", "\U0001F600"},
      // \uc is scoped like character formatting.
      {"{\\rtf1 {\\uc2 \\u8364??}\\u8364?x}", "\u20AC\u20ACx"},
      {"{\\rtf1\\uc0 {\\uc1 \\u8364?}\\u8364 x}", "\u20AC\u20ACx"},
      // The fallback ends at a group boundary or a control word that is not a character.
      {"{\\rtf1 \\uc3\\u8364?{\\b x}}", "\u20ACx"},
      {"{\\rtf1 \\u8364\\par x}", "\u20AC\nx"},
      // Half a surrogate pair cannot be shown.
      {"{\\rtf1 a\\u-10179?b\\u-8704?c}", "abc"},
      {"{\\rtf1 a\\u0?b\\u7?c}", "abc"},
  });
}

struct FormatCase {
  std::string rtf;
  int pos;
  std::string format;
};

void ExpectFormats(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    const auto loaded = Load(c.rtf);
    EXPECT_EQ(Describe(FormatAt(loaded->document, c.pos)), c.format) << c.rtf << " @" << c.pos;
  }
}

TEST(ReadRtf, CharacterFormatting) {
  const std::string runs = "{\\rtf1 a\\b b\\b0 c\\i d\\i0\\ul e\\ulnone f\\ul g\\ul0 h\\strike i\\strike0 j}";
  const std::string scoped = "{\\rtf1 {\\b\\i a{\\ul b}c}d}";
  ExpectFormats({
      {runs, 0, "12pt"},
      {runs, 1, "bold 12pt"},
      {runs, 2, "12pt"},
      {runs, 3, "italic 12pt"},
      {runs, 4, "underline 12pt"},
      {runs, 5, "12pt"},
      {runs, 6, "underline 12pt"},
      {runs, 7, "12pt"},
      {runs, 8, "strike 12pt"},
      {runs, 9, "12pt"},
      {scoped, 0, "bold italic 12pt"},
      {scoped, 1, "bold italic underline 12pt"},
      {scoped, 2, "bold italic 12pt"},
      {scoped, 3, "12pt"},
      {"{\\rtf1\\b\\i\\ul\\fs40 a\\plain b}", 0, "bold italic underline 20pt"},
      {"{\\rtf1\\b\\i\\ul\\fs40 a\\plain b}", 1, "12pt"},
      {"{\\rtf1\\uldb a\\ulw b}", 0, "underline 12pt"},
      {"{\\rtf1\\uldb a\\ulw b}", 1, "underline 12pt"},
      {"{\\rtf1\\b1 a\\b0 b}", 0, "bold 12pt"},
      {"{\\rtf1 x\\super 2\\nosupersub y\\sub 3}", 1, "super 12pt"},
      {"{\\rtf1 x\\super 2\\nosupersub y\\sub 3}", 2, "12pt"},
      {"{\\rtf1 x\\super 2\\nosupersub y\\sub 3}", 3, "sub 12pt"},
      {"{\\rtf1\\fs17 a\\fs0 b}", 0, "8.5pt"},
      {"{\\rtf1\\fs17 a\\fs0 b}", 1, "12pt"},
  });
}

TEST(ReadRtf, FontsFromTheFontTable) {
  const std::string fonts =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fprq2 Times New Roman;}"
      "\\f2\\fmodern Courier New;}a\\f1 b{\\f2 c}d\\plain e\\f7 f}";
  ExpectFormats({
      {fonts, 0, "12pt 'Arial'"},
      {fonts, 1, "12pt 'Times New Roman'"},
      {fonts, 2, "12pt 'Courier New'"},
      {fonts, 3, "12pt 'Times New Roman'"},
      {fonts, 4, "12pt 'Arial'"},
      // An undeclared font number leaves the family to the widget.
      {fonts, 5, "12pt"},
      // An entry without its semicolon still counts.
      {"{\\rtf1{\\fonttbl{\\f3 Verdana}}\\f3 a}", 0, "12pt 'Verdana'"},
  });
}

TEST(ReadRtf, ManyFontsKeepTheirOwnFamilies) {
  std::string rtf = "{\\rtf1{\\fonttbl";
  const int fonts = 2000;
  for (int i = 0; i < fonts; ++i) rtf += "{\\f" + std::to_string(i) + " Family" + std::to_string(i) + ";}";
  rtf += "}";
  for (int i = 0; i < fonts; ++i) rtf += "\\f" + std::to_string(i) + " x";
  rtf += "}";
  const auto loaded = Load(rtf);
  for (int i : {0, 1, 999, fonts - 1})
    EXPECT_EQ(FormatAt(loaded->document, i).fontFamilies().toStringList(), QStringList{"Family" + QString::number(i)});
}

TEST(ReadRtf, ColoursFromTheColourTable) {
  const std::string colours =
      "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}"
      "\\cf1 a\\cf2 b\\cf0 c\\highlight1 d\\highlight0\\cb2 e\\cb0\\cf9 f{\\cf1 g}h}";
  ExpectFormats({
      {colours, 0, "12pt fg#ff0000"},
      {colours, 1, "12pt fg#000080"},
      {colours, 2, "12pt"},
      {colours, 3, "12pt bg#ff0000"},
      {colours, 4, "12pt bg#000080"},
      {colours, 5, "12pt"},
      {colours, 6, "12pt fg#ff0000"},
      {colours, 7, "12pt"},
      {"{\\rtf1{\\colortbl;\\red300\\green-5\\blue99999999999;}\\cf1 a}", 0, "12pt fg#ff00ff"},
  });
}

TEST(ReadRtf, ParagraphFormattingFollowsPard) {
  const auto loaded = Load(
      "{\\rtf1\\qc centred\\par still centred\\par\\pard left\\par\\qr right\\par\\qj justified\\par"
      "\\pard\\ql x{\\qc y}\\par\\pard\\li720\\ri360\\fi-360\\sb120\\sa240 indented}");
  QTextDocument& doc = loaded->document;
  ASSERT_EQ(doc.blockCount(), 7);
  const Qt::Alignment expected[] = {Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignRight,
                                    Qt::AlignJustify, Qt::AlignLeft,    Qt::AlignLeft};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(doc.findBlockByNumber(i).blockFormat().alignment() & Qt::AlignHorizontal_Mask, expected[i])
        << doc.findBlockByNumber(i).text().toStdString();
  // Twips at 96 dpi: 15 twips to the pixel.
  const QTextBlockFormat last = doc.lastBlock().blockFormat();
  EXPECT_DOUBLE_EQ(last.leftMargin(), 48);
  EXPECT_DOUBLE_EQ(last.rightMargin(), 24);
  EXPECT_DOUBLE_EQ(last.textIndent(), -24);
  EXPECT_DOUBLE_EQ(last.topMargin(), 8);
  EXPECT_DOUBLE_EQ(last.bottomMargin(), 16);
}

TEST(ReadRtf, MalformedInputEndsWithWhatCouldBeRead) {
  ExpectTexts({
      {"{\\rtf1", ""},
      {"{\\rtf1 Hello \\b wor", "Hello wor"},
      {"{\\rtf1 a\\", "a"},
      {"{\\rtf1 a\\'", "a"},
      {"{\\rtf1 a\\'4", "a"},
      {"{\\rtf1 a\\'zz}", "azz"},
      {"{\\rtf1 a\\u", "a"},
      {"{\\rtf1 a\\u-", "a-"},
      {"{\\rtf1 a}}}b", "a"},
      {"{\\rtf1 {{{a", "a"},
      {"{\\rtf1 {\\fonttbl{\\f0 Arial", ""},
      {"{\\rtf1 a{\\*\\generator never closed", "a"},
      {"{\\rtf1 a\\bin999999 xyz", "a"},
      {"{\\rtf1 a\\bin99999999999999999999 xyz", "a"},
      {"{\\rtf1 a\\bin-5 x}", "ax"},
      {"{\\rtf1 a\\u99999999999 ?x}", "ax"},
      {"{\\rtf1 a\\u-99999999999 ?x}", "ax"},
      {"{\\rtf1\\uc99999999999 \\u8364 ??x}", "\u20AC"},
      {"{\\rtf1\\ansicpg99999999999 \\'e9}", "\u00E9"},
      {"{\\rtf1\\f-99999999999\\cf99999999999\\highlight-3 a}", "a"},
      {"{\\rtf1 a\0b\0}"s, "ab"},
      {"{\\rtf1 a\x01\x7f\x1f"s + "b}", "ab"},
      {"{\\rtf1\\" + std::string(5000, 'x') + "1 a}", "a"},
      {"{\\rtf1\\b" + std::string(5000, '9') + " a}", "a"},
  });
  ExpectFormats({
      {"{\\rtf1\\fs999999999999 a}", 0, "72pt"},
      {"{\\rtf1\\fs-999999999999 a}", 0, "12pt"},
      {"{\\rtf1{\\colortbl;\\red1;}\\cf99999999999 a}", 0, "12pt"},
  });
}

TEST(ReadRtf, DeepNestingIsReadWithoutRecursion) {
  const int depth = 100000;
  const std::string deep = "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "y}";
  EXPECT_EQ(PlainText(deep), "xy");
  EXPECT_EQ(PlainText("{\\rtf1 " + std::string(depth, '{') + "x"), "x");

  // Formatting set far below the depth limit is still undone once the deep part has closed.
  const std::string bold = "{\\rtf1 " + std::string(1000, '{') + "\\b a" + std::string(1000, '}') + "b}";
  auto loaded = Load(bold);
  EXPECT_EQ(loaded->document.toPlainText(), "ab");
  EXPECT_EQ(Describe(FormatAt(loaded->document, 0)), "bold 12pt");
  EXPECT_EQ(Describe(FormatAt(loaded->document, 1)), "12pt");

  // So is a destination opened down there.
  const std::string skipped =
      "{\\rtf1 " + std::string(300, '{') + "{\\*\\secret hidden}a" + std::string(300, '}') + "b}";
  EXPECT_EQ(PlainText(skipped), "ab");
}

TEST(ReadRtf, LongRepetitiveInputFinishes) {
  const std::size_t mb = 1 << 20;
  EXPECT_EQ(PlainText("{\\rtf1 " + std::string(mb, '{')), "");
  EXPECT_EQ(PlainText("{\\rtf1 " + std::string(mb, '}')), "");

  std::string us = "{\\rtf1 ";
  while (us.size() < mb) us += "\\u";
  EXPECT_EQ(PlainText(us), "");

  std::string as = "{\\rtf1\\uc0 ";
  const int count = 200000;
  for (int i = 0; i < count; ++i) as += "\\u65";
  EXPECT_EQ(PlainText(as), QString(count, 'A'));

  std::string pars = "{\\rtf1 ";
  for (int i = 0; i < 100000; ++i) pars += "x\\par ";
  auto loaded = Load(pars);
  EXPECT_EQ(loaded->document.blockCount(), 100000);

  std::string toggles = "{\\rtf1 ";
  for (int i = 0; i < 100000; ++i) toggles += "\\b a\\b0 b";
  EXPECT_EQ(PlainText(toggles).size(), 200000);
}

// The reader stops at its limits and says so; what it has read stays as read.
TEST(ReadRtf, StopsAtTheLimitsAndSaysSo) {
  const vcl::RtfLimits limits{1000, 10, 100};
  struct {
    const char* name;
    std::string rtf;
    bool truncated;
    int blocks;
    QString start;
  } cases[] = {
      {"within", "{\\rtf1 a\\par b\\par}", false, 2, "a\nb"},
      {"characters", "{\\rtf1 " + std::string(5000, 'c') + "}", true, 10, QString(100, 'c') + "\n"},
      {"paragraphs",
       "{\\rtf1 " +
           [] {
             std::string s;
             for (int i = 0; i < 50; ++i) s += "p\\par ";
             return s;
           }(),
       true, 10, "p\np\n"},
      {"exactly at the paragraphs", "{\\rtf1 p\\par p\\par p\\par p\\par p\\par p\\par p\\par p\\par p\\par p\\par}",
       false, 10, "p\np"},
      {"a long paragraph goes on in new blocks", "{\\rtf1 " + std::string(250, 'w') + "}", false, 3,
       QString(100, 'w') + "\n" + QString(100, 'w') + "\n" + QString(50, 'w')},
  };
  for (auto& c : cases) {
    QTextDocument document;
    bool truncated = !c.truncated;
    ASSERT_TRUE(vcl::ReadRtf(c.rtf, document, limits, truncated)) << c.name;
    EXPECT_EQ(truncated, c.truncated) << c.name;
    EXPECT_EQ(document.blockCount(), c.blocks) << c.name;
    EXPECT_TRUE(document.toPlainText().startsWith(c.start))
        << c.name << ": " << document.toPlainText().left(40).toStdString();
    EXPECT_LE(static_cast<std::size_t>(document.characterCount()), limits.characters + limits.paragraphs) << c.name;
  }
}

TEST(ReadRtf, DemoSiteNews) {
  QFile file(KV_SOURCE_DIR "/demo/www/lupdate/sitenews.rtf");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QTextDocument document;
  ASSERT_TRUE(vcl::ReadRtf(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), document));
  const QString text = document.toPlainText();
  EXPECT_TRUE(text.startsWith("Dastrell Networks")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"\u20AC"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"caf\u00E9"))) << text.toStdString();
  EXPECT_FALSE(text.contains("Arial")) << text.toStdString();
  EXPECT_FALSE(text.contains('?')) << text.toStdString();
  const QTextCharFormat heading = FormatAt(document, 0);
  EXPECT_EQ(heading.fontWeight(), QFont::Bold);
  EXPECT_EQ(heading.foreground().color(), QColor(0, 0, 128));
}

}  // namespace

int main(int argc, char** argv) {
  // Font look-ups of the text layout want a GUI application; offscreen needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
