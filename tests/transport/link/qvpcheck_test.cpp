// Check values of link packets: the worked examples, and CRC-16 against Python's binascii.
#include "transport/link/qvpcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Runs a Python script over the inputs (one hex line each, after an 'x' that keeps an empty
// input on its own line) and reads the number it prints for each.
std::vector<unsigned> PythonAnswers(const std::string& script,
                                    const std::vector<std::vector<uint8_t>>& inputs) {
  std::vector<unsigned> answers;
  char path[] = "/tmp/qvpcheckXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return answers;
  FILE* in = fdopen(fd, "w");
  for (const auto& v : inputs) {
    std::fputc('x', in);
    for (uint8_t b : v) std::fprintf(in, "%02x", b);
    std::fputc('\n', in);
  }
  std::fclose(in);
  std::string command = "python3 -c \"" + script + "\" < " + path;
  FILE* out = popen(command.c_str(), "r");
  unsigned value = 0;
  while (out != nullptr && answers.size() < inputs.size() && std::fscanf(out, "%u", &value) == 1) {
    answers.push_back(value);
  }
  if (out != nullptr && pclose(out) != 0) answers.clear();
  std::remove(path);
  return answers;
}

// Appends an input of random bytes of the length.
void AddRandom(std::vector<std::vector<uint8_t>>& inputs, std::mt19937& rng, size_t length) {
  std::vector<uint8_t> v(length);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  inputs.push_back(std::move(v));
}

// The check function gives what the Python script prints for every input.
void ExpectPythonAgrees(const char* script, const std::vector<std::vector<uint8_t>>& inputs,
                        tQVPCheckFn check) {
  const std::vector<unsigned> expected = PythonAnswers(script, inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(check(inputs[i].data(), inputs[i].size()), expected[i])
        << "length " << inputs[i].size();
  }
}

TEST(QVPCheck, WorkedExamples) {
  struct Case {
    const char* text;
    uint16_t cs, cs4;
  } const cases[] = {
      {"abc", 0x0126, 0xC462},
      {"abcdefgh", 0x0324, 0x9194},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    size_t n = std::char_traits<char>::length(c.text);
    EXPECT_EQ(CalcCS(Bytes(c.text), n), c.cs) << c.text;
    EXPECT_EQ(CalcCS4(Bytes(c.text), n), c.cs4) << c.text;
  }
  EXPECT_EQ(CalcCRC4(Bytes("abc"), 3), 0x9DD6);
  EXPECT_EQ(CalcCRC4(Bytes("123456789"), 9), 0x31C3);  // the CRC-16/XMODEM check value
}

TEST(QVPCheck, SumsWrapWithoutEndAroundCarry) {
  std::vector<uint8_t> ff(1000, 0xFF);
  EXPECT_EQ(CalcCS(ff.data(), ff.size()), (1000u * 0xFFu) & 0xFFFFu);
  // Two words 0xFFFFFFFF sum to 0x1FFFFFFFE mod 2^32 = 0xFFFFFFFE; fold 0xFFFF + 0xFFFE.
  EXPECT_EQ(CalcCS4(ff.data(), 8), static_cast<uint16_t>(0xFFFFu + 0xFFFEu));
  // A final partial word is padded after the data: 0xFF000000.
  EXPECT_EQ(CalcCS4(ff.data(), 1), 0xFF00);
}

// Random inputs of every length up to past a 2,048-byte packet and of 64 KB (long runs of 0xFF
// too, the largest sums), against the definition computed by Python's struct module.
TEST(QVPCheck, Cs4EqualsBigEndianWordSumsInPython) {
  std::mt19937 rng(78);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t len = 0; len <= 2100; len += len < 40 ? 1 : 37) AddRandom(inputs, rng, len);
  for (size_t len : {2047, 2048, 2049, 2055, 65536, 65541}) {
    inputs.emplace_back(len, 0xFF);
    AddRandom(inputs, rng, len);
  }
  ExpectPythonAgrees(
      "import struct,sys\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if not line: continue\n"
      "    b = bytes.fromhex(line[1:]); b += bytes(-len(b) % 4)\n"
      "    s = sum(struct.unpack('>%dI' % (len(b) // 4), b)) % 2**32\n"
      "    print(((s >> 16) + (s & 0xFFFF)) % 65536)\n",
      inputs, &CalcCS4);
}

TEST(QVPCheck, TableAndNames) {
  EXPECT_EQ(CRCTable[0], 0);
  EXPECT_EQ(CRCTable[1], 0x1021);
  EXPECT_STREQ(CheckFnName(&CalcCS), "CS");
  EXPECT_STREQ(CheckFnName(&CalcCS4), "CS4");
  EXPECT_STREQ(CheckFnName(&CalcCRC4), "CRC");
}

TEST(QVPCheck, CrcEqualsPythonCrcHqx) {
  std::mt19937 rng(40);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t len : {0, 1, 2, 3, 7, 8, 63, 255, 256, 1056}) {
    for (int rep = 0; rep < 3; ++rep) AddRandom(inputs, rng, len);
  }
  ExpectPythonAgrees(
      "import binascii,sys\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if line: print(binascii.crc_hqx(bytes.fromhex(line[1:]), 0))\n",
      inputs, &CalcCRC4);
}

}  // namespace
