/*
 * Checks the hash, hex, Base64, random and PKCE functions against fixed vectors and against one
 * another. The text formats are tested in both directions and with texts their readers must
 * refuse. Tests on random bytes look at length, alphabet and difference, since the values cannot
 * be known beforehand. The tests share no state and may run in any order.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "base/crypto/hex.h"
#include "base/crypto/pkce.h"
#include "base/crypto/random.h"
#include "base/crypto/sha256.h"

namespace base::crypto {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(Sha256, matches_the_published_test_vectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, incremental_hashing_equals_one_shot_and_restarts_after_finish) {
  std::string data(100'000, 'x');
  // The cast keeps the low 8 bits, and as 7 is odd the data run through all 256 byte values.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256 h;
  // 4093 is no multiple of SHA-256's 64-byte block, so pieces straddle blocks: 24 full pieces and
  // a last one of 1768 bytes.
  for (std::size_t i = 0; i < data.size(); i += 4093) h.update(std::string_view(data).substr(i, 4093));
  EXPECT_EQ(h.finish(), sha256(data));
  // The same object is used again at once, so finish must have left it ready and empty.
  h.update("abc");
  EXPECT_EQ(hex_lower(h.finish()), sha256_hex("abc"));
  // h must not be hashed with after this move; the new object takes over the empty state that the
  // second finish left.
  Sha256 moved = std::move(h);
  EXPECT_EQ(moved.finish(), sha256(""));
}

TEST(Hex, writes_lower_case_and_reads_strictly) {
  std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(hex_decode("000FA5ff"), bytes);
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("0g"));
  EXPECT_TRUE(is_hex_lower(sha256_hex("x"), 64));
  EXPECT_FALSE(is_hex_lower("ABCD", 4));
  EXPECT_FALSE(is_hex_lower("abcd", 5));
}

TEST(Base64, encodes_the_rfc_4648_vectors_in_both_alphabets) {
  struct Case {
    std::string in, std, url;
  };
  // Lengths 0 to 6 meet each padding case at least twice. The last entry splits into 62, 63, 62,
  // 63, the two numbers whose characters differ between the alphabets.
  for (const auto& c : std::vector<Case>{{"", "", ""},
                                         {"f", "Zg==", "Zg"},
                                         {"fo", "Zm8=", "Zm8"},
                                         {"foo", "Zm9v", "Zm9v"},
                                         {"foob", "Zm9vYg==", "Zm9vYg"},
                                         {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                         {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                         {"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
    EXPECT_EQ(base64_encode(c.in), c.std) << c.in;
    EXPECT_EQ(base64url_encode(c.in), c.url) << c.in;
    auto s = base64_decode(c.std);
    // ASSERT ends the test here on failure, before the next line reads an empty optional.
    ASSERT_TRUE(s) << c.std;
    EXPECT_EQ(as_text(*s), c.in);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(as_text(*u), c.in);
  }
}

TEST(Base64, decoders_refuse_every_non_canonical_text) {
  // "Zh==" has the shape of "Zg==", but 'h' is 33 where 'g' is 32, which leaves a set bit after
  // the last full byte.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "-_-_",
                          "Zm=v", "=Zm9", "Zm9v===="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  for (const char* bad : {"Zg==", "Zg=", "Z", "Zm9vY", "Zh", "Zm9", "+/+/", "Zm9v ", "Zm.v"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Random, fills_fresh_bytes) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  EXPECT_NE(a, b);
  std::vector<std::uint8_t> empty;
  fill_random(empty);  // no bytes asked, none written
}

TEST(Pkce, challenge_of_the_rfc_7636_verifier) {
  EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(challenge_for("").size(), 43u);
}

TEST(Pkce, random_tokens_have_the_announced_length_and_alphabet) {
  std::set<std::string> seen;
  for (std::size_t n : {64u, 32u, 1u, 2u, 3u, 0u}) {
    std::string t = random_token(n);
    // Integer form of ceil(4n/3): n = 1 gives 6 / 3 = 2, and n = 2 gives 10 / 3 = 3.
    EXPECT_EQ(t.size(), (4 * n + 2) / 3) << n;
    EXPECT_TRUE(is_base64url(t, t.size(), t.size())) << t;
    EXPECT_EQ(t.find_first_of("=+/"), std::string::npos);
  }
  EXPECT_EQ(random_token(64).size(), 86u);
  EXPECT_EQ(random_token(32).size(), 43u);
  for (int i = 0; i < 200; ++i) seen.insert(random_token(32));
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Pkce, is_base64url_tests_length_then_alphabet) {
  const std::string ok43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
  ASSERT_EQ(ok43.size(), 43u);
  EXPECT_TRUE(is_base64url(ok43, 43, 43));
  EXPECT_FALSE(is_base64url(ok43.substr(1), 43, 43));
  EXPECT_FALSE(is_base64url(ok43 + "a", 43, 43));
  // The NUL shows that the scan goes by length and not by a terminator; '\x80' is negative where
  // char is signed.
  for (char bad : {'=', '+', '/', '.', ' ', '\0', '\x80'}) {
    std::string v = ok43;
    v[20] = bad;
    EXPECT_FALSE(is_base64url(v, 43, 43)) << int(bad);
  }
  EXPECT_TRUE(is_base64url("", 0, 10));
  EXPECT_FALSE(is_base64url("", 1, 10));
  EXPECT_TRUE(is_base64url("abc", 2, 4));
}

}  // namespace
}  // namespace base::crypto
