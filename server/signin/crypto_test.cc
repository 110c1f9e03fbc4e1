/*
 * Checks the encoding, hashing and random helpers against fixed values and properties, and also
 * the e-mail, form and HTML helpers of the sign-in code. The tests share no state and need no
 * server or store.
 */
#include "server/signin/crypto.h"

#include <gtest/gtest.h>

#include "server/signin/reset_page.h"
#include "server/signin/signin_service.h"

namespace server::signin {
namespace {

TEST(CryptoTest, Base64UrlRoundTripsAndRejectsJunk) {
  // Lengths 0 to 3 cover each way a base64 group can end. The last string needs its explicit
  // length because it contains a NUL; it encodes to "__4AAQ", which uses the URL-safe alphabet.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\xff\xfe\x00\x01", 4)}) {
    auto back = Base64UrlDecode(Base64UrlEncode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  // '+' and '/' belong to standard base64 and must fail here.
  EXPECT_FALSE(Base64UrlDecode("a+b/").has_value());
  EXPECT_FALSE(Base64UrlDecode("!!!").has_value());
  EXPECT_EQ(Base64UrlDecode("Zm9v=="), std::optional<std::string>("foo"));
}

TEST(CryptoTest, PasswordHashIsArgon2idAndSalted) {
  // One pass over 64 KiB keeps the test quick.
  HashCost cheap{1, 64 * 1024};
  auto a = HashPassword("correct horse", cheap);
  auto b = HashPassword("correct horse", cheap);
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rfind("$argon2id$", 0), 0u);
  EXPECT_NE(*a, *b) << "each hash has its own salt";
  EXPECT_EQ(a->find("correct"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("correct horse", *a));
  EXPECT_FALSE(VerifyPassword("correct horsf", *a));
  EXPECT_FALSE(VerifyPassword("correct horse", "not a hash"));
}

TEST(CryptoTest, RandomTokensDiffer) {
  EXPECT_NE(RandomToken(), RandomToken());
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(RandomToken(32).size(), 43u);
  std::string id = RandomId(28);
  EXPECT_EQ(id.size(), 28u);
  for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoTest, EmailCheck) {
  struct Case {
    const char* email;
    bool ok;
  };
  // The case with CR LF matters because an address containing a line break could add a header to
  // an outgoing mail.
  const Case cases[] = {{"a@b.co", true},        {"First.Last+tag@example.org", true},
                        {"", false},             {"plain", false},
                        {"@b.co", false},        {"a@", false},
                        {"a@b", false},          {"a@@b.co", false},
                        {"a b@c.de", false},     {"a@b.co\r\nBcc: x@y.z", false},
                        {"a@.co", false},        {"a@b.co.", false},
                        {"<a@b.co>", false}};
  for (const Case& c : cases) EXPECT_EQ(ValidEmail(c.email), c.ok) << c.email;
}

TEST(CryptoTest, FormDecodingAndEscaping) {
  // "%2B" must stay a plus while a bare '+' becomes a space, so the plus signs cannot be replaced
  // after percent-decoding. A field without '=' is dropped.
  auto form = ParseForm("token=a%2Bb&password=p+w%21&confirm=&junk");
  EXPECT_EQ(form["token"], "a+b");
  EXPECT_EQ(form["password"], "p w!");
  EXPECT_EQ(form["confirm"], "");
  EXPECT_EQ(form.count("junk"), 0u);
  // Incomplete or non-hex escapes pass through unchanged.
  EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");
  // The ampersands of inserted entities must not be escaped a second time.
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace server::signin
