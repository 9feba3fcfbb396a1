// The signed statements beside each file of the update server, and the serials this user
// accepted: one text per statement, nothing else verifies, and serials only grow.

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "suite/UpdateSerials.h"
#include "suite/UpdateStatement.h"
#include "tests/support/TempFolder.h"

namespace {

// Makes a new key pair for each object, so two signers never share a key. sodium_init returns 1
// when the library is already set up, which is why a second signer passes the check for 0 or more.
struct Signer {
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string Sign(const std::string& message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return signature;
  }
  // The signature covers the body only; StatementText then writes the body again and puts the
  // signature line after it.
  std::string Statement(const vcl::TUpdateStatement& s) const {
    return vcl::StatementText(s, Sign(vcl::StatementBody(s)));
  }
  vcl::TEd25519PublicKey pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

// The cases below search for these values as text, such as "size: 412" or "2027-01-17", so a
// change here has to be made there as well.
vcl::TUpdateStatement Example() {
  vcl::TUpdateStatement s;
  s.Name = "kvupd.cfg";
  s.Size = 412;
  s.Sha256.fill(0xab);
  s.Serial = 1767436020;
  s.Published = *vcl::ParseStatementTime("2027-01-03T10:47:00Z");
  s.Expires = *vcl::ParseStatementTime("2027-01-17T10:47:00Z");
  return s;
}

TEST(UpdateStatementTest, AStatementReadsBackAsWrittenUnderItsKeyOnly) {
  Signer vendor, stranger;
  const vcl::TUpdateStatement s = Example();
  const std::string text = vendor.Statement(s);
  EXPECT_EQ(text.substr(0, text.find("signature: ")),
            "Kelvoran update statement 1\nname: kvupd.cfg\nsize: 412\nsha256: " + vcl::Sha256Hex(s.Sha256) +
                "\nserial: 1767436020\npublished: 2027-01-03T10:47:00Z\nexpires: 2027-01-17T10:47:00Z\n");
  // The stranger's key stands first, so this passes only if the reader goes on to the next key
  // after one that does not match.
  auto read = vcl::VerifiedStatement(text, {stranger.pk, vendor.pk});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Name, "kvupd.cfg");
  EXPECT_EQ(read->Size, 412);
  EXPECT_EQ(read->Sha256, s.Sha256);
  EXPECT_EQ(read->Serial, 1767436020);
  EXPECT_EQ(read->Published, s.Published);
  EXPECT_EQ(read->Expires, s.Expires);
  // Without its final line feed the text still verifies, because the signed body ends before the
  // signature line.
  EXPECT_TRUE(vcl::VerifiedStatement(text.substr(0, text.size() - 1), {vendor.pk})) << "the last LF is not signed";
  vcl::TUpdateStatement largest = s;
  largest.Size = INT64_MAX;
  largest.Serial = INT64_MAX;
  auto large = vcl::VerifiedStatement(vendor.Statement(largest), {vendor.pk});
  ASSERT_TRUE(large) << "64-bit sizes and serials";
  EXPECT_EQ(large->Size, INT64_MAX);
  EXPECT_EQ(large->Serial, INT64_MAX);
  EXPECT_FALSE(vcl::VerifiedStatement(text, {stranger.pk}));
  // An empty key list accepts nothing; it does not switch the check off.
  EXPECT_FALSE(vcl::VerifiedStatement(text, {}));
}

// Every change to a signed statement, and every second spelling of one, is refused.
TEST(UpdateStatementTest, AnyOtherTextIsNoStatement) {
  Signer vendor;
  const vcl::TUpdateStatement s = Example();
  const std::string body = vcl::StatementBody(s);
  // Changes the first occurrence only. A pattern that is not found fails the test, because the
  // unchanged text would no longer show what its case is named for.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Statements signed as they stand: the text is wrong, not the signature.
  auto resigned = [&](const std::string& changedBody) {
    // StatementText can only write a well-formed body, so the text is built from s with the
    // signature of the changed body, and then its first body.size() bytes are exchanged. The
    // signature therefore matches the changed body, and the reader has to refuse the text for its
    // form.
    std::string signature = vendor.Sign(changedBody);
    return vcl::StatementText(s, signature).replace(0, body.size(), changedBody);
  };
  const std::string good = vendor.Statement(s);
  // The cases made with replaced on good keep the old signature and fail on it or on the text
  // around it; those made with resigned fail on their form. The size past 64 bits is INT64_MAX +
  // 1, and 84 base64 characters decode to 63 bytes, one short of a signature.
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a byte of the name changed after signing", replaced(good, "kvupd.cfg", "kvupd.ini")},
      {"the size changed after signing", replaced(good, "size: 412", "size: 413")},
      {"the serial changed after signing", replaced(good, "serial: 1767436020", "serial: 1767436021")},
      {"the expiry changed after signing", replaced(good, "2027-01-17", "2028-01-17")},
      {"CR LF line ends", resigned(replaced(replaced(body, "\n", "\r\n"), "\n", "\r\n"))},
      {"another version", resigned(replaced(body, "statement 1", "statement 2"))},
      {"a line left out", resigned(replaced(body, "serial: 1767436020\n", ""))},
      {"no publication time", resigned(replaced(body, "published: 2027-01-03T10:47:00Z\n", ""))},
      {"lines in another order",
       resigned(replaced(replaced(body, "size: 412\n", ""), "serial:", "size: 412\nserial:"))},
      {"a blank line", resigned(replaced(body, "size: 412\n", "size: 412\n\n"))},
      {"a blank after the colon", resigned(replaced(body, "size: 412", "size:  412"))},
      {"a leading zero in the size", resigned(replaced(body, "size: 412", "size: 0412"))},
      {"a negative size", resigned(replaced(body, "size: 412", "size: -412"))},
      {"a size past 64 bits", resigned(replaced(body, "size: 412", "size: 9223372036854775808"))},
      {"upper-case hex", resigned(replaced(body, vcl::Sha256Hex(s.Sha256), std::string(64, 'A')))},
      {"a short digest", resigned(replaced(body, vcl::Sha256Hex(s.Sha256), std::string(63, 'a')))},
      {"a name with a folder", resigned(replaced(body, "kvupd.cfg", "lupdate/kvupd.cfg"))},
      {"an empty name", resigned(replaced(body, "name: kvupd.cfg", "name: "))},
      {"a date that is none", resigned(replaced(body, "2027-01-17", "2027-02-30"))},
      {"a time without its Z", resigned(replaced(body, "10:47:00Z", "10:47:00"))},
      {"a signature of 63 bytes",
       replaced(good, good.substr(good.find("signature: ")), "signature: " + std::string(84, 'A') + "\n")},
      {"text after the signature", good + "extra\n"},
      {"a second signature line", good + good.substr(good.find("signature: "))},
      {"empty", ""},
      {"the bare signature of the old form", vendor.Sign("Kelvoran\r\n")},
  };
  // Shows that the unchanged statement verifies, so each refusal below comes from the change its
  // case makes.
  EXPECT_TRUE(vcl::VerifiedStatement(good, {vendor.pk}));
  for (auto& c : cases) EXPECT_FALSE(vcl::VerifiedStatement(c.text, {vendor.pk})) << c.name << ":\n" << c.text;
}

