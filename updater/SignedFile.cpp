/*
 * Decides whether an update file may be used, by fetching the signed statement beside it and
 * holding the file against that. A fetch gives text or nothing, CheckStatement turns the text into
 * a statement or a refusal, and Describes compares size and digest once the bytes are in hand.
 * VerifyDescriptor runs these in that order and records the serial last. For a package the same
 * pieces stand apart, and the caller joins them.
 */
#include "updater/SignedFile.h"

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "suite/UpdateSerials.h"

namespace updater {

namespace {

// A statement is a few hundred bytes; an answer that goes on past the longest one is none, and
// is not kept in memory.
class TBoundedStream : public vcl::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Tested before the append: a statement of exactly the limit still fits, and a refused write
    // leaves the bytes as they were.
    if (FBytes.size() + static_cast<std::size_t>(count) > vcl::kLargestStatement)
      throw vcl::Exception("statement too long");
    FBytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  std::int64_t Seek(std::int64_t offset, vcl::TSeekOrigin origin) override {
    // A rewind to the start empties the buffer, so a second attempt does not follow the first
    // one's bytes. Another seek moves nothing and just gives the length.
    if (origin == vcl::TSeekOrigin::soBeginning && offset == 0) FBytes.clear();
    return static_cast<std::int64_t>(FBytes.size());
  }
  const std::string& Bytes() const { return FBytes; }

private:
  std::string FBytes;
};

// An offline bundle's file has no status: it is there or the fetch raises.
template <class F>
std::optional<std::string> Fetched(TUpdateFetch& fetch, F get) {
  TBoundedStream statement;
  try {
    get(statement);
  } catch (const vcl::Exception&) {
    return std::nullopt;
  }
  if (fetch.Bundle().empty()) {
    // An error answer can carry a body too, which would otherwise go on as the statement's text.
    std::int32_t status = fetch.HTTP().HeaderInfo().StatusCode();
    if (status < 200 || status > 299) return std::nullopt;
  }
  return statement.Bytes();
}

}  // namespace

std::string ExpiredText(std::time_t expires) {
  std::string when = vcl::StatementTime(expires);  // 2027-01-17T10:47:00Z
  // Characters 0 to 9 are the date and 11 to 15 the time, which makes "2027-01-17 10:47 UTC"; the
  // seconds are dropped.
  when = when.substr(0, 10) + " " + when.substr(11, 5) + " UTC";
  return "The update file has expired (it held until " + when +
         "); it was not used. Check the computer's date and time, or try again later.";
}

TStatementCheck CheckStatement(const std::optional<std::string>& text, const std::string& name,
                               const vcl::TUpdateKeys& keys, std::time_t now) {
  TStatementCheck check;
  std::optional<vcl::TUpdateStatement> statement;
  if (text) statement = vcl::VerifiedStatement(*text, keys.Keys);
  // A statement about another file vouches for nothing here, however well signed.
  if (!statement || statement->Name != name) {
    check.Refusal = kSignatureRefused;
    return check;
  }
  // The expiry second itself is already too late.
  if (now >= statement->Expires) {
    check.Refusal = ExpiredText(statement->Expires);
    return check;
  }
  // The same serial again is the same release fetched once more.
  std::optional<std::int64_t> accepted = vcl::AcceptedSerial(name);
  // With 7 accepted, 6 is refused while 7 and 8 pass; with nothing accepted yet, no serial is too
  // old.
  if (accepted && statement->Serial < *accepted) {
    check.Refusal = kOlderRefused;
    return check;
  }
  check.Statement = statement;
  return check;
}

bool Describes(const vcl::TUpdateStatement& statement, std::int64_t size, const vcl::TSha256Digest& digest) {
  return statement.Size == size && statement.Sha256 == digest;
}

std::optional<std::string> FetchStatement(TUpdateFetch& fetch, const std::string& path) {
  return Fetched(fetch, [&](vcl::TStream& s) { fetch.GetFromServer(path + ".sig", s); });
}

std::optional<std::string> FetchPackageStatement(TUpdateFetch& fetch, const std::string& address) {
  return Fetched(fetch, [&](vcl::TStream& s) {
    if (fetch.Bundle().empty())
      fetch.HTTP().Get(address + ".sig", s);
    else
      fetch.Get(address + ".sig", s);
  });
}

TStatementCheck VerifyDescriptor(TUpdateFetch& fetch, const std::string& path, const std::string& name,
                                 const std::string& bytes, const vcl::TUpdateKeys& keys) {
  // Without keys no statement can hold, so none is fetched.
  if (keys.Keys.empty()) return {std::nullopt, kSignatureRefused};
  TStatementCheck check = CheckStatement(FetchStatement(fetch, path), name, keys, std::time(nullptr));
  if (!check.Statement) return check;
  vcl::TSha256 hash;
  hash.Update(bytes.data(), bytes.size());
  if (!Describes(*check.Statement, static_cast<std::int64_t>(bytes.size()), hash.Final()))
    return {std::nullopt, kSignatureRefused};
  // Kept only now that the bytes match: a statement whose file did not fit must not raise the
  // serial that later ones are measured by.
  vcl::AcceptSerial(name, check.Statement->Serial);
  return check;
}

}  // namespace updater
