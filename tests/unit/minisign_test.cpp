// minisign signatures as the minisign tool makes them: both of its forms verify, and every
// change to the file, the key or the signature is refused.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "support/release_fixture.hpp"

namespace tolmi::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::SigningKey;

std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Two key pairs and a file signed in both forms, made once by minisign.
class MinisignFiles : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "tolmi-minisign-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    std::string why;
    auto made = SigningKey::make(folder / "key", &why);
    ASSERT_TRUE(made) << why;
    auto other = SigningKey::make(folder / "other", &why);
    ASSERT_TRUE(other) << why;
    key = std::make_unique<SigningKey>(*made);
    other_key = std::make_unique<SigningKey>(*other);
    content = "the program's bytes\n" + std::string(100000, 'x');
    testing::write_bytes(folder / "package", content);
    prehashed = key->sign(folder / "package", "timestamp:1 file:package");
    legacy = key->sign(folder / "package", "timestamp:1 file:package", true);
    by_other = other_key->sign(folder / "package", "timestamp:1 file:package");
    ASSERT_FALSE(prehashed.empty());
    ASSERT_FALSE(legacy.empty());
    ASSERT_FALSE(by_other.empty());
  }
  static void TearDownTestSuite() { fs::remove_all(folder); }

  static PublicKey public_key() {
    return parse_public_key_file(read_bytes(key->public_file)).value();
  }

  static Status check(const std::string& signature_file, const std::string& data) {
    auto signature = parse_signature_file(signature_file);
    if (!signature) return signature.error();
    return verify(public_key(), signature.value(), span_of(data));
  }

  static inline fs::path folder;
  static inline std::unique_ptr<SigningKey> key;
  static inline std::unique_ptr<SigningKey> other_key;
  static inline std::string content;
  static inline std::string prehashed;
  static inline std::string legacy;
  static inline std::string by_other;
};

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::string current;
  for (const char c : file) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.at(index) = line;
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  return joined;
}

std::string line_of(const std::string& file, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST_F(MinisignFiles, BothFormsThatMinisignWritesVerify) {
  EXPECT_TRUE(parse_signature_file(prehashed)->prehashed);
  EXPECT_FALSE(parse_signature_file(legacy)->prehashed);
  for (const auto* file : {&prehashed, &legacy}) {
    const auto status = check(*file, content);
    EXPECT_TRUE(status) << status.error().message;
  }
}

TEST_F(MinisignFiles, SignaturesInBase64AsManifestsCarryThem) {
  auto signature = read_signature(testing::base64(prehashed));
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(signature->trusted_comment, "timestamp:1 file:package");
  EXPECT_TRUE(verify(public_key(), signature.value(), span_of(content)));
}

TEST_F(MinisignFiles, KeyIdReadsAsMinisignPrintsIt) {
  const auto file = read_bytes(key->public_file);
  const auto comment = line_of(file, 0);
  EXPECT_EQ(comment, "untrusted comment: minisign public key " +
                         key_id_text(parse_public_key_file(file)->key_id));
}

struct Refusal {
  const char* name;
  std::function<std::string()> signature;
  std::function<std::string()> data;
  const char* error;
};

void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

class MinisignRefusals : public MinisignFiles, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MinisignRefusals, AreRefusedWithAClearError) {
  const auto& refusal = GetParam();
  const auto status = check(refusal.signature(), refusal.data());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find(refusal.error), std::string::npos)
      << status.error().message;
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignRefusals,
    ::testing::Values(
        Refusal{"OneFlippedByte", [] { return MinisignFiles::prehashed; },
                [] { return flipped(MinisignFiles::content, 5000); }, "does not match"},
        Refusal{"OneFlippedByteLegacy", [] { return MinisignFiles::legacy; },
                [] { return flipped(MinisignFiles::content, 0); }, "does not match"},
        Refusal{"OneByteMore", [] { return MinisignFiles::prehashed; },
                [] { return MinisignFiles::content + "x"; }, "does not match"},
        Refusal{"AnotherKey", [] { return MinisignFiles::by_other; },
                [] { return MinisignFiles::content; }, "signed with key"},
        Refusal{"TrustedCommentChanged",
                [] {
                  return with_line(MinisignFiles::prehashed, 2,
                                   "trusted comment: timestamp:2 file:package");
                },
                [] { return MinisignFiles::content; }, "trusted comment"},
        Refusal{"GlobalSignatureOfAnotherSignature",
                [] {
                  return with_line(MinisignFiles::prehashed, 3,
                                   line_of(MinisignFiles::by_other, 3));
                },
                [] { return MinisignFiles::content; }, "trusted comment"},
        Refusal{"SignatureLineNotBase64",
                [] { return with_line(MinisignFiles::prehashed, 1, "RUT***notbase64***"); },
                [] { return MinisignFiles::content; }, "base64"},
        Refusal{"AlgorithmUnknown",
                [] {
                  auto bytes = *decode_base64(line_of(MinisignFiles::prehashed, 1));
                  bytes[1] = 'X';
                  return with_line(MinisignFiles::prehashed, 1, testing::base64(bytes));
                },
                [] { return MinisignFiles::content; }, "not an Ed25519"},
        Refusal{"TrustedCommentMissing",
                [] { return with_line(MinisignFiles::prehashed, 2, "comment: x"); },
                [] { return MinisignFiles::content; }, "one a line"},
        Refusal{"Empty", [] { return std::string(); }, [] { return MinisignFiles::content; },
                "one a line"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MinisignText, ManifestSignatureThatIsNotBase64IsRefused) {
  const auto signature = read_signature("not base64 at all!");
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().message, "the signature is not base64");
}

TEST(MinisignText, ProjectKeyOfTheBuildReads) {
  const auto file = read_bytes(fs::path(TOLMI_SOURCE_DIR) / "config" / "updater.pub");
  auto key = read_public_key(testing::base64(file));
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key_id_text(key->key_id), "F6A373AE5E28A2ED");
}

TEST(MinisignText, KeyIdsHaveNoLeadingZeros) {
  // As minisign wrote it in a key file's comment: "minisign public key 6DCF3EE87C599DE".
  EXPECT_EQ(key_id_text({0xDE, 0x99, 0xC5, 0x87, 0xEE, 0xF3, 0xDC, 0x06}), "6DCF3EE87C599DE");
}

TEST(MinisignText, Base64IsStrict) {
  EXPECT_EQ(*decode_base64("aGk="), "hi");
  // Bytes above 0x7F, which the cryptography library reads as "/" ("aGk/" and "////" are
  // base64).
  for (const char* text :
       {"aGk", "aG k=", "aGk=\n", "a===", "aGk=aGk=", "aGk\xd5", "\x80\xff\xaa\xd5"}) {
    EXPECT_FALSE(decode_base64(text)) << text;
  }
}

}  // namespace
}  // namespace tolmi::updater
