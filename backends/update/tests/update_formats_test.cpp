// The readers of what the update server sends: versions, the manifest within its bounds, and the
// package's ustar archive with every way a path or a header could mislead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_crypto.h"
#include "update_formats.h"

namespace {

using qzupdate::ParseManifest;
using qzupdate::ParseVersion;
using qzupdate::ReadUstar;

// Parts left out count as zero, so "4" reads as {4, 0, 0, 0}. Each part must fit 16 bits: 65535
// passes, 65536 does not. A sign, a space, an empty part or a fifth part refuses the whole text,
// and so does "000001", although its value is only 1.
TEST(UpdateVersions, OneToFourDottedNumbersUpTo65535) {
  struct Case {
    const char* text;
    bool ok;
    qzupdate::Version v;
  } cases[] = {
      {"3.30.0.58", true, {3, 30, 0, 58}},
      {"4", true, {4, 0, 0, 0}},
      {"65535.0", true, {65535, 0, 0, 0}},
      {"65536", false, {}},
      {"1.2.3.4.5", false, {}},
      {"", false, {}},
      {"1..2", false, {}},
      {"1.2.", false, {}},
      {" 1", false, {}},
      {"1.a", false, {}},
      {"-1", false, {}},
      {"000001", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = ParseVersion(c.text);
    // Fatal, unlike EXPECT_EQ, so a version wrongly refused ends the test here instead of letting
    // *v read an empty optional.
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.v);
    }
  }
}

// An empty argument leaves its line out altogether rather than writing an empty value; the "no
// version", "no package", "no size" and "no hash" cases rely on this.
std::string Section(const std::string& version, const std::string& package, const std::string& size,
                    const std::string& hash) {
  std::string s = "[VELOR_QZ_SR_330_XYZ]\r\n";
  if (!version.empty()) s += "Version=" + version + "\r\n";
  if (!package.empty()) s += "Package=" + package + "\r\n";
  if (!size.empty()) s += "Size=" + size + "\r\n";
  if (!hash.empty()) s += "SHA256=" + hash + "\r\n";
  return s;
}

TEST(UpdateManifest, TheProductsSectionIsReadWithinItsBounds) {
  const std::string hash = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const std::string url = "http://127.0.0.1:8080/ombrel/package.tar";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"complete", "[Other]\nVersion=9\n" + Section("3.30.0.59", url, "10240", hash), true},
      {"https", Section("3.30.0.59", "https://update.example/p.tar", "1", hash), true},
      {"largest package", Section("1", url, "268435456", hash), true},
      {"package over 256 MiB", Section("1", url, "268435457", hash), false},
      {"empty package", Section("1", url, "0", hash), false},
      {"size with a sign", Section("1", url, "+5", hash), false},
      {"no version", Section("", url, "1", hash), false},
      {"five-part version", Section("1.2.3.4.5", url, "1", hash), false},
      {"no package", Section("1", "", "1", hash), false},
      {"ftp package", Section("1", "ftp://h/p.tar", "1", hash), false},
      {"url of 2048", Section("1", "http://h/" + std::string(2048 - 9, 'a'), "1", hash), true},
      {"url over 2048", Section("1", "http://h/" + std::string(2048 - 8, 'a'), "1", hash), false},
      {"no size", Section("1", url, "", hash), false},
      {"no hash", Section("1", url, "1", ""), false},
      {"hash of 63", Section("1", url, "1", hash.substr(1)), false},
      {"hash not hex", Section("1", url, "1", "g" + hash.substr(1)), false},
      {"another product only", "[VELOR_QZ_RO_330_XYZ]\nVersion=1\nPackage=" + url + "\nSize=1\nSHA256=" + hash, false},
      {"over 64 KiB", Section("1", url, "1", hash) + ";" + std::string(64 * 1024, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = ParseManifest(c.text, "VELOR_QZ_SR_330_XYZ");
    EXPECT_EQ(m.has_value(), c.ok);
  }
  // The section is asked for in lower case and must still be found: product codes match without
  // regard to case.
  const auto m = ParseManifest(Section("3.30.0.59", url, "10240", hash), "velor_qz_sr_330_xyz");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "3.30.0.59");
  EXPECT_EQ(m->packageUrl, url);
  EXPECT_EQ(m->size, 10240u);
  // Byte i comes from digits 2i and 2i + 1: byte 5 is the pair "55" at digits 10 and 11, byte 31
  // the final upper-case "FF".
  EXPECT_EQ(m->sha256[0], 0x00);
  EXPECT_EQ(m->sha256[31], 0xFF);
  EXPECT_EQ(m->sha256[5], 0x55);
}