// The variable has to be set before the first call, or the serials of the user running the test
// would be read and written. The test makes only the temporary folder; the kelvoran folder in it
// is left to the code under test.
TEST(UpdateSerialsTest, SerialsOnlyGrowAndAreKeptPerNameInTheStateFolder) {
  const kvtest::TempFolder temp("kv-serials");
  ::setenv("XDG_STATE_HOME", temp.Path().c_str(), 1);
  EXPECT_EQ(vcl::UpdateSerialsFile(), temp.Path() + "/kelvoran/update-serials");
  EXPECT_FALSE(vcl::AcceptedSerial("kvupd.cfg"));
  EXPECT_TRUE(vcl::AcceptSerial("kvupd.cfg", 20));
  EXPECT_TRUE(vcl::AcceptSerial("kvupd.ini", 7));
  // True means that the stored serial is at least the given one, not that something was written:
  // after 20, the 12 succeeds and 20 stays. The entry of kvupd.ini in between shows that names are
  // compared each with their own serial.
  EXPECT_TRUE(vcl::AcceptSerial("kvupd.cfg", 12)) << "an older serial is not kept, and that is no failure";
  EXPECT_EQ(vcl::AcceptedSerial("kvupd.cfg"), 20);
  EXPECT_EQ(vcl::AcceptedSerial("kvupd.ini"), 7);
  EXPECT_TRUE(vcl::AcceptSerial("kvupd.ini", 8));
  std::ifstream in(vcl::UpdateSerialsFile());
  std::string text(std::istreambuf_iterator<char>(in), {});
  // The 8 has taken the place of the 7 in the line of kvupd.ini; the file holds one line for a
  // name, not a history.
  EXPECT_EQ(text, "kvupd.cfg 20\nkvupd.ini 8\n");
  // The mask keeps the nine permission bits, which must be exactly 0600: reading and writing for
  // the owner, nothing for group and others.
  EXPECT_EQ(std::filesystem::status(vcl::UpdateSerialsFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
