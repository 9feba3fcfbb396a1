// Fuzz target of URL cracking: any URL splits the same way whether the caller takes pointers into it
// or copies, copies fit the buffers exactly as the lengths say, and a buffer too small is reported
// with the size that then suffices.
//
// Input: one byte of choices (bit 0 decode escapes, bit 1 ask for the extra information, bits 2-4
// make every buffer that many bytes, 0 for ample), then the URL, NUL bytes included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wininet/crackurl.h"

namespace {

using namespace wininet;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int Parts = 6;

struct TCracked {
  BOOL Ok = FALSE;
  DWORD Error = 0;
  INTERNET_SCHEME Scheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT Port = 0;
  std::string Text[Parts];
  bool Present[Parts] = {};
};

URL_COMPONENTSA Empty() {
  URL_COMPONENTSA uc;
  std::memset(&uc, 0, sizeof uc);
  uc.dwStructSize = sizeof uc;
  return uc;
}

LPSTR* TextOf(URL_COMPONENTSA& uc, int i) {
  LPSTR* texts[Parts] = {&uc.lpszScheme,   &uc.lpszHostName, &uc.lpszUserName,
                         &uc.lpszPassword, &uc.lpszUrlPath,  &uc.lpszExtraInfo};
  return texts[i];
}

DWORD* LengthOf(URL_COMPONENTSA& uc, int i) {
  DWORD* lengths[Parts] = {&uc.dwSchemeLength,   &uc.dwHostNameLength, &uc.dwUserNameLength,
                           &uc.dwPasswordLength, &uc.dwUrlPathLength,  &uc.dwExtraInfoLength};
  return lengths[i];
}

// Pointer mode: each part as where it starts in the URL and its length.
TCracked ByPointer(std::string_view url, bool extra) {
  URL_COMPONENTSA uc = Empty();
  for (int i = 0; i < Parts; ++i) *LengthOf(uc, i) = i == 5 && !extra ? 0 : 1;
  TCracked c;
  c.Ok = CrackUrl(url.data(), static_cast<DWORD>(url.size()), 0, &uc);
  c.Error = GetLastError();
  c.Scheme = uc.nScheme;
  c.Port = uc.nPort;
  if (!c.Ok) return c;
  for (int i = 0; i < Parts; ++i) {
    const char* p = *TextOf(uc, i);
    const DWORD n = *LengthOf(uc, i);
    if (p == nullptr) {
      Check(n == 0);
      continue;
    }
    Check(p >= url.data() && p + n <= url.data() + url.size());
    c.Present[i] = true;
    c.Text[i].assign(p, n);
  }
  return c;
}

// Copy mode into buffers of the given sizes, each exactly that large so that a write past it shows.
TCracked ByCopy(std::string_view url, DWORD flags, bool extra, const DWORD (&sizes)[Parts], DWORD (&needed)[Parts]) {
  URL_COMPONENTSA uc = Empty();
  std::vector<std::vector<char>> buffers(Parts);
  for (int i = 0; i < Parts; ++i) {
    if (i == 5 && !extra) continue;
    buffers[i].assign(sizes[i], '\x7f');
    *TextOf(uc, i) = buffers[i].data();
    *LengthOf(uc, i) = sizes[i];
  }
  TCracked c;
  c.Ok = CrackUrl(url.data(), static_cast<DWORD>(url.size()), flags, &uc);
  c.Error = GetLastError();
  c.Scheme = uc.nScheme;
  c.Port = uc.nPort;
  for (int i = 0; i < Parts; ++i) {
    if (i == 5 && !extra) continue;
    needed[i] = *LengthOf(uc, i);
    if (!c.Ok) continue;
    Check(needed[i] < sizes[i] && buffers[i][needed[i]] == '\0');
    c.Text[i].assign(buffers[i].data(), needed[i]);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool decode = data[0] & 1;
  const bool extra = data[0] & 2;
  const DWORD small = (data[0] >> 2) & 7;
  // An exact copy of the URL's bytes, so that a read past its end shows.
  const std::vector<char> bytes(data + 1, data + size);
  const std::string_view url(bytes.data(), bytes.size());

  const TCracked pointers = ByPointer(url, extra);
  Check(pointers.Ok || pointers.Error != ERROR_SUCCESS);

  const DWORD flags = decode ? ICU_DECODE : 0;
  const DWORD ample = static_cast<DWORD>(url.size()) + 1;
  DWORD sizes[Parts], needed[Parts] = {};
  for (DWORD& s : sizes) s = small ? small : ample;
  TCracked copies = ByCopy(url, flags, extra, sizes, needed);
  if (!copies.Ok && copies.Error == ERROR_INSUFFICIENT_BUFFER) {
    // The sizes asked for suffice; parts that fitted keep their buffers.
    for (int i = 0; i < Parts; ++i) sizes[i] = std::max(sizes[i], needed[i]);
    copies = ByCopy(url, flags, extra, sizes, needed);
    Check(copies.Ok);
  }
  Check(copies.Ok == pointers.Ok);
  if (!copies.Ok) {
    Check(copies.Error == pointers.Error);
    return 0;
  }
  Check(copies.Scheme == pointers.Scheme && copies.Port == pointers.Port);
  for (int i = 0; i < Parts; ++i) {
    if (i == 5 && !extra) continue;
    const std::string want = decode ? DecodeEscapes(pointers.Text[i]) : pointers.Text[i];
    Check(copies.Text[i] == want);
  }
  // A part the caller did not ask for is left alone.
  if (!extra) Check(!pointers.Present[5]);
  return 0;
}
