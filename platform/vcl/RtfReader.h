#pragma once
#include <string_view>
class QTextDocument;
namespace vcl {
// True when the bytes look like RTF (after optional blanks, the text starts with "{\rtf").
bool LooksLikeRtf(std::string_view bytes);
// Replaces the document's content with the RTF text. Never throws, never hangs, never crashes on malformed,
// truncated or hostile input: what cannot be read is skipped. Returns false only when bytes is not RTF.
bool ReadRtf(std::string_view bytes, QTextDocument& document);
}
