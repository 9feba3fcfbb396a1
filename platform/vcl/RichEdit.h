#pragma once
// A rich edit that shows RTF, and anything that is not RTF as plain text.

#include <memory>
#include <string>

#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TRichEdit : public TWinControl {
public:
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
    // Reads the file as RTF; a file that is not RTF shows as plain text.
    void LoadFromFile(const std::string& fileName);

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
  std::unique_ptr<TRichEditStrings> FLines;
};

}  // namespace vcl
