// Login credential verifiers: RFC 1939's APOP example, RFC 2195's CRAM-MD5 example, RFC 2104's
// and RFC 2202's HMAC-MD5 vectors, the NT and LAN Manager responses of the published NTLM v1
// example (user "User", password "Password", challenge 0123456789abcdef), the NT and LM hashes
// checked against passlib, and the dispatch by login method with its safe refusals.
#include "server/login/loginverify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/crypto/zqdes.h"
#include "base/crypto/zqdigest.h"
#include "base/text/zqtranslate.h"
#include "transport/link/rsakey.h"

namespace {

// The length goes in one byte ahead of the text, so the text must be 255 characters or shorter:
// "Joe" becomes the four bytes 3, 'J', 'o', 'e'.
std::string Pascal(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// The pointer leads into the string's own buffer: it holds only while the string lives and is not
// changed. A temporary such as P(Pascal("secret")) lasts to the end of the full expression, long
// enough for the call it is passed to.
ConstStringPtr P(const std::string& s) { return reinterpret_cast<ConstStringPtr>(s.data()); }

// Key and data are passed as C strings, so a zero byte in either would cut it short. The result is
// 32 lower-case hexadecimal digits and a terminator, hence 33 bytes.
std::string Hmac(const std::string& key, const std::string& data) {
  char out[33];
  CRAM_MD5_Compute(key.c_str(), data.c_str(), out);
  return out;
}

class LoginVerify : public ::testing::Test {
 protected:
  void SetUp() override { ZQInitTranslators(); }
};

TEST_F(LoginVerify, ApopMatchesRfc1939) {
  const char* challenge = "<1896.697170952@dbc.mtview.ca.us>";
  EXPECT_EQ(1, APOP_Verify("tanstaaf", challenge, "c4c9334bac560ecc979e58001b3e22fb"));
  // Only the first 32 characters count; case matters; short and missing texts are refused.
  EXPECT_EQ(1, APOP_Verify("tanstaaf", challenge, "c4c9334bac560ecc979e58001b3e22fb trailing"));
  EXPECT_EQ(0, APOP_Verify("tanstaaf", challenge, "C4C9334BAC560ECC979E58001B3E22FB"));
  EXPECT_EQ(0, APOP_Verify("tanstaaf", challenge, "c4c9334bac560ecc979e58001b3e22f"));
  EXPECT_EQ(0, APOP_Verify("tanstaag", challenge, "c4c9334bac560ecc979e58001b3e22fb"));
  EXPECT_EQ(0, APOP_Verify(nullptr, challenge, "c4c9334bac560ecc979e58001b3e22fb"));
}

TEST_F(LoginVerify, CramMd5MatchesRfc2195AndRefusesUpperCase) {
  const char* challenge = "<1896.697170952@postoffice.reston.mci.net>";
  EXPECT_EQ(1, CRAM_MD5_Verify("tanstaaftanstaaf", challenge, "b913a602c7eda7a495b4e6e7334d3890"));
  EXPECT_EQ(0, CRAM_MD5_Verify("tanstaaftanstaaf", challenge, "B913A602C7EDA7A495B4E6E7334D3890"));
  EXPECT_EQ("b913a602c7eda7a495b4e6e7334d3890", Hmac("tanstaaftanstaaf", challenge));
}

TEST_F(LoginVerify, HmacMd5MatchesRfc2104And2202) {
  struct tRow {
    std::string key;
    std::string data;
    const char* digest;
  };
  const tRow rows[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      // A key longer than the block is hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].digest, Hmac(rows[i].key, rows[i].data));
    EXPECT_EQ(1, CRAM_MD5_Verify(rows[i].key.c_str(), rows[i].data.c_str(), rows[i].digest));
  }
}

TEST_F(LoginVerify, MD5UserUpperCasesThePasswordOnly) {
  uint8_t out[64];
  const std::string user = Pascal("Joe");
  MD5User(P(user), P(Pascal("secret")), out);
  MD5 md5;
  md5.Update("JoeSECRET", 9);
  EXPECT_EQ(std::string(md5.Final()), std::string(reinterpret_cast<char*>(out + 1), out[0]));
  uint8_t again[64];
  MD5User(P(user), P(Pascal("SeCrEt")), again);
  // Compares the length byte and the 32 digits after it. The rest of both 64-byte arrays was never
  // set by this test and must stay out of the comparison.
  EXPECT_EQ(0, std::memcmp(out, again, 33));
  // At most 12 characters of the password take part.
  MD5User(P(user), P(Pascal("abcdefghijklXYZ")), out);
  // The digest object is used again after Final, so this relies on Final leaving it ready for a
  // new text. 15 is the three characters of "Joe" and the twelve that count; "XYZ" drops out.
  md5.Update("JoeABCDEFGHIJKL", 15);
  EXPECT_EQ(std::string(md5.Final()), std::string(reinterpret_cast<char*>(out + 1), out[0]));
}

// The published NTLM v1 example.
constexpr const char* kChallenge = "0123456789abcdef";
// Each response is 48 hexadecimal digits, 24 bytes: the challenge's 8 bytes encrypted under three
// DES keys taken from the password's hash.
constexpr const char* kNTResponse = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
constexpr const char* kLMResponse = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";

TEST_F(LoginVerify, SmbNtMatchesThePublishedResponseAndSessionKey) {
  uint8_t key[16] = {};
  EXPECT_EQ(1, SMB_NT_Verify("Password", 10000, kChallenge, kNTResponse, key));
  char hex[33];
  // Each call writes two digits and a terminator, which the next call overwrites; the last
  // terminator lands in hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
  EXPECT_STREQ("d87262b0cde4b1cb7499becccdf10784", hex);
  // The NT hash keeps letter case, so "password" fails where "Password" passes. The two checks
  // after it cut one digit, from the challenge (15 of 16) and from the response (47 of 48).
  EXPECT_EQ(0, SMB_NT_Verify("password", 10000, kChallenge, kNTResponse, nullptr));
  EXPECT_EQ(0, SMB_NT_Verify("Password", 10000, "0123456789abcde", kNTResponse, nullptr));
  EXPECT_EQ(0, SMB_NT_Verify("Password", 10000, kChallenge,
                             std::string(kNTResponse, 47).c_str(), nullptr));
}

TEST_F(LoginVerify, SmbLmMatchesThePublishedResponseAndIgnoresCase) {
  uint8_t key[16];
  EXPECT_EQ(1, SMB_LM_Verify("Password", kChallenge, kLMResponse, key));
  EXPECT_EQ(1, SMB_LM_Verify("PASSWORD", kChallenge, kLMResponse, nullptr));
  // Only eight bytes are listed, so the other eight are zero. The key array above starts without
  // values, so the verifier itself has to write those zeros for the comparison to hold.
  const uint8_t expected[16] = {0xe5, 0x2c, 0xac, 0x67, 0x41, 0x9a, 0x9a, 0x22};
  EXPECT_EQ(0, std::memcmp(expected, key, 16));
  EXPECT_EQ(0, SMB_LM_Verify("Passw0rd", kChallenge, kLMResponse, nullptr));
}

// passlib (written apart from this code) computes the NT and LM hashes; the verifiers accept
// the responses built from them.
TEST_F(LoginVerify, HashesAgreeWithPasslib) {
  // LM hashes a password as two halves of seven characters: "x" leaves the second half empty,
  // "Password" puts one character in it and "TwelveChars!" five.
  const char* passwords[] = {"Password", "tanstaaf", "x", "TwelveChars!"};
  for (const char* pw : passwords) {
    SCOPED_TRACE(pw);
    // The password reaches Python as sys.argv[1] through single quotes in a shell command, so a
    // password added to the list must not contain a single quote.
    const std::string command = std::string("/usr/bin/python3 -c \"import sys; from passlib.hash "
                                            "import nthash, lmhash; print(nthash.hash(sys.argv[1])"
                                            ", lmhash.hash(sys.argv[1]))\" '") + pw + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char nt[40] = {};
    char lm[40] = {};
    // Without Python or passlib nothing is printed, fewer than two words are read and the test
    // fails here rather than being skipped.
    ASSERT_EQ(2, std::fscanf(pipe, "%39s %39s", nt, lm));
    ASSERT_EQ(0, pclose(pipe));
    for (int kind = 0; kind < 2; ++kind) {
      // The 16 hash bytes are followed by zeros because the response needs 21 bytes of key, three
      // pieces of seven. The last piece, bytes 14 to 20, is two hash bytes and five zeros.
      uint8_t key[24] = {};
      for (int i = 0; i < 16; ++i) {
        unsigned v;
        std::sscanf((kind == 0 ? nt : lm) + 2 * i, "%2x", &v);
        key[i] = static_cast<uint8_t>(v);
      }
      uint8_t out[24];
      // The same challenge as kChallenge, as bytes instead of digits; the two must change
      // together.
      uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
      for (int part = 0; part < 3; ++part) {
        uint8_t des[8];
        Convert56BitKeyTo64(key + 7 * part, des);
        // DESEncrypt works in place, so the challenge is first copied to where this third of the
        // response belongs.
        std::memcpy(out + 8 * part, plain, 8);
        DESEncrypt(out + 8 * part, des);
      }
      char response[49];
      for (int i = 0; i < 24; ++i) std::snprintf(response + 2 * i, 3, "%02x", out[i]);
      if (kind == 0) {
        EXPECT_EQ(1, SMB_NT_Verify(pw, 10000, kChallenge, response, nullptr));
      } else {
        EXPECT_EQ(1, SMB_LM_Verify(pw, kChallenge, response, nullptr));
      }
    }
  }
}

// ---- The dispatch ----

struct Check {
  // These strings own the bytes that the pointers in check lead to. The default passwords differ
  // only in the case of the first letter.
  std::string user = Pascal("Joe");
  std::string stored = Pascal("Secret1");
  std::string request = Pascal("secret1");
  tLoginCheck check;
  tLoginMaterial material;
  Check(int16_t method) {
    check.method = method;
    check.userNameAsSent = P(user);
    check.storedPassword = P(stored);
    check.requestPassword = P(request);
    material.formOpen = true;
  }
  // The pointers are set again on each run because tests assign new strings after construction,
  // which can move the buffers or change their contents.
  int Run(uint8_t* key = nullptr, bool* keySet = nullptr) {
    check.userNameAsSent = P(user);
    check.storedPassword = P(stored);
    check.requestPassword = P(request);
    return VerifyLoginCredentials(check, material, key, keySet);
  }
};

TEST_F(LoginVerify, PlainPasswordIgnoresCaseAndAnEmptyStoredPasswordAcceptsNothing) {
  Check c(kLoginPlain);
  c.material.formOpen = false;  // method 0 does not need the form
  EXPECT_EQ(1, c.Run());
  c.request = Pascal("Secret2");
  EXPECT_EQ(0, c.Run());
  c.stored = Pascal("");
  c.request = Pascal("");
  // The two passwords are equal here, both of length 0, and the login is still refused.
  EXPECT_EQ(0, c.Run());
  c.request = Pascal("anything");
  EXPECT_EQ(0, c.Run());
}

TEST_F(LoginVerify, ChallengeMethodsNeedTheForm) {
  for (int16_t method : {kLoginAPOP, kLoginCRAM, kLoginMD5Keyed, kLoginSMBNT, kLoginEncrypted}) {
    SCOPED_TRACE(method);
    Check c(method);
    c.material.formOpen = false;
    c.material.outerChallenge = "<1@x>";
    c.material.serverChallenge = std::string(32, 'a');
    // This is the right CRAM response for the stored password, so for that method only the closed
    // form can be the cause of the refusal.
    c.material.response = Hmac("Secret1", "<1@x>");
    EXPECT_EQ(0, c.Run());
  }
}

TEST_F(LoginVerify, ApopAndCramByMethod) {
  Check apop(kLoginAPOP);
  apop.material.outerChallenge = "<1896.697170952@dbc.mtview.ca.us>";
  MD5 md5;
  // APOP digests the challenge followed directly by the password: 33 and 7 characters make 40.
  md5.Update("<1896.697170952@dbc.mtview.ca.us>Secret1", 40);
  apop.material.response = md5.Final();
  EXPECT_EQ(1, apop.Run());
  apop.stored = Pascal("Secret2");
  EXPECT_EQ(0, apop.Run());

  Check cram(kLoginCRAM);
  cram.material.outerChallenge = "<2@host>";
  cram.material.response = Hmac("Secret1", "<2@host>");
  EXPECT_EQ(1, cram.Run());
  // The empty key's response does not open an account without a password.
  cram.stored = Pascal("");
  cram.material.response = Hmac("", "<2@host>");
  EXPECT_EQ(0, cram.Run());
}

TEST_F(LoginVerify, Md5KeyedAcceptsThePasswordTypedInAnyCase) {
  for (const char* typed : {"secret1", "SECRET1", "Secret1"}) {
    SCOPED_TRACE(typed);
    Check c(kLoginMD5Keyed);
    c.material.serverChallenge = "0123456789abcdef0123456789abcdef";
    uint8_t key[64];
    MD5User(P(c.user), P(Pascal(typed)), key);
    const std::string keyText(reinterpret_cast<char*>(key + 1), key[0]);
    // The HMAC key is the digest text without its length byte. MD5User upper-cases the password,
    // so all three spellings give the same key.
    c.material.response = Hmac(keyText, c.material.serverChallenge);
    EXPECT_EQ(1, c.Run());
    // A response computed for a different challenge must fail, so an old one cannot be used again.
    c.material.response = Hmac(keyText, "another challenge");
    EXPECT_EQ(0, c.Run());
  }
}

TEST_F(LoginVerify, SmbMethodsOnlyForCifsAndGiveTheSessionKey) {
  Check c(kLoginSMBNT);
  c.stored = Pascal("Password");
  c.material.outerChallenge = kChallenge;
  c.material.response = kNTResponse;
  uint8_t key[16] = {};
  // Starts as true so that the refused run has to clear it, not merely leave it alone.
  bool keySet = true;
  EXPECT_EQ(0, c.Run(key, &keySet));
  EXPECT_FALSE(keySet);
  c.check.clientKind = kClientKindCIFS;
  EXPECT_EQ(1, c.Run(key, &keySet));
  EXPECT_TRUE(keySet);
  // The first byte of the session key checked in full in the published NT example above.
  EXPECT_EQ(0xd8, key[0]);
  Check lm(kLoginSMBLM);
  lm.stored = Pascal("Password");
  lm.check.clientKind = kClientKindCIFS;
  lm.material.outerChallenge = kChallenge;
  lm.material.response = kLMResponse;
  EXPECT_EQ(1, lm.Run(key, &keySet));
  // The array still held the NT session key, whose last byte is 0x84. Zero here shows that the LM
  // key, with its empty second half, replaced all of it.
  EXPECT_EQ(0, key[15]);
}

TEST_F(LoginVerify, ExtensionMethodAsksTheExtensionAndRefusesWithoutOne) {
  Check c(kLoginExtension);
  EXPECT_EQ(0, c.Run());
  // The hook answers 0 to accept and an error number to refuse. It recognises its arguments by
  // their length bytes, 3 for "Joe" and 7 for the password.
  gDBGetAuthenticationProc = [](ConstStringPtr user, ConstStringPtr pw) {
    return user[0] == 3 && pw[0] == 7 ? 0 : 1030;
  };
  EXPECT_EQ(1, c.Run());
  // The hook is global and outlives this test, so one that accepts nobody is left in place.
  gDBGetAuthenticationProc = [](ConstStringPtr, ConstStringPtr) { return 1017; };
}

// Method 7: the client XORs the length-prefixed password with the challenge and encrypts it to
// the server's public key.
std::string EncryptedBlock(tRSAKey* key, const std::string& password,
                           const std::string& challenge) {
  // The challenge is XORed as text, over the length byte too. With "Secret1" and a challenge
  // starting "00", byte 0 is 7 ^ 0x30 = 0x37 and byte 1 is 'S' ^ 0x30 = 0x63. Past the password
  // the zero padding takes on the challenge's own characters. Neither text may run past the 128
  // bytes.
  uint8_t plain[128] = {};
  plain[0] = static_cast<uint8_t>(password.size());
  std::memcpy(plain + 1, password.data(), password.size());
  for (size_t i = 0; i < challenge.size(); ++i) plain[i] ^= static_cast<uint8_t>(challenge[i]);
  uint8_t cipher[128];
  if (RSAPublicEncrypt(128, plain, cipher, key) != 128) return {};
  std::string hex;
  char two[3];
  for (uint8_t b : cipher) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

TEST_F(LoginVerify, EncryptedPasswordNeedsTheKeyAndTheDirectoryService) {
  tRSAKey* key = GenerateRSAKey(1024, 65537);
  ASSERT_NE(nullptr, key);
  // Static because a lambda used as a plain function pointer cannot capture a local variable.
  static std::string seen;
  gDSGetAuthenticationProc = [](ConstStringPtr, ConstStringPtr pw) {
    seen.assign(reinterpret_cast<const char*>(pw + 1), pw[0]);
    return seen == "Secret1" ? 0 : 1030;
  };
  Check c(kLoginEncrypted);
  c.material.serverChallenge = "00112233445566778899aabbccddeeff";
  c.material.encrypted = EncryptedBlock(key, "Secret1", c.material.serverChallenge);
  c.check.serverKey = key;
  // Refused while the directory-service mode is 0 or 1.
  for (int32_t mode : {0, 1}) {
    c.check.dsMode = mode;
    EXPECT_EQ(0, c.Run());
  }
  for (int32_t mode : {2, 3}) {
    c.check.dsMode = mode;
    EXPECT_EQ(1, c.Run());
    // The request field holds "secret1" in lower case, so the capital S proves that the hook was
    // given the password decrypted from the block.
    EXPECT_EQ("Secret1", seen);
  }
  // Without a key the block is not taken as it came: refused.
  c.check.serverKey = nullptr;
  EXPECT_EQ(0, c.Run());
  c.check.serverKey = key;
  // A block that is not the right hexadecimal text is refused.
  c.material.encrypted[0] = 'z';
  EXPECT_EQ(0, c.Run());
  c.material.encrypted = std::string(256, 'f');  // above the modulus: does not decrypt
  EXPECT_EQ(0, c.Run());
  gDSGetAuthenticationProc = [](ConstStringPtr, ConstStringPtr) { return 1030; };
  // The test owns the key and c.check still points to it, so no run may follow this line.
  FreeRSAKey(key);
}

TEST_F(LoginVerify, UnknownMethodsAreRefused) {
  for (int16_t method : {int16_t(8), int16_t(-1), int16_t(100)}) {
    // The stored and requested passwords match by default, so the method number alone causes the
    // refusal.
    Check c(method);
    EXPECT_EQ(0, c.Run());
  }
}

}  // namespace
