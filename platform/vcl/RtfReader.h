#pragma once
#include <cstddef>
#include <limits>
#include <string_view>
class QTextDocument;
namespace vcl {
// True when the bytes look like RTF (after optional blanks, the text starts with "{\rtf").
bool LooksLikeRtf(std::string_view bytes);
// Replaces the document's content with the RTF text. Never throws, never hangs, never crashes on malformed,
// truncated or hostile input: what cannot be read is skipped. Returns false only when bytes is not RTF.
bool ReadRtf(std::string_view bytes, QTextDocument& document);
// What a reading may put into the document: characters of text, paragraphs (blocks), and the
// characters of one block, past which a paragraph goes on in a new block.
struct RtfLimits {
  std::size_t characters = std::numeric_limits<std::size_t>::max();
  std::size_t paragraphs = std::numeric_limits<std::size_t>::max();
  std::size_t paragraphLength = std::numeric_limits<std::size_t>::max();
};
// As above, reading no further than the limits; truncated tells whether text was left out.
bool ReadRtf(std::string_view bytes, QTextDocument& document, const RtfLimits& limits, bool& truncated);
}