// A raw ustar header, written field by field so the reader is checked against the format, not against
// its own writer.
std::string RawHeader(const std::string& name, size_t size, char type = '0', const std::string& prefix = "") {
  // Starting from NULs ends each text that is shorter than its field. A name must fit in 100
  // bytes, as put does not check field widths.
  std::string h(512, '\0');
  // Each field's bytes in place; the header keeps its 512 bytes.
  auto put = [&](size_t offset, const std::string& bytes) { h.replace(offset, bytes.size(), bytes); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  char octal[13];
  // Eleven octal digits, so 700 becomes "00000001274"; the field's twelfth byte stays NUL.
  std::snprintf(octal, sizeof octal, "%011zo", size);
  put(124, octal);
  put(136, "00000000000");
  h[156] = type;
  // Split in two because "\000" would be read as one octal escape, swallowing both version digits.
  // The length 8 is given since a plain C string would end at the NUL.
  put(257, std::string("ustar\0"
                       "00",
                       8));
  put(345, prefix);
  // The checksum counts its own eight bytes as spaces, so they are filled in first, and every
  // other field must already be in place or the sum is stale.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(octal, sizeof octal, "%06o", sum);
  put(148, octal);
  h[154] = '\0';
  return h;
}

// The outer modulo keeps data that already fill whole blocks, or are empty, from gaining another
// 512 bytes. For 700 bytes, 700 % 512 is 188, so 324 NULs bring them to 1024.
std::string Data(const std::string& bytes) { return bytes + std::string((512 - bytes.size() % 512) % 512, '\0'); }
std::string End() { return std::string(1024, '\0'); }

TEST(UpdateArchive, RegularFilesWithRelativePathsAreReadAndEverythingElseIsRefused) {
  // Offsets count from the archive's start: the first data begin at 512 and fill two blocks, the
  // second header is at 1536 and "hello" at 2048.
  const std::string good =
      RawHeader("qzresen.lrc", 700) + Data(std::string(700, 'r')) + RawHeader("sub/a.txt", 5) + Data("hello") + End();
  const auto entries = ReadUstar(good);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].path, "qzresen.lrc");
  EXPECT_EQ(good.substr((*entries)[0].offset, (*entries)[0].size), std::string(700, 'r'));
  EXPECT_EQ((*entries)[1].path, "sub/a.txt");
  EXPECT_EQ(good.substr((*entries)[1].offset, (*entries)[1].size), "hello");

  // The prefix joins the name with a '/'.
  const auto joined = ReadUstar(RawHeader("b.txt", 1, '0', std::string(120, 'p')) + Data("b") + End());
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)[0].path, std::string(120, 'p') + "/b.txt");

  std::string badSum = RawHeader("a", 1);
  badSum[0] = 'b';
  std::string badSize = RawHeader("a", 1);
  badSize[124] = '9';
  // Each archive must be refused as a whole, not just its bad entry. "data cut short" claims 2000
  // bytes where 1536 follow, end blocks included. "the same path twice" differs only in case,
  // because "a" and "A" name one file on Windows.
  struct Case {
    const char* what;
    std::string archive;
  } refused[] = {
      {"parent folder", RawHeader("../x", 1) + Data("x") + End()},
      {"parent inside", RawHeader("a/../../x", 1) + Data("x") + End()},
      {"absolute path", RawHeader("/etc/x", 1) + Data("x") + End()},
      {"drive", RawHeader("C:x", 1) + Data("x") + End()},
      {"backslash", RawHeader("a\\..\\x", 1) + Data("x") + End()},
      {"empty component", RawHeader("a//x", 1) + Data("x") + End()},
      {"dot component", RawHeader("./x", 1) + Data("x") + End()},
      {"control character", RawHeader("a\nb", 1) + Data("x") + End()},
      {"symbolic link", RawHeader("l", 0, '2') + End()},
      {"hard link", RawHeader("l", 0, '1') + End()},
      {"folder", RawHeader("d/", 0, '5') + End()},
      {"long-name extension", RawHeader("././@LongLink", 1, 'L') + Data("x") + End()},
      {"bad checksum", badSum + Data("x") + End()},
      {"bad octal size", badSize + Data("x") + End()},
      {"data cut short", RawHeader("a", 2000) + Data("x") + End()},
      {"no end", RawHeader("a", 1) + Data("x")},
      {"bytes after the end", RawHeader("a", 1) + Data("x") + End() + Data("junk")},
      {"not whole blocks", RawHeader("a", 1) + Data("x") + End() + "x"},
      {"the same path twice", RawHeader("a", 1) + Data("x") + RawHeader("A", 1) + Data("y") + End()},
      {"not ustar", std::string(100, 'a') + std::string(924, '\0')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadUstar(c.archive));
  }
}

