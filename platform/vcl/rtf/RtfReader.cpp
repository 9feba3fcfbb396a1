// An RTF reader into QTextDocument: enough of the format for formatted news text (groups, destinations,
// character and paragraph formatting, code pages, Unicode), hardened against hostile input. One pass over
// the bytes, an explicit group stack of bounded depth and no recursion, so cost stays linear in the input.
#include "platform/vcl/rtf/RtfReader.h"

#include <QColor>
#include <QString>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vcl {
namespace {

// Groups deeper than this are read flat: no hostile nesting can grow the stack without bound.
constexpr std::size_t kMaxDepth = 256;
// The largest int. ControlWord clamps to it after each digit, so the value and its negative both
// fit an int and the multiplication by ten stays far inside 64 bits.
constexpr std::int64_t kMaxParam = 2147483647;
// In half-points, the unit of \fs: 24 is 12 points. It applies until the first \fs, after \plain,
// and when \fs has no positive number.
constexpr int kDefaultHalfPoints = 24;
// 72 points, the end of a word processor's list of sizes: a larger letter outgrows the news
// pane (214 pixels high) and only makes the text taller.
constexpr int kMaxHalfPoints = 144;
// 22 inches, the largest page Word knows; bounds indents.
constexpr int kMaxTwips = 31680;
// One inch (96 pixels) of space before or after a paragraph: more is a gap no window shows.
constexpr int kMaxSpacingTwips = 1440;
// Code pages for which one Reader looks up a decoder. A lookup that finds none takes a place as
// well; code pages beyond the limit are read through the 1252 table in FlushBytes.
constexpr std::size_t kMaxDecoders = 8;
// Lies in Qt's range for user properties, so it cannot meet one of Qt's own. CharFormat stores the
// font family under it a second time.
constexpr int kFamilyKeyProperty = QTextFormat::UserProperty + 0x100;

// Byte b is found at high[b - 0x80]: 0x80 is entry 0 and 0xFF is entry 127. Bytes below 0x80 are
// passed on as they are and must not be looked up here. An entry is a single UTF-16 unit, so a
// table cannot hold a character that needs a surrogate pair.
struct CodePageTable {
  int codePage;
  char16_t high[128];  // bytes 0x80-0xFF; 0 where the code page defines no character
};

// The upper halves of the single-byte code pages that RTF writers name in \ansicpg, \cpg and \fcharset.
constexpr CodePageTable kCodePages[] = {
    {437,
     {
         0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
         0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
         0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
         0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
         0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
         0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
         0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
         0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
         0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
         0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
     }},
    {850,
     {
         0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
         0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
         0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
         0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
         0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
         0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
         0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
         0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
         0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
         0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
     }},
    {866,
     {
         0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
         0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
         0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
         0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
         0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
         0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
         0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
         0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
         0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
         0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
     }},
    {874,
     {
         0x20AC, 0x0000, 0x0000, 0x0000, 0x0000, 0x2026, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
         0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x0000,
         0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x00A0, 0x0E01, 0x0E02, 0x0E03, 0x0E04, 0x0E05, 0x0E06,
         0x0E07, 0x0E08, 0x0E09, 0x0E0A, 0x0E0B, 0x0E0C, 0x0E0D, 0x0E0E, 0x0E0F, 0x0E10, 0x0E11, 0x0E12, 0x0E13,
         0x0E14, 0x0E15, 0x0E16, 0x0E17, 0x0E18, 0x0E19, 0x0E1A, 0x0E1B, 0x0E1C, 0x0E1D, 0x0E1E, 0x0E1F, 0x0E20,
         0x0E21, 0x0E22, 0x0E23, 0x0E24, 0x0E25, 0x0E26, 0x0E27, 0x0E28, 0x0E29, 0x0E2A, 0x0E2B, 0x0E2C, 0x0E2D,
         0x0E2E, 0x0E2F, 0x0E30, 0x0E31, 0x0E32, 0x0E33, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E38, 0x0E39, 0x0E3A,
         0x0000, 0x0000, 0x0000, 0x0000, 0x0E3F, 0x0E40, 0x0E41, 0x0E42, 0x0E43, 0x0E44, 0x0E45, 0x0E46, 0x0E47,
         0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E4E, 0x0E4F, 0x0E50, 0x0E51, 0x0E52, 0x0E53, 0x0E54,
         0x0E55, 0x0E56, 0x0E57, 0x0E58, 0x0E59, 0x0E5A, 0x0E5B, 0x0000, 0x0000, 0x0000, 0x0000,
     }},
    {1250,
     {
         0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
         0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
         0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
         0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
         0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
         0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
         0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
         0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
     }},
    {1251,
     {
         0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
         0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
         0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
         0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
         0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
         0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
         0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
         0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
         0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
         0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
     }},
    {1252,
     {
         0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
         0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
         0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
         0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
         0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
         0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
         0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
         0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
     }},
    {1253,
     {
         0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0000, 0x2039, 0x0000,
         0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
         0x0000, 0x203A, 0x0000, 0x0000, 0x0000, 0x0000, 0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x0000, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x0384, 0x00B5, 0x00B6, 0x00B7, 0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F, 0x0390,
         0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397, 0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D,
         0x039E, 0x039F, 0x03A0, 0x03A1, 0x0000, 0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7, 0x03A8, 0x03A9, 0x03AA,
         0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF, 0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
         0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF, 0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4,
         0x03C5, 0x03C6, 0x03C7, 0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0x0000,
     }},
    {1254,
     {
         0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
         0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
         0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
         0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
         0x00CE, 0x00CF, 0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
         0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
         0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
         0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
     }},
    {1255,
     {
         0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0000, 0x2039, 0x0000,
         0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
         0x0000, 0x203A, 0x0000, 0x0000, 0x0000, 0x0000, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AA, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x00D7, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00F7, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x05B0,
         0x05B1, 0x05B2, 0x05B3, 0x05B4, 0x05B5, 0x05B6, 0x05B7, 0x05B8, 0x05B9, 0x0000, 0x05BB, 0x05BC, 0x05BD,
         0x05BE, 0x05BF, 0x05C0, 0x05C1, 0x05C2, 0x05C3, 0x05F0, 0x05F1, 0x05F2, 0x05F3, 0x05F4, 0x0000, 0x0000,
         0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7,
         0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF, 0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4,
         0x05E5, 0x05E6, 0x05E7, 0x05E8, 0x05E9, 0x05EA, 0x0000, 0x0000, 0x200E, 0x200F, 0x0000,
     }},
    {1256,
     {
         0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0679, 0x2039, 0x0152,
         0x0686, 0x0698, 0x0688, 0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x06A9, 0x2122,
         0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA, 0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F, 0x06C1,
         0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D,
         0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7, 0x0637, 0x0638, 0x0639,
         0x063A, 0x0640, 0x0641, 0x0642, 0x0643, 0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
         0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF, 0x064B, 0x064C, 0x064D, 0x064E, 0x00F4,
         0x064F, 0x0650, 0x00F7, 0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
     }},
    {1257,
     {
         0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0000, 0x2039, 0x0000,
         0x00A8, 0x02C7, 0x00B8, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
         0x0000, 0x203A, 0x0000, 0x00AF, 0x02DB, 0x0000, 0x00A0, 0x0000, 0x00A2, 0x00A3, 0x00A4, 0x0000, 0x00A6,
         0x00A7, 0x00D8, 0x00A9, 0x0156, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00C6, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00F8, 0x00B9, 0x0157, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00E6, 0x0104,
         0x012E, 0x0100, 0x0106, 0x00C4, 0x00C5, 0x0118, 0x0112, 0x010C, 0x00C9, 0x0179, 0x0116, 0x0122, 0x0136,
         0x012A, 0x013B, 0x0160, 0x0143, 0x0145, 0x00D3, 0x014C, 0x00D5, 0x00D6, 0x00D7, 0x0172, 0x0141, 0x015A,
         0x016A, 0x00DC, 0x017B, 0x017D, 0x00DF, 0x0105, 0x012F, 0x0101, 0x0107, 0x00E4, 0x00E5, 0x0119, 0x0113,
         0x010D, 0x00E9, 0x017A, 0x0117, 0x0123, 0x0137, 0x012B, 0x013C, 0x0161, 0x0144, 0x0146, 0x00F3, 0x014D,
         0x00F5, 0x00F6, 0x00F7, 0x0173, 0x0142, 0x015B, 0x016B, 0x00FC, 0x017C, 0x017E, 0x02D9,
     }},
    {1258,
     {
         0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0000, 0x2039, 0x0152,
         0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
         0x0000, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
         0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
         0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
         0x00C1, 0x00C2, 0x0102, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x0300, 0x00CD,
         0x00CE, 0x00CF, 0x0110, 0x00D1, 0x0309, 0x00D3, 0x00D4, 0x01A0, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
         0x00DB, 0x00DC, 0x01AF, 0x0303, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
         0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0301, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x00F1, 0x0323, 0x00F3, 0x00F4,
         0x01A1, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x01B0, 0x20AB, 0x00FF,
     }},
    {10000,
     {
         0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
         0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
         0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
         0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
         0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
         0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
         0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
         0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
         0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
         0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
     }},
};

// Null has a meaning for PutByte: the code page is taken as multi-byte and its bytes are collected
// for a decoder. FlushBytes uses the result for 1252 without a check, so that table has to stay in
// the list.
const CodePageTable* FindTable(int codePage) {
  for (const CodePageTable& t : kCodePages)
    if (t.codePage == codePage) return &t;
  return nullptr;
}

// Windows character sets of \fcharset to code pages; 0 leaves the document's code page in force.
int CodePageOfCharset(int charset) {
  // The charsets from 128 to 136 give East Asian code pages that kCodePages does not hold, so
  // their text goes through a QStringDecoder. Charset 0 names 1252 outright: a font with it
  // overrides the document's \ansicpg1251, while a charset that yields 0 does not.
  switch (charset) {
    case 0:
      return 1252;
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return 0;  // DEFAULT_CHARSET, SYMBOL_CHARSET and the unknown ones
  }
}

// Where the text of a group goes. The value is part of GroupState, so a destination ends with the
// group that set it. Code that routes text asks Destination() rather than FCur.dest, because the
// former also knows of skipped groups beyond the depth limit.
enum class Dest : std::uint8_t {
  Text,  // shown
  Skip,  // dropped with everything nested in it
  FontTable,
  ColorTable,
  Container,  // \field, \object, \upr: own text dropped, a result destination inside is shown
};

enum class Align : std::uint8_t { Left, Right, Center, Justify };

// Font and colours are kept as the numbers the file uses and are looked up when CharFormat builds
// a format. The comparison decides where a run of text ends and whether the cached format still
// fits; being defaulted, it takes in a new field by itself.
struct CharProps {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool hidden = false;
  std::int8_t vertical = 0;  // -1 subscript, 1 superscript
  int halfPoints = kDefaultHalfPoints;
  int font = -1;  // -1: the document's default font
  // Colours are indexes into FColors. -1, an index past the table and an automatic entry all leave
  // the colour of the format unset.
  int foreground = -1;
  int background = -1;
  bool operator==(const CharProps&) const = default;
};

// Lengths are in twips, 1440 to the inch, already clamped by Apply. A negative firstIndent starts
// the first line left of the others. The values take effect on the block when its paragraph ends,
// so the last ones set before \par count.
struct ParaProps {
  Align align = Align::Left;
  int leftIndent = 0;
  int rightIndent = 0;
  int firstIndent = 0;
  int spaceBefore = 0;
  int spaceAfter = 0;
};

// What an opening brace saves and the closing one brings back. Settings that outlive a group, such
// as the document's code page, the default font and the two tables, are members of Reader instead.
struct GroupState {
  Dest dest = Dest::Text;
  CharProps chr;
  ParaProps para;
  int uc = 1;
};

// A codePage of 0 means that the font names none, and its text is read in the document's code
// page.
struct Font {
  QString name;
  int codePage = 0;
};

// Stays automatic until a \red, \green or \blue arrives, so a table that opens with a bare ";" has
// an entry 0 without a colour of its own.
struct Color {
  bool isAuto = true;
  int red = 0;
  int green = 0;
  int blue = 0;
};

// What a control word means to Apply. Words with the same effect share a value: \sect, \page and
// \row act as \par, and the underline styles become one plain underline.
enum class Word : std::uint8_t {
  // header
  Ansi,
  Mac,
  Pc,
  Pca,
  AnsiCpg,
  Deff,
  Uc,
  // destinations
  DestSkip,
  DestText,
  FontTable,
  ColorTable,
  Container,
  // font and colour table entries
  FontCharset,
  FontCpg,
  Red,
  Green,
  Blue,
  // text
  Par,
  Line,
  Tab,
  Unicode,
  Bin,
  Char,
  // character formatting
  Plain,
  Bold,
  Italic,
  Underline,
  UnderlineNone,
  Strike,
  Hidden,
  Super,
  Sub,
  NoSuperSub,
  FontSize,
  FontNumber,
  ForeColor,
  BackColor,
  // paragraph formatting
  Pard,
  AlignLeft,
  AlignRight,
  AlignCenter,
  AlignJustify,
  LeftIndent,
  RightIndent,
  FirstIndent,
  SpaceBefore,
  SpaceAfter,
};

struct WordInfo {
  Word word;
  char16_t ch = 0;  // for Word::Char
};

// Built at the first call and then shared by the readers; C++ guards the initialization of a local
// static between threads. The keys are views of string literals, which live as long as the
// program. Lookup is case-sensitive. emplace does not overwrite, so a name entered in two lists
// keeps the meaning of the first.
const std::unordered_map<std::string_view, WordInfo>& Words() {
  static const std::unordered_map<std::string_view, WordInfo> words = [] {
    std::unordered_map<std::string_view, WordInfo> w;
    // Destinations whose content is not part of the running text. Being listed, they are skipped
    // with or without a preceding \*, whereas an unknown word skips its group only after \*.
    for (std::string_view name : {"stylesheet",
                                  "info",
                                  "pict",
                                  "header",
                                  "headerl",
                                  "headerr",
                                  "headerf",
                                  "footer",
                                  "footerl",
                                  "footerr",
                                  "footerf",
                                  "footnote",
                                  "annotation",
                                  "atnid",
                                  "atnauthor",
                                  "atnref",
                                  "atndate",
                                  "atrfstart",
                                  "atrfend",
                                  "fldinst",
                                  "xe",
                                  "tc",
                                  "txe",
                                  "rxe",
                                  "bkmkstart",
                                  "bkmkend",
                                  "shp",
                                  "shpinst",
                                  "shppict",
                                  "nonshppict",
                                  "objdata",
                                  "objclass",
                                  "objname",
                                  "do",
                                  "pn",
                                  "pntxta",
                                  "pntxtb",
                                  "listtable",
                                  "listoverridetable",
                                  "revtbl",
                                  "rsidtbl",
                                  "generator",
                                  "themedata",
                                  "colorschememapping",
                                  "latentstyles",
                                  "datastore",
                                  "xmlnstbl",
                                  "mmathPr",
                                  "pgdsctbl",
                                  "filetbl",
                                  "private",
                                  "userprops",
                                  "docvar",
                                  "template",
                                  "ftnsep",
                                  "ftnsepc",
                                  "ftncn",
                                  "aftnsep",
                                  "aftnsepc",
                                  "aftncn",
                                  "background",
                                  "formfield",
                                  "datafield",
                                  "wgrffmtfilter",
                                  "panose",
                                  "falt",
                                  "fontemb",
                                  "fontfile",
                                  "htmltag",
                                  "mhtmltag",
                                  "title",
                                  "subject",
                                  "author",
                                  "operator",
                                  "keywords",
                                  "comment",
                                  "doccomm",
                                  "company"})
      w.emplace(name, WordInfo{Word::DestSkip});
    // These turn text on again inside a Container. In {\field{\*\fldinst HYPERLINK}{\fldrslt
    // here}} the group of \field drops its own text, \fldinst is skipped, and "here" is shown.
    for (std::string_view name : {"fldrslt", "result", "ud", "pntext", "listtext"})
      w.emplace(name, WordInfo{Word::DestText});
    for (std::string_view name : {"field", "object", "upr"}) w.emplace(name, WordInfo{Word::Container});
    // Tables are flattened here: \cell and \nestcell become tabs and \row ends the paragraph, so a
    // row with two cells reads as one line with a tab after each cell.
    const std::pair<std::string_view, Word> plain[] = {
        {"ansi", Word::Ansi},
        {"mac", Word::Mac},
        {"pc", Word::Pc},
        {"pca", Word::Pca},
        {"ansicpg", Word::AnsiCpg},
        {"deff", Word::Deff},
        {"uc", Word::Uc},
        {"fonttbl", Word::FontTable},
        {"colortbl", Word::ColorTable},
        {"fcharset", Word::FontCharset},
        {"cpg", Word::FontCpg},
        {"red", Word::Red},
        {"green", Word::Green},
        {"blue", Word::Blue},
        {"par", Word::Par},
        {"sect", Word::Par},
        {"page", Word::Par},
        {"row", Word::Par},
        {"line", Word::Line},
        {"tab", Word::Tab},
        {"cell", Word::Tab},
        {"nestcell", Word::Tab},
        {"u", Word::Unicode},
        {"bin", Word::Bin},
        {"plain", Word::Plain},
        {"b", Word::Bold},
        {"i", Word::Italic},
        {"ul", Word::Underline},
        {"uld", Word::Underline},
        {"uldash", Word::Underline},
        {"uldashd", Word::Underline},
        {"uldashdd", Word::Underline},
        {"uldb", Word::Underline},
        {"ulth", Word::Underline},
        {"ulw", Word::Underline},
        {"ulwave", Word::Underline},
        {"ulnone", Word::UnderlineNone},
        {"strike", Word::Strike},
        {"striked", Word::Strike},
        {"v", Word::Hidden},
        {"super", Word::Super},
        {"sub", Word::Sub},
        {"nosupersub", Word::NoSuperSub},
        {"fs", Word::FontSize},
        {"f", Word::FontNumber},
        {"cf", Word::ForeColor},
        {"cb", Word::BackColor},
        {"highlight", Word::BackColor},
        {"pard", Word::Pard},
        {"ql", Word::AlignLeft},
        {"qr", Word::AlignRight},
        {"qc", Word::AlignCenter},
        {"qj", Word::AlignJustify},
        {"qd", Word::AlignJustify},
        {"li", Word::LeftIndent},
        {"ri", Word::RightIndent},
        {"fi", Word::FirstIndent},
        {"sb", Word::SpaceBefore},
        {"sa", Word::SpaceAfter},
    };
    for (const auto& [name, word] : plain) w.emplace(name, WordInfo{word});
    // Words that stand for one character; Apply passes ch to PutUnit, so the code page plays no
    // part in them.
    const std::pair<std::string_view, char16_t> chars[] = {
        {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022},  {"lquote", 0x2018},  {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
        {"zwj", 0x200D},       {"zwnj", 0x200C},      {"zwbo", 0x200B},    {"ltrmark", 0x200E}, {"rtlmark", 0x200F},
    };
    for (const auto& [name, ch] : chars) w.emplace(name, WordInfo{Word::Char, ch});
    return w;
  }();
  return words;
}

// Run and LooksLikeRtf both use this to pass over what precedes the first brace, so they agree on
// where the document begins.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// ASCII only, whatever the locale. Unlike std::isalpha, it takes a negative char without trouble,
// and bytes from 0x80 up end a control word.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 marks a character that is no hexadecimal digit; HexByte stops there and leaves it unread.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the bytes into edits at the cursor. TextByte and HexByte drop fallback characters, PutByte
// applies the code page, PutUnit sends each UTF-16 unit to the destination, PutTextUnit filters
// it, checks the limits and gathers runs of equal formatting, and FlushRun inserts them. The input
// is only viewed and the cursor only referred to, so both must outlive the Reader. Run does not
// reset the members, so a Reader serves for one input.
class Reader {
public:
  Reader(std::string_view input, QTextCursor& cursor, const RtfLimits& limits)
      : FIn(input), FCursor(cursor), FLimits(limits), FBudget(limits) {}
  void Run();
  // True when text was left out at a limit.
  bool Full() const { return FFull; }

private:
  // tokens
  void OpenGroup();
  bool CloseGroup();  // false once the outermost group has closed
  void ControlWord();
  void ControlSymbol(char c);
  void HexByte();
  void TextByte(unsigned char b);
  void Apply(const WordInfo& info, bool hasParam, int param);
  void SetDestination(Dest dest);

  // text
  Dest Destination() const { return FOverflowSkipFrom ? Dest::Skip : FCur.dest; }
  bool SkipFallback();
  int CurrentCodePage() const;
  void PutByte(unsigned char b);
  void FlushBytes();
  void PutUnit(char16_t u);
  void PutTextUnit(char16_t u);
  void EndParagraph();
  void StartPendingParagraph();
  void FlushRun();
  void Finish();

  // font and colour tables
  void CommitFont();
  void CommitColor();
  const Font* FindFont(int number) const;
  std::optional<QColor> FindColor(int index) const;
  const QTextCharFormat& CharFormat(const CharProps& p);
  QTextBlockFormat BlockFormat(const ParaProps& p) const;

  // Starts a block of its own, unless the limit of paragraphs has been reached.
  bool InsertBlock();

  std::string_view FIn;
  // The next byte to read. It does not pass FIn.size(), on which the subtraction for \bin relies.
  std::size_t FPos = 0;
  QTextCursor& FCursor;
  RtfLimits FLimits;
  bool FFull = false;
  // Counted in UTF-16 units, so a surrogate pair adds two here and in FBlockLength. FBlockLength
  // goes back to zero with each new block.
  std::size_t FCharacters = 0;
  std::size_t FBlocks = 1;  // a document always has its first block
  std::size_t FBlockLength = 0;
  // An estimate of the laid-out height and line count. It must see the characters and blocks in
  // the order they are inserted, since it follows the current line.
  LayoutBudget FBudget;

  // The state in force now. FStack holds those of the enclosing groups, with the innermost on top.
  GroupState FCur;
  std::vector<GroupState> FStack;
  std::size_t FOverflow = 0;          // groups opened beyond kMaxDepth and not yet closed
  std::size_t FOverflowSkipFrom = 0;  // overflow level of a destination being skipped, 0 for none
  // The state at the first brace beyond the depth limit. The groups in the overflow share FCur and
  // change it freely; it is put back once, when the last of them closes.
  GroupState FOverflowBase;

  bool FStarPending = false;  // "\*": the next control word, if unknown, skips its group
  int FFallbackLeft = 0;      // characters after \uN still to drop

  // Used for text whose font names no code page, and for the names in the font table.
  int FDocCodePage = 1252;
  // -1 matches no font, because CommitFont stores numbers from 0 up.
  int FDefaultFont = -1;
  std::unordered_map<int, Font> FFonts;
  // The font table entry being read, in four members that CommitFont stores and resets together.
  int FFontNumber = -1;
  int FFontCharsetCodePage = 0;
  int FFontCpg = 0;
  QString FFontName;
  std::vector<Color> FColors;
  Color FColor;

  // These all belong to FBytesCodePage and may include ASCII bytes, since such a byte can be the
  // second half of a character.
  std::string FBytes;  // bytes awaiting a multi-byte decoder
  int FBytesCodePage = 0;
  // An empty optional records that Qt has no decoder for the code page, so the failed lookup is
  // not repeated.
  std::map<int, std::optional<QStringDecoder>> FDecoders;

  // The first half of a surrogate pair, held until the next unit shows whether the second half
  // follows; 0 when there is none.
  char16_t FHighSurrogate = 0;
  // Text of one formatting, FRunProps, that is not yet in the document. It has to be flushed
  // before a block is inserted, or it would land in the wrong paragraph.
  QString FRun;
  CharProps FRunProps;
  // Set by \par: a new block is due, but is inserted only when text or another \par needs it.
  bool FParagraphPending = false;
  // Tells whether FFormat matches FFormatProps. A change to the font or colour table clears it, as
  // the same numbers may then mean another font or colour.
  bool FHaveFormat = false;
  CharProps FFormatProps;
  QTextCharFormat FFormat;
};

// Reads until the input ends, the outermost group closes or a limit is reached; each way out goes
// through Finish. Bytes after the outermost closing brace are ignored. Each turn of the loop takes
// at least one byte, so it ends.
void Reader::Run() {
  while (FPos < FIn.size() && IsBlank(FIn[FPos])) ++FPos;
  while (FPos < FIn.size() && !FFull) {
    const char c = FIn[FPos++];
    switch (c) {
      case '{':
        OpenGroup();
        break;
      case '}':
        if (!CloseGroup()) {
          Finish();
          return;
        }
        break;
      case '\\':
        // A backslash as the very last byte has nothing to escape and is dropped.
        if (FPos >= FIn.size()) break;
        if (IsLetter(FIn[FPos])) {
          ControlWord();
        } else {
          ControlSymbol(FIn[FPos++]);
        }
        break;
      // Line breaks in the source only lay out the file. They are not text, do not count as a
      // fallback character, and do not flush FBytes, so a two-byte character may be split across
      // lines.
      case '\r':
      case '\n':
        break;
      default:
        TextByte(static_cast<unsigned char>(c));
        break;
    }
  }
  Finish();
}

// Saves the state for the matching brace. With kMaxDepth at 256, the 257th nested group is the
// first that is only counted.
void Reader::OpenGroup() {
  // Waiting bytes belong to the state before the brace, so they are decoded first, here and in
  // CloseGroup.
  FlushBytes();
  FFallbackLeft = 0;
  FStarPending = false;
  if (FStack.size() < kMaxDepth && FOverflow == 0) {
    FStack.push_back(FCur);
    return;
  }
  // Only the step from 0 to 1 saves the state; deeper groups must not overwrite it.
  if (FOverflow++ == 0) FOverflowBase = FCur;
}

bool Reader::CloseGroup() {
  FlushBytes();
  FFallbackLeft = 0;
  FStarPending = false;
  // Stores an entry that lacks its final ";", as in {\f0 Arial}. This has to come before the state
  // is restored, while the destination is still the font table. After a ";" nothing is waiting and
  // the call stores no font.
  if (Destination() == Dest::FontTable) CommitFont();
  if (FOverflow > 0) {
    // If a destination began at overflow level 3, closing levels 5 and 4 changes nothing, and
    // closing level 3 ends the skipping. The comparison has to use the level before it is
    // decremented.
    if (FOverflowSkipFrom == FOverflow) FOverflowSkipFrom = 0;
    if (--FOverflow == 0) FCur = FOverflowBase;
    return true;
  }
  // The document group's own state stays in force for the last paragraph.
  if (FStack.size() <= 1) return false;
  FCur = FStack.back();
  FStack.pop_back();
  return true;
}

// Reads the letters, an optional signed number and one delimiting space, then acts on the word.
// For "\b0 text" the name is "b", the parameter 0, and the text goes on at "t".
void Reader::ControlWord() {
  const std::size_t start = FPos;
  while (FPos < FIn.size() && IsLetter(FIn[FPos])) ++FPos;
  const std::string_view name = FIn.substr(start, FPos - start);
  bool hasParam = false;
  std::int64_t value = 0;
  bool negative = false;
  // A minus sign belongs to the word only when a digit follows; otherwise it is left in the input
  // as text.
  if (FPos < FIn.size() && FIn[FPos] == '-' && FPos + 1 < FIn.size() && IsDigit(FIn[FPos + 1])) {
    negative = true;
    ++FPos;
  }
  while (FPos < FIn.size() && IsDigit(FIn[FPos])) {
    hasParam = true;
    // The digits are consumed to the last one even after the value has reached its ceiling, so an
    // overlong number leaves no digits behind as text.
    value = std::min(value * 10 + (FIn[FPos] - '0'), kMaxParam);
    ++FPos;
  }
  // Only one space is the delimiter; a second one is text.
  if (FPos < FIn.size() && FIn[FPos] == ' ') ++FPos;
  const int param = static_cast<int>(negative ? -value : value);

  // The word may change the font or the destination, so the waiting bytes are decoded under the
  // old state first.
  FlushBytes();
  FFallbackLeft = 0;
  // Read and cleared at once, so that \* reaches no further than the word right after it.
  const bool star = FStarPending;
  FStarPending = false;

  const auto& words = Words();
  const auto it = words.find(name);
  // An unknown word by itself is ignored and the text of its group is still shown. After \* the
  // writer has marked the group as one to drop when it is not understood.
  if (it == words.end()) {
    if (star) SetDestination(Dest::Skip);
    return;
  }
  // Handled before Apply, which returns early in a skipped group: the data of a dropped picture
  // must be stepped over too, or its bytes would be read as braces and words.
  if (it->second.word == Word::Bin) {
    // Raw data follows, whatever the destination; it may hold any byte, braces included.
    const std::size_t n = hasParam && param > 0 ? static_cast<std::size_t>(param) : 0;
    // A count larger than what is left moves to the end of the input, and Run then finishes.
    FPos += std::min(n, FIn.size() - FPos);
    return;
  }
  Apply(it->second, hasParam, param);
}

// Changes where the rest of the current group goes. Nothing is saved here: the closing brace
// brings the earlier destination back.
void Reader::SetDestination(Dest dest) {
  // The groups in the overflow share FCur, so setting its destination would also affect their
  // neighbours; a level number is noted instead. The outermost skipped level wins, and
  // destinations nested in it change nothing.
  if (FOverflow > 0) {
    // Without a saved state to return to, a destination this deep is dropped as a whole.
    if (FOverflowSkipFrom == 0) FOverflowSkipFrom = FOverflow;
    return;
  }
  // A skipped group stays skipped to its end, so no destination inside can bring its text back.
  if (FCur.dest == Dest::Skip) return;
  // A destination inside a table, such as \falt in a font entry, is dropped, and the entry goes on
  // after that group.
  if (FCur.dest == Dest::FontTable || FCur.dest == Dest::ColorTable) dest = Dest::Skip;
  FCur.dest = dest;
  if (dest == Dest::FontTable) {
    FFontNumber = -1;
    FFontName.clear();
  }
  if (dest == Dest::ColorTable) FColor = Color{};
}

// Works in stages: destinations, document settings, table entries, then formatting and text. A
// word handled at one stage does not reach the next, which is how \f numbers an entry inside the
// font table and selects a font elsewhere.
void Reader::Apply(const WordInfo& info, bool hasParam, int param) {
  const Dest dest = Destination();
  // For the words that switch: \b and \b1 turn bold on, \b0 turns it off.
  const bool on = !hasParam || param != 0;
  switch (info.word) {
    case Word::DestSkip:
      SetDestination(Dest::Skip);
      return;
    case Word::DestText:
      // A result is shown only from shown text or from a container. Within a skipped group or a
      // table it is dropped with its surroundings.
      if (dest == Dest::Text || dest == Dest::Container)
        SetDestination(Dest::Text);
      else
        SetDestination(Dest::Skip);
      return;
    case Word::Container:
      SetDestination(Dest::Container);
      return;
    case Word::FontTable:
      SetDestination(Dest::FontTable);
      return;
    case Word::ColorTable:
      SetDestination(Dest::ColorTable);
      return;
    default:
      break;
  }
  if (dest == Dest::Skip) return;

  switch (info.word) {
    case Word::Ansi:
      FDocCodePage = 1252;
      return;
    case Word::Mac:
      FDocCodePage = 10000;
      return;
    case Word::Pc:
      FDocCodePage = 437;
      return;
    case Word::Pca:
      FDocCodePage = 850;
      return;
    // A missing, zero or negative number keeps the code page set before. A number without a table
    // or decoder is accepted here and dealt with in FlushBytes.
    case Word::AnsiCpg:
      if (hasParam && param > 0) FDocCodePage = param;
      return;
    // Only the number is kept and FindFont looks it up later, since \deff may come before the font
    // table.
    case Word::Deff:
      if (hasParam) FDefaultFont = param;
      return;
    case Word::Uc:
      FCur.uc = hasParam ? std::clamp(param, 0, 255) : 1;
      return;
    default:
      break;
  }

  if (dest == Dest::FontTable) {
    switch (info.word) {
      case Word::FontNumber:
        // A new number begins a new entry, so a name that was not ended by ";" is stored under its
        // own number first.
        if (!FFontName.isEmpty()) CommitFont();
        FFontNumber = hasParam ? param : -1;
        FFontCharsetCodePage = 0;
        FFontCpg = 0;
        break;
      case Word::FontCharset:
        FFontCharsetCodePage = hasParam ? CodePageOfCharset(param) : 0;
        break;
      case Word::FontCpg:
        FFontCpg = hasParam && param > 0 ? param : 0;
        break;
      default:
        break;
    }
    return;
  }
  if (dest == Dest::ColorTable) {
    // Brings a component into the range QColor accepts: \red300 counts as 255, and \red without a
    // number as 0.
    const int v = std::clamp(hasParam ? param : 0, 0, 255);
    switch (info.word) {
      case Word::Red:
        FColor.red = v;
        FColor.isAuto = false;
        break;
      case Word::Green:
        FColor.green = v;
        FColor.isAuto = false;
        break;
      case Word::Blue:
        FColor.blue = v;
        FColor.isAuto = false;
        break;
      default:
        break;
    }
    return;
  }

  // Aliases into the current state: what is assigned through them ends with the group.
  CharProps& c = FCur.chr;
  ParaProps& p = FCur.para;
  // \li50000 becomes 31680, which is 22 inches or 2112 pixels. A missing number counts as 0.
  const auto twips = [&] { return std::clamp(hasParam ? param : 0, -kMaxTwips, kMaxTwips); };
  const auto spacing = [&] { return std::clamp(hasParam ? param : 0, -kMaxSpacingTwips, kMaxSpacingTwips); };
  switch (info.word) {
    case Word::Par:
      // The destination is Text or Container by now. PutUnit drops a container's text by itself,
      // but EndParagraph makes no such check, so it is made here.
      if (dest == Dest::Text) EndParagraph();
      break;
    case Word::Line:
      // U+2028 is Qt's line break inside a block: the line ends and the paragraph, with its
      // spacing and alignment, goes on.
      PutUnit(0x2028);
      break;
    case Word::Tab:
      PutUnit(u'\t');
      break;
    case Word::Char:
      PutUnit(info.ch);
      break;
    case Word::Unicode:
      if (hasParam) {
        // Signed 16-bit by the format; larger values are taken as code points, which some writers emit.
        int v = param < 0 ? param + 65536 : param;
        if (v >= 0 && v <= 0xFFFF) {
          PutUnit(static_cast<char16_t>(v));
        } else if (v > 0xFFFF && v <= 0x10FFFF) {
          // Splits a code point into its pair. For 128512, which is 0x1F600, the rest after
          // 0x10000 is 0xF600: its upper bits give 0xD83D and its lower ten 0xDE00.
          PutUnit(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
          PutUnit(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
        }
        FFallbackLeft = FCur.uc;
      }
      break;
    case Word::Plain:
      c = CharProps{};
      break;
    case Word::Bold:
      c.bold = on;
      break;
    case Word::Italic:
      c.italic = on;
      break;
    case Word::Underline:
      c.underline = on;
      break;
    case Word::UnderlineNone:
      c.underline = false;
      break;
    case Word::Strike:
      c.strike = on;
      break;
    case Word::Hidden:
      c.hidden = on;
      break;
    case Word::Super:
      // One field holds both, so \sub replaces \super, and \super0 or \sub0 returns to the
      // baseline.
      c.vertical = on ? 1 : 0;
      break;
    case Word::Sub:
      c.vertical = on ? -1 : 0;
      break;
    case Word::NoSuperSub:
      c.vertical = 0;
      break;
    case Word::FontSize:
      // \fs200 is cut to 144, which is 72 points; \fs0 and negative sizes give the default 24.
      c.halfPoints = hasParam && param > 0 ? std::min(param, kMaxHalfPoints) : kDefaultHalfPoints;
      break;
    case Word::FontNumber:
      if (hasParam) c.font = param;
      break;
    case Word::ForeColor:
      // Without a number this is entry 0, by custom the automatic colour. The index is not checked
      // here, as FindColor copes with one past the table.
      c.foreground = hasParam ? param : 0;
      break;
    case Word::BackColor:
      c.background = hasParam ? param : 0;
      break;
    case Word::Pard:
      p = ParaProps{};
      break;
    case Word::AlignLeft:
      p.align = Align::Left;
      break;
    case Word::AlignRight:
      p.align = Align::Right;
      break;
    case Word::AlignCenter:
      p.align = Align::Center;
      break;
    case Word::AlignJustify:
      p.align = Align::Justify;
      break;
    case Word::LeftIndent:
      p.leftIndent = twips();
      break;
    case Word::RightIndent:
      p.rightIndent = twips();
      break;
    case Word::FirstIndent:
      p.firstIndent = twips();
      break;
    case Word::SpaceBefore:
      p.spaceBefore = spacing();
      break;
    case Word::SpaceAfter:
      p.spaceAfter = spacing();
      break;
    default:
      break;
  }
}

// Handles a backslash followed by something other than a letter; Run has already consumed that
// character.
void Reader::ControlSymbol(char c) {
  switch (c) {
    case '\'':
      HexByte();
      return;
    // Passed on as bytes, without the flush below: in a multi-byte code page 0x5C, 0x7B and 0x7D
    // can be the second half of a character and then arrive escaped. Flushing here would tear the
    // pair apart.
    case '\\':
    case '{':
    case '}':
      TextByte(static_cast<unsigned char>(c));
      return;
    default:
      break;
  }
  FlushBytes();
  FFallbackLeft = 0;
  if (c == '*') {
    // Only noted; ControlWord acts on it when it meets the next word.
    FStarPending = true;
    return;
  }
  FStarPending = false;
  if (Destination() == Dest::Skip) return;
  switch (c) {
    // The three symbols are a no-break space, a soft hyphen and a no-break hyphen. Each goes out
    // as a UTF-16 unit and needs no code page.
    case '~':
      PutUnit(0x00A0);
      break;
    case '-':
      PutUnit(0x00AD);
      break;
    case '_':
      PutUnit(0x2011);
      break;
    // A backslash before a line break means \par. With "\r\n" the first character ends the
    // paragraph and Run ignores the second, so only one paragraph ends.
    case '\r':
    case '\n':
      if (Destination() == Dest::Text) EndParagraph();
      break;
    default:
      break;  // \: \| and symbols nobody defined
  }
}

// Reads up to two hexadecimal digits. With fewer than two the byte is dropped, and the character
// that stopped the loop is read as usual.
void Reader::HexByte() {
  int value = 0;
  int digits = 0;
  while (digits < 2 && FPos < FIn.size()) {
    const int h = HexValue(FIn[FPos]);
    if (h < 0) break;
    value = value * 16 + h;
    ++digits;
    ++FPos;
  }
  // Tested after the digits are consumed, so that a whole \'xx counts as one fallback character
  // and leaves no digits behind.
  if (SkipFallback()) return;
  if (digits == 2) PutByte(static_cast<unsigned char>(value));
}

void Reader::TextByte(unsigned char b) {
  if (SkipFallback()) return;
  switch (Destination()) {
    case Dest::FontTable:
      // Ends one entry while the table goes on, so several fonts may stand in a single group.
      if (b == ';') {
        CommitFont();
        return;
      }
      break;
    // In this table only ";" matters; the colour values come as control words through Apply.
    case Dest::ColorTable:
      if (b == ';') CommitColor();
      return;
    case Dest::Skip:
    case Dest::Container:
      return;
    case Dest::Text:
      break;
  }
  PutByte(b);
}

bool Reader::SkipFallback() {
  if (FFallbackLeft <= 0) return false;
  --FFallbackLeft;
  return true;
}

// The font's own code page comes first, but only for shown text: names in the font table are read
// in the document's code page, whatever font is current.
int Reader::CurrentCodePage() const {
  if (Destination() == Dest::Text) {
    if (const Font* f = FindFont(FCur.chr.font); f && f->codePage) return f->codePage;
  }
  return FDocCodePage;
}

// Turns a byte into UTF-16, at once for ASCII and single-byte code pages, later for the others.
// HexByte comes here without the test of destinations that TextByte makes, so the first lines make
// it again.
void Reader::PutByte(unsigned char b) {
  const Dest dest = Destination();
  if (dest != Dest::Text && dest != Dest::FontTable) return;
  // With no lead byte waiting, a byte below 0x80 is itself in each of the code pages and needs no
  // lookup.
  if (b < 0x80 && FBytes.empty()) {
    PutUnit(b);
    return;
  }
  const int cp = CurrentCodePage();
  if (const CodePageTable* t = FindTable(cp)) {
    // Keeps the text in order if bytes for a decoder are still waiting.
    FlushBytes();
    if (b < 0x80) {
      PutUnit(b);
    } else if (const char16_t u = t->high[b - 0x80]) {
      PutUnit(u);
    }
    return;
  }
  // Multi-byte code pages: a lead byte pairs with the next byte, raw or escaped, so bytes are decoded
  // together once the run of them ends.
  if (!FBytes.empty() && FBytesCodePage != cp) FlushBytes();
  FBytesCodePage = cp;
  // Once a byte waits, ASCII bytes join it: in code page 932 the bytes 0x83 0x41 are one katakana
  // letter, not a letter followed by "A". The run ends at a brace, a control word or the end of
  // the input.
  FBytes.push_back(static_cast<char>(b));
}

// Decodes the waiting bytes and passes them on. PutUnit uses the state in force, so this has to
// run before the font, the formatting or the destination changes.
void Reader::FlushBytes() {
  if (FBytes.empty()) return;
  auto it = FDecoders.find(FBytesCodePage);
  // Looking up a decoder is slow; a hostile file naming thousands of code pages gets the fallback.
  if (it == FDecoders.end() && FDecoders.size() < kMaxDecoders) {
    std::optional<QStringDecoder> decoder;
    const QByteArray n = QByteArray::number(FBytesCodePage);
    // Which names are known depends on Qt's converters, so the spellings are tried in turn: 932 is
    // looked up as windows-932, cp932 and ibm-932.
    const QByteArray names[] = {FBytesCodePage == 65001 ? QByteArray("UTF-8") : QByteArray(), "windows-" + n, "cp" + n,
                                "ibm-" + n};
    for (const QByteArray& name : names) {
      if (name.isEmpty()) continue;
      // Stateless, so half a character at the end of one run does not affect the next run, which
      // uses the same decoder.
      QStringDecoder d(name.constData(), QStringConverter::Flag::Stateless);
      if (d.isValid()) {
        decoder.emplace(std::move(d));
        break;
      }
    }
    // Stored even when no name was valid, so the next run in this code page goes straight to the
    // fallback below.
    it = FDecoders.emplace(FBytesCodePage, std::move(decoder)).first;
  }
  const std::string bytes = std::move(FBytes);
  // A string that was moved from has no specified content, so it is emptied explicitly; an empty
  // FBytes is how PutByte knows that nothing waits.
  FBytes.clear();
  // The iterator is at the end when the limit of decoders kept this code page out.
  if (it != FDecoders.end() && it->second) {
    const QString text = it->second->decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    for (const QChar ch : text) PutUnit(ch.unicode());
    return;
  }
  // A code page we cannot decode: its upper half as Windows' Western one, rather than nothing.
  const CodePageTable* t = FindTable(1252);
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      PutUnit(b);
    } else if (const char16_t u = t->high[b - 0x80]) {
      PutUnit(u);
    }
  }
}

void Reader::PutUnit(char16_t u) {
  switch (Destination()) {
    case Dest::Text:
      PutTextUnit(u);
      break;
    case Dest::FontTable:
      // Leaves control characters out of the family name.
      if (u >= 0x20) FFontName.append(QChar(u));
      break;
    default:
      break;
  }
}

// Takes one UTF-16 unit of shown text. The order matters: units that are dropped must neither open
// the pending paragraph nor count against a limit, so the filters come first.
void Reader::PutTextUnit(char16_t u) {
  // Hidden text leaves no trace, not even in the limits.
  if (FCur.chr.hidden) return;
  if (u >= 0xD800 && u <= 0xDBFF) {
    FHighSurrogate = u;  // a lone one before it is dropped
    return;
  }
  const char16_t high = FHighSurrogate;
  FHighSurrogate = 0;
  // A second half without a first is dropped, so the document gets whole pairs only.
  if (u >= 0xDC00 && u <= 0xDFFF && !high) return;
  if ((u < 0x20 && u != u'\t') || u == 0x7F) return;
  // Characters that QTextDocument reads as structure, not text.
  if (u == 0xFDD0 || u == 0xFDD1 || u == 0xFFFC || u == 0xFFFE || u == 0xFFFF) return;
  if (u == 0x2029) u = 0x2028;

  StartPendingParagraph();
  // Opening the pending paragraph may itself have reached a limit.
  if (FFull) return;
  if (FCharacters >= FLimits.characters) {
    FFull = true;
    return;
  }
  // A paragraph without end would be laid out in one piece at a cost that grows faster than
  // its length: it goes on in a block of its own.
  if (FBlockLength >= FLimits.paragraphLength) {
    // The gathered text belongs to the block that is now full, so it goes in before the new one
    // starts.
    FlushRun();
    if (!InsertBlock()) return;
  }
  // Twips to pixels as BlockFormat has them.
  const double indents = (std::max(FCur.para.leftIndent, 0) + std::max(FCur.para.rightIndent, 0)) / 15.0;
  // Asked after a possible new block, since that starts a new line in the estimate. Of a surrogate
  // pair only the second half gets here, so the pair is charged as one letter.
  if (!FBudget.AddCharacter(u, FCur.chr.halfPoints / 2.0, indents)) {
    FFull = true;
    return;
  }
  // The run so far has other formatting and is inserted with its own, before FRunProps is
  // replaced.
  if (!FRun.isEmpty() && !(FRunProps == FCur.chr)) FlushRun();
  FRunProps = FCur.chr;
  // A first half followed by something else is not appended, so it vanishes and the other unit
  // stands alone.
  const bool pair = high && u >= 0xDC00 && u <= 0xDFFF;
  if (pair) FRun.append(QChar(high));
  FRun.append(QChar(u));
  FCharacters += pair ? 2 : 1;
  FBlockLength += pair ? 2 : 1;
}

// On refusal it sets FFull, which ends the loop in Run, and leaves the document as it was.
bool Reader::InsertBlock() {
  // Twips to pixels as BlockFormat has them; a negative space takes nothing away here.
  const double spacing = (std::max(FCur.para.spaceBefore, 0) + std::max(FCur.para.spaceAfter, 0)) / 15.0;
  // The count is tested first, so the budget is not charged for a block that the count already
  // forbids.
  if (FBlocks >= FLimits.paragraphs || !FBudget.AddParagraph(FCur.chr.halfPoints / 2.0, spacing)) {
    FFull = true;
    return false;
  }
  // The block format is provisional, as the paragraph's settings may still change until \par;
  // EndParagraph or Finish sets the last one. The character format gives a block that stays empty
  // its height.
  FCursor.insertBlock(BlockFormat(FCur.para), CharFormat(FCur.chr));
  ++FBlocks;
  FBlockLength = 0;
  return true;
}

// Ends the current paragraph and gives it the settings in force now. For "a\par\par b" the first
// call leaves a block pending and the second opens it, so an empty line stands between the two.
void Reader::EndParagraph() {
  FHighSurrogate = 0;
  StartPendingParagraph();
  FlushRun();
  FCursor.setBlockFormat(BlockFormat(FCur.para));
  // The new block waits for content: a last \par ends the text instead of adding an empty line.
  FParagraphPending = true;
}

// Does nothing when no paragraph waits, so it can be called for each character. The flag is
// cleared first: a block refused at a limit is not asked for again.
void Reader::StartPendingParagraph() {
  if (!FParagraphPending || FFull) return;
  FParagraphPending = false;
  InsertBlock();
}

void Reader::FlushRun() {
  if (FRun.isEmpty()) return;
  // Uses the formatting the text was gathered with, since FCur may have changed by now.
  FCursor.insertText(FRun, CharFormat(FRunProps));
  FRun.clear();
}

void Reader::Finish() {
  FlushBytes();
  FlushRun();
  // With a paragraph pending, the last block already got its format at its \par, and settings that
  // came after it must not alter it.
  if (!FParagraphPending) FCursor.setBlockFormat(BlockFormat(FCur.para));
}

// Stores the font entry read so far and makes ready for the next. A name without a number is
// discarded, as no \f could select it; a number used twice keeps the later font.
void Reader::CommitFont() {
  if (FFontNumber >= 0 || !FFontName.isEmpty()) {
    Font f;
    f.name = FFontName.trimmed();
    // An explicit \cpg goes before the code page derived from \fcharset; 0 in both leaves the
    // document's.
    f.codePage = FFontCpg ? FFontCpg : FFontCharsetCodePage;
    if (FFontNumber >= 0) FFonts[FFontNumber] = std::move(f);
  }
  FFontNumber = -1;
  FFontCharsetCodePage = 0;
  FFontCpg = 0;
  FFontName.clear();
  FHaveFormat = false;
}

// Each ";" adds one entry, so a colour's index is the number of semicolons before it:
// ";\red255\green0\blue0;" gives an automatic entry 0 and red as entry 1.
void Reader::CommitColor() {
  FColors.push_back(FColor);
  FColor = Color{};
  FHaveFormat = false;
}

// A negative number means the default font. A number missing from the table gives null and does
// not fall back to the default.
const Font* Reader::FindFont(int number) const {
  const auto it = FFonts.find(number >= 0 ? number : FDefaultFont);
  return it == FFonts.end() ? nullptr : &it->second;
}

// No value means that the format should leave the colour alone. The sign is tested before the
// cast, which would turn -1 into a huge index.
std::optional<QColor> Reader::FindColor(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FColors.size()) return std::nullopt;
  const Color& c = FColors[static_cast<std::size_t>(index)];
  if (c.isAuto) return std::nullopt;
  return QColor(c.red, c.green, c.blue);
}

// Builds the format or returns the one made last, as neighbouring runs often share it. The
// reference is to that single cached format, so a call with other properties changes what it
// refers to.
const QTextCharFormat& Reader::CharFormat(const CharProps& p) {
  if (FHaveFormat && FFormatProps == p) return FFormat;
  QTextCharFormat f;
  f.setFontWeight(p.bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(p.italic);
  f.setFontUnderline(p.underline);
  f.setFontStrikeOut(p.strike);
  f.setFontPointSize(p.halfPoints / 2.0);
  if (p.vertical > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (p.vertical < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  if (const Font* font = FindFont(p.font); font && !font->name.isEmpty()) {
    f.setFontFamilies(QStringList{font->name});
    // QTextFormat hashes a string list by its type alone, so formats that differ only in the family
    // would share one hash and each insertion would compare against all of them; the family once more
    // as a plain string keeps the document's format table fast with many fonts.
    f.setProperty(kFamilyKeyProperty, font->name);
  }
  if (const auto c = FindColor(p.foreground)) f.setForeground(*c);
  if (const auto c = FindColor(p.background)) f.setBackground(*c);
  FFormat = f;
  FFormatProps = p;
  FHaveFormat = true;
  return FFormat;
}

// Converts lengths at 15 twips to the pixel, 1440 over 96, so \li720 gives a margin of 48. Lengths
// of zero are not set at all and keep Qt's default.
QTextBlockFormat Reader::BlockFormat(const ParaProps& p) const {
  QTextBlockFormat b;
  switch (p.align) {
    case Align::Left:
      b.setAlignment(Qt::AlignLeft);
      break;
    case Align::Right:
      b.setAlignment(Qt::AlignRight);
      break;
    case Align::Center:
      b.setAlignment(Qt::AlignHCenter);
      break;
    case Align::Justify:
      b.setAlignment(Qt::AlignJustify);
      break;
  }
  // Twips to pixels at 96 dpi.
  const auto px = [](int twips) { return twips / 15.0; };
  if (p.leftIndent) b.setLeftMargin(px(p.leftIndent));
  if (p.rightIndent) b.setRightMargin(px(p.rightIndent));
  if (p.firstIndent) b.setTextIndent(px(p.firstIndent));
  if (p.spaceBefore) b.setTopMargin(px(p.spaceBefore));
  if (p.spaceAfter) b.setBottomMargin(px(p.spaceAfter));
  return b;
}

}  // namespace

namespace {
constexpr double kLetterWidth = 0.75;
constexpr double kLineHeight = 1.2;
// QTextOption's distance between tab stops.
constexpr double kTabPixels = 80;
}  // namespace

// Both limits are inclusive: a text exactly as high as allowed still fits.
bool LayoutBudget::Fits(double height, std::size_t lines) const {
  return height <= FLimits.height && lines <= FLimits.lines;
}

// Follows the line breaking letter by letter and adds up the height. It works on copies and stores
// them only when the result fits, so a refused character leaves the estimate as it was. A
// lineWidth of 0 or less turns the budget off.
bool LayoutBudget::AddCharacter(char16_t unit, double points, double indentPixels) {
  if (FLimits.lineWidth <= 0) return true;
  const double em = points * FLimits.pixelsPerPoint;
  // Indents wider than the pane leave a line no room: Qt then puts every word on a line of its own.
  const double lineWidth = std::max(FLimits.lineWidth - std::max(indentPixels, 0.0), 1.0);
  // The height of the block's finished lines, then the width and height of the line being filled.
  double before = FBlockLines, width = FLineWidth, height = FLineHeight;
  std::size_t lines = FLines;
  if (unit == 0x2028) {
    // Ends its line; the next one is there, empty, at least as high as this font.
    before += std::max(height, em * kLineHeight);
    width = 0;
    height = em * kLineHeight;
    ++lines;
  } else {
    // A tab is charged a whole tab stop, or the font size if that is larger, though it may move
    // less.
    const double advance = unit == u'\t' ? std::max(em, kTabPixels) : em * kLetterWidth;
    // With a lineWidth of 100 and letters 12 wide, eight letters take 96 and the ninth starts a
    // new line. The test for width > 0 lets a letter wider than the line stay on the line it
    // begins, without an empty one before it.
    if (width > 0 && width + advance > lineWidth) {
      before += height;
      width = 0;
      height = 0;
      ++lines;
    }
    width += advance;
    // A line is as high as its largest letter, so one large letter raises the whole line.
    height = std::max(height, em * kLineHeight);
  }
  if (!Fits(FDone + before + height, lines)) return false;
  FBlockLines = before;
  FLineWidth = width;
  FLineHeight = height;
  FLines = lines;
  return true;
}

// Closes the current block: its finished lines, the line being filled and the spacing move into
// FDone. As in AddCharacter, nothing is stored when the result does not fit.
bool LayoutBudget::AddParagraph(double points, double spacingPixels) {
  if (FLimits.lineWidth <= 0) return true;
  const double line = points * FLimits.pixelsPerPoint * kLineHeight;
  const double done = FDone + FBlockLines + FLineHeight + std::max(spacingPixels, 0.0);
  if (!Fits(done + line, FLines + 1)) return false;
  FDone = done;
  FBlockLines = 0;
  FLineWidth = 0;
  FLineHeight = line;  // an empty paragraph is one line high
  ++FLines;
  return true;
}

// Tests only the opening, after leading blanks; an empty input gives false. What follows the word
// is not looked at, so true does not promise a well-formed document.
bool LooksLikeRtf(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && IsBlank(bytes[i])) ++i;
  return bytes.substr(i).starts_with("{\\rtf");
}

// Applies the default limits and does not tell the caller whether text was left out.
bool ReadRtf(std::string_view bytes, QTextDocument& document) {
  bool truncated = false;
  return ReadRtf(bytes, document, RtfLimits{}, truncated);
}

// Returns false, with the document untouched, when the input does not begin as RTF. Otherwise the
// old content is replaced and the result is true, even if a limit cut the text short.
bool ReadRtf(std::string_view bytes, QTextDocument& document, const RtfLimits& limits, bool& truncated) {
  truncated = false;
  if (!LooksLikeRtf(bytes)) return false;
  const bool undo = document.isUndoRedoEnabled();
  // Keeps the many insertions from being recorded for undo; the caller's setting is put back at
  // the end.
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  // Groups the insertions into one edit, so that the document reports its changes once and not
  // after each run.
  cursor.beginEditBlock();
  try {
    Reader reader(bytes, cursor, limits);
    reader.Run();
    truncated = reader.Full();
  } catch (...) {
    // Out of memory half-way: keep what was read, as with any other input we cannot finish.
  }
  // Reached after an exception as well, so the edit block is closed and the undo setting restored
  // either way.
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  return true;
}

}  // namespace vcl
