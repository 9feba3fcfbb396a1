#pragma once
// A rich edit that shows RTF, and anything that is not RTF as plain text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TRichEdit : public TWinControl {
public:
  static constexpr std::int64_t MaxLoadBytes = 16 << 20;
  static constexpr std::size_t MaxCharacters = 500000;
  static constexpr std::size_t MaxParagraphs = 10000;
  static constexpr std::size_t MaxParagraphLength = 2000;
  // What the layout of a news may come to, as the reader guesses it: some 2,800 times the
  // pane's height, and lines enough for that at the smallest sizes. Qt's layout goes wrong
  // (and spins for minutes) past 8,388,607 pixels.
  static constexpr double MaxHeight = 600000;
  static constexpr std::size_t MaxLines = 50000;

  explicit TRichEdit(TComponent* AOwner);
  ~TRichEdit() override;

  class TRichEditStrings : public TStrings {
  public:
    explicit TRichEditStrings(TRichEdit* edit) : FEdit(edit) {}
    int Count() const override;
    std::string Get(int index) const override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    // Reads the file as RTF; a file that is not RTF shows as plain text. What a news pane
    // can show without freezing is bounded: the first MaxLoadBytes of the file, at most
    // MaxCharacters of text in MaxParagraphs paragraphs; a paragraph longer than
    // MaxParagraphLength goes on in a new one (a long paragraph costs more than its length
    // to lay out), and the text ends where its layout would pass MaxHeight or MaxLines. Font
    // sizes and paragraph spacing are kept to what the pane can show. False when the file
    // held more than is shown.
    bool LoadFromFile(const std::string& fileName);

  private:
    TRichEdit* FEdit;
  };

  TRichEditStrings& Lines() { return *FLines; }
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  void SetScrollBars(TScrollStyle value);
  void SetFont(const TFont& font) override;
  // The text shown, lines joined by line breaks.
  std::string Text() const;

private:
  // The document's own paper (white, black text) or the desktop's colours.
  void ShowPaper(bool own);

  std::unique_ptr<TRichEditStrings> FLines;
};

}  // namespace vcl