TEST(UpdateArchive, ThePackageBuildersHeadersReadBack) {
  // These 221 characters exceed the 100-byte name field, so the header has to split them at the
  // '/': 130 into the prefix, which holds 155, and 90 into the name.
  const std::string longPath = std::string(130, 'd') + "/" + std::string(90, 'f');
  const std::string archive =
      qzupdate::UstarHeader("x.bin", 3, 0) + Data("abc") + qzupdate::UstarHeader(longPath, 0, 0) + End();
  const auto entries = ReadUstar(archive);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].path, longPath);
  // With no '/' to split at, 101 characters cannot be stored, and the builder answers with an
  // empty string rather than a cut name.
  EXPECT_TRUE(qzupdate::UstarHeader(std::string(101, 'n'), 0, 0).empty());
}

TEST(UpdateSignature, OnlyTheKeysOwnSignatureOfTheVerySameBytesVerifies) {
  std::string privateA, publicA, privateB, publicB;
  ASSERT_TRUE(qzupdate::GenerateKeyPair(privateA, publicA));
  ASSERT_TRUE(qzupdate::GenerateKeyPair(privateB, publicB));
  const std::string message = "[P]\r\nVersion=2\r\n";
  const std::string signature = qzupdate::Sign(privateA, message);
  // Fatal because the cases below alter byte 10 and drop the last byte of a full-length signature.
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(qzupdate::VerifySignature(publicA, message, signature));
  EXPECT_FALSE(qzupdate::VerifySignature(publicB, message, signature));
  EXPECT_FALSE(qzupdate::VerifySignature(publicA, message + " ", signature));
  std::string flipped = signature;
  flipped[10] ^= 1;
  EXPECT_FALSE(qzupdate::VerifySignature(publicA, message, flipped));
  EXPECT_FALSE(qzupdate::VerifySignature(publicA, message, signature.substr(0, 63)));
  EXPECT_FALSE(qzupdate::VerifySignature(privateA, message, signature));  // a private key is no trusted key
  EXPECT_FALSE(qzupdate::VerifySignature("", message, signature));
  // SHA-256 of "abc", as its standard gives it.
  const auto digest = qzupdate::Sha256("abc");
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[1], 0x78);
  EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
