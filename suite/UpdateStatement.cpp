/*
 * Turns an update statement into its text and back. StatementText adds the base64 signature to the
 * lines of StatementBody; VerifiedStatement walks the same lines in the same order, checks how
 * each value is spelled, and last tries the signature against the keys. Writer and reader each
 * hold their own copy of the labels, so a change to one must be made in the other. The dates,
 * serial, size and digest are handed back without being compared with a clock, an earlier
 * statement or a file.
 */
#include "suite/UpdateStatement.h"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace vcl {

namespace {

// A whole number in its one spelling (no sign, no leading zero) that a 64-bit size holds.
bool IsDigits(std::string_view text) {
  static constexpr std::string_view largest = "9223372036854775807";
  if (text.empty() || text.size() > largest.size()) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Texts of equal length compare as their numbers do, so only 19 digits need the comparison:
  // "9223372036854775808" is refused here, while 18 digits or fewer fit.
  return text.size() < largest.size() || text <= largest;
}

// Needs text already checked to be digits and to fit, as nothing is checked here; "412" goes 4,
// 41, 412. Leading zeros do no harm, which the date fields rely on.
std::int64_t Number(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative values
  // below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

std::string Base64(std::string_view bytes) {
  // The length counts the closing zero: 64 signature bytes need 88 characters and 1 more.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the closing zero
  return text;
}

}  // namespace

// ParseStatementTime reads this back for the years 1970 to 9999; a five-digit year makes the text
// too long for it.
std::string StatementTime(std::time_t time) {
  std::tm tm{};
  ::gmtime_r(&time, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<std::time_t> ParseStatementTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ exactly.
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return std::nullopt;
  // The shape check above leaves only digits at these places, as Number requires.
  auto n = [&](std::size_t at, std::size_t count) { return static_cast<int>(Number(text.substr(at, count))); };
  std::tm tm{};
  tm.tm_year = n(0, 4) - 1900;
  tm.tm_mon = n(5, 2) - 1;
  tm.tm_mday = n(8, 2);
  tm.tm_hour = n(11, 2);
  tm.tm_min = n(14, 2);
  tm.tm_sec = n(17, 2);
  if (tm.tm_year < 70 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  // timegm rewrites tm in place, so the fields as given are kept: 2027-02-31 comes back as 3
  // March, and 3 differs from 31.
  std::tm given = tm;
  std::time_t time = ::timegm(&tm);
  // timegm normalises a 31 February into March: such a date is no date.
  if (tm.tm_mday != given.tm_mday || tm.tm_mon != given.tm_mon) return std::nullopt;
  return time;
}

std::string StatementBody(const TUpdateStatement& statement) {
  return std::string(kStatementHeader) + "\nname: " + statement.Name + "\nsize: " + std::to_string(statement.Size) +
         "\nsha256: " + Sha256Hex(statement.Sha256) + "\nserial: " + std::to_string(statement.Serial) +
         "\npublished: " + StatementTime(statement.Published) + "\nexpires: " + StatementTime(statement.Expires) + "\n";
}

// The signature is passed as raw bytes, not yet as base64.
std::string StatementText(const TUpdateStatement& statement, std::string_view signature) {
  return StatementBody(statement) + "signature: " + Base64(signature) + "\n";
}

std::optional<TUpdateStatement> VerifiedStatement(std::string_view text, const std::vector<TEd25519PublicKey>& keys) {
  if (text.size() > kLargestStatement || text.find('\r') != std::string_view::npos) return std::nullopt;
  // The lines in their one order; the last one may lack its LF.
  static constexpr std::array<std::string_view, 8> labels = {
      "", "name: ", "size: ", "sha256: ", "serial: ", "published: ", "expires: ", "signature: "};
  std::array<std::string_view, 8> values;
  std::size_t at = 0, bodyEnd = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (at >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      if (i + 1 != labels.size()) return std::nullopt;
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.starts_with(labels[i])) return std::nullopt;
    values[i] = line.substr(labels[i].size());
    // The start of the signature line, so the body keeps the LF that ends the "expires" line.
    if (i + 1 == labels.size()) bodyEnd = at;
    at = end + 1;
  }
  if (at < text.size()) return std::nullopt;  // nothing after the signature line
  if (values[0] != kStatementHeader) return std::nullopt;

  TUpdateStatement s;
  s.Name = std::string(values[1]);
  if (!IsPlainName(s.Name) || !IsDigits(values[2]) || !IsDigits(values[4])) return std::nullopt;
  s.Size = Number(values[2]);
  s.Serial = Number(values[4]);
  // The digest as the writer puts it: lower-case hex, so that one statement has one text.
  std::optional<TSha256Digest> digest = ParseSha256Hex(values[3]);
  if (!digest || Sha256Hex(*digest) != values[3]) return std::nullopt;
  s.Sha256 = *digest;
  std::optional<std::time_t> published = ParseStatementTime(values[5]);
  std::optional<std::time_t> expires = ParseStatementTime(values[6]);
  if (!published || !expires) return std::nullopt;
  s.Published = *published;
  s.Expires = *expires;

  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::size_t length = 0;
  const char* rest = nullptr;
  const std::string_view text64 = values[7];
  // With rest given, decoding stops at a foreign character without failing, so the comparison with
  // the text's end is what refuses trailing characters.
  if (sodium_base642bin(signature.data(), signature.size(), text64.data(), text64.size(), nullptr, &length, &rest,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != signature.size() || rest != text64.data() + text64.size())
    return std::nullopt;
  // The bytes as received, not a body rebuilt from the parsed values.
  std::string_view body = text.substr(0, bodyEnd);
  std::string_view sig(reinterpret_cast<const char*>(signature.data()), signature.size());
  // One matching key is enough; with no keys nothing verifies.
  for (const TEd25519PublicKey& key : keys)
    if (Ed25519Verify(key, body, sig)) return s;
  return std::nullopt;
}

}  // namespace vcl
