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
// The last three bound the text's laid-out size as LayoutBudget guesses it, before any layout:
// lines, and pixels of height, for lines lineWidth pixels wide (0: no bound on the size).
struct RtfLimits {
  std::size_t characters = std::numeric_limits<std::size_t>::max();
  std::size_t paragraphs = std::numeric_limits<std::size_t>::max();
  std::size_t paragraphLength = std::numeric_limits<std::size_t>::max();
  double lineWidth = 0;
  double height = 0;
  std::size_t lines = 0;
  double pixelsPerPoint = 96.0 / 72.0;
};
// A cautious guess at the size a text takes once laid out, made as it is read. Qt's text layout
// counts in fixed point of 26.6 bits: a document higher than 8,388,607 pixels makes it go round
// for minutes, so a document must be cut well before that. A letter is taken as wide as 0.75 of
// its font size and a line as high as 1.2 of the tallest letter on it.
class LayoutBudget {
public:
  explicit LayoutBudget(const RtfLimits& limits) : FLimits(limits) {}
  // One character more (a U+2028 line break too) in a font of this size, in a paragraph whose
  // indents take this many pixels of the line; false when it would pass a bound, and then it
  // is not counted.
  bool AddCharacter(char16_t unit, double points, double indentPixels = 0);
  // A new paragraph, its first line in a font of this size, with this much space around it.
  bool AddParagraph(double points, double spacingPixels);
  double Height() const { return FDone + FBlockLines + FLineHeight; }
  std::size_t Lines() const { return FLines; }

private:
  bool Fits(double height, std::size_t lines) const;

  RtfLimits FLimits;
  double FDone = 0;        // the paragraphs before this one
  double FBlockLines = 0;  // this paragraph's lines before the current one
  double FLineWidth = 0;
  double FLineHeight = 0;  // the current line's, once it holds something
  std::size_t FLines = 1;
};
// As above, reading no further than the limits; truncated tells whether text was left out.
bool ReadRtf(std::string_view bytes, QTextDocument& document, const RtfLimits& limits, bool& truncated);
}  // namespace vcl
