// vorne-keychain add [--system] [--label LABEL] FILE
// vorne-keychain delete [--system] --sha256 HEX
// vorne-keychain list [--system]
// vorne-keychain find [--label LABEL] [--serial HEX]
//
// Puts certificates into a keychain and looks at them, as a user (the login
// keychain in the caller's home) or an administrator (--system, root only)
// would. `find` searches like the keychain service: the caller's login
// keychain, then the system keychain.

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/facts/accounts.h"
#include "platform/facts/vorne_machine.h"
#include "platform/keychain/certificate_facts.h"
#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_service.h"
#include "platform/keychain/keychain_status.h"
#include "dsl/text/printable_text.h"
#include "tools/common/help.h"

namespace {

namespace kc = vorne::keychain;

constexpr int kUsage = 64;
// The commands return this whenever chosenKeychain gives no location, so it also covers a calling
// user without a home folder.
constexpr int kNotRoot = 77;

constexpr const char* kUsageText =
    "usage: vorne-keychain add [--system] [--label LABEL] FILE   add a certificate\n"
    "       vorne-keychain delete [--system] --sha256 HEX        delete a certificate\n"
    "       vorne-keychain list [--system]                       list the certificates\n"
    "       vorne-keychain find [--label LABEL] [--serial HEX]   find certificates\n";

int usage() {
  std::cerr << kUsageText;
  return kUsage;
}

// One set of options serves every command. The parser accepts them all, and each command then
// refuses those it has no use for.
struct Options {
  bool system = false;
  std::optional<std::string> label;
  std::optional<vorne::Data> serial;
  std::optional<vorne::Data> sha256;
  std::vector<std::string> operands;
};

// Reads two digits per byte in either case, so "abcd" gives the bytes 0xab and 0xcd. Empty text,
// an odd number of digits or any other character gives nothing.
std::optional<vorne::Data> fromHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  vorne::Data bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    // This check has to come before std::stoul, which would accept a leading space or sign, as in
    // "+5".
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

std::string hex(const vorne::Data& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    // The high four bits come first: 0xab gives "a", then "b".
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// Starts at 2, after the program name and the command. False means a usage error; when an option
// is repeated, the last value wins.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option that lacks its value fails its own branch and ends in the "--" branch below, which
    // refuses it. A value is taken as it stands, so "--label --system" sets the label to
    // "--system".
    const bool hasValue = i + 1 < argc;
    if (argument == "--system") {
      options.system = true;
    } else if (argument == "--label" && hasValue) {
      options.label = argv[++i];
    } else if (argument == "--serial" && hasValue) {
      auto serial = fromHex(argv[++i]);
      if (!serial) return false;
      options.serial = std::move(*serial);
    } else if (argument == "--sha256" && hasValue) {
      auto digest = fromHex(argv[++i]);
      // A SHA-256 digest is exactly 32 bytes, so a shortened one is refused here instead of
      // matching nothing later.
      if (!digest || digest->size() != 32) return false;
      options.sha256 = std::move(*digest);
    } else if (argument.starts_with("--")) {
      return false;
    } else {
      // Only a double dash marks an option; a word such as "-x" counts as an operand.
      options.operands.push_back(argument);
    }
  }
  return true;
}

int fail(kc::KeychainStatus status) {
  std::cerr << "vorne-keychain: " << kc::keychainStatusMessage(status).value_or("failed") << " (" << status << ")\n";
  return 1;
}

// The keychain the command works on; none after printing why.
std::optional<kc::KeychainLocation> chosenKeychain(bool system) {
  if (system) {
    // This holds for list as well as for add and delete, since all three choose their keychain
    // here.
    if (::geteuid() != 0) {
      std::cerr << "vorne-keychain: --system needs root: the system keychain belongs to root\n";
      return std::nullopt;
    }
    return kc::KeychainLocation{kc::kSystemKeychainPath, kc::KeychainPlace::System};
  }
  // The home folder comes from the account of the effective uid, not from the environment.
  const auto account = vorne::userWithID(::geteuid());
  if (!account || account->home.empty()) {
    std::cerr << "vorne-keychain: the calling user has no home folder\n";
    return std::nullopt;
  }
  return kc::KeychainLocation{kc::loginKeychainPath(account->home), kc::KeychainPlace::Login};
}

// Prints one line per certificate: digest, serial, label if there is one, and subject, separated
// by tabs. Label and subject pass through printableText because they may hold tabs or newlines
// that would break the columns.
void printCertificate(const vorne::Data& der, const std::optional<std::string>& label) {
  const auto facts = kc::readCertificateFacts(der);
  if (!facts) {
    std::cout << "(not a certificate)\n";
    return;
  }
  std::cout << hex(facts->sha256) << '\t' << hex(facts->serial);
  if (label) std::cout << '\t' << valdrin::dsl::printableText(*label);
  std::cout << '\t' << valdrin::dsl::printableText(facts->subjectText) << '\n';
}

int add(const Options& options) {
  // Options that add does not use are refused rather than ignored; the same goes for the other
  // commands.
  if (options.operands.size() != 1 || options.serial || options.sha256) return usage();
  std::ifstream file(options.operands[0], std::ios::binary);
  if (!file) {
    std::cerr << "vorne-keychain: cannot read " << options.operands[0] << "\n";
    return 1;
  }
  const vorne::Data bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto der = kc::certificateDERFromFile(bytes);
  const auto facts = der ? kc::readCertificateFacts(*der) : std::nullopt;
  // A file without a certificate and a certificate whose facts cannot be read end in the same
  // error. This is settled before a keychain is chosen or opened, so a bad file exits with 1 even
  // where --system would be refused.
  if (!facts) return fail(kc::kStatusBadCertificate);
  vorne::requireVorneMachine("vorne-keychain");
  const auto location = chosenKeychain(options.system);
  if (!location) return kNotRoot;
  std::unique_ptr<kc::KeychainFile> keychain;
  kc::KeychainStatus status = kc::KeychainFile::open(location->path, location->place, true, true, keychain);
  // The label is the one given, else the certificate's common name, else its subject text. The
  // keychain pointer is used only after a successful open.
  if (status == kc::kStatusSuccess)
    status = keychain->add(*facts, options.label.value_or(facts->commonName.value_or(facts->subjectText)));
  return status == kc::kStatusSuccess ? 0 : fail(status);
}

int remove(const Options& options) {
  // The digest is required: without it the filter would have nothing to select by.
  if (!options.operands.empty() || !options.sha256 || options.label || options.serial) return usage();
  const auto location = chosenKeychain(options.system);
  if (!location) return kNotRoot;
  std::unique_ptr<kc::KeychainFile> keychain;
  kc::KeychainStatus status = kc::KeychainFile::open(location->path, location->place, true, false, keychain);
  kc::CertificateFilter filter;
  filter.sha256 = *options.sha256;
  std::size_t removed = 0;
  if (status == kc::kStatusSuccess) status = keychain->remove(filter, removed);
  // Removing nothing counts as success for the keychain file, so the count turns it into "not
  // found" and exit status 1.
  if (status == kc::kStatusSuccess && removed == 0) status = kc::kStatusItemNotFound;
  return status == kc::kStatusSuccess ? 0 : fail(status);
}

int list(const Options& options) {
  if (!options.operands.empty() || options.label || options.serial || options.sha256) return usage();
  const auto location = chosenKeychain(options.system);
  if (!location) return kNotRoot;
  std::unique_ptr<kc::KeychainFile> keychain;
  std::vector<kc::StoredCertificate> found;
  kc::KeychainStatus status = kc::KeychainFile::open(location->path, location->place, false, false, keychain);
  // The empty filter selects by nothing, so the whole keychain is listed. An empty result prints
  // nothing and still exits with 0.
  if (status == kc::kStatusSuccess) status = keychain->find({}, 0, found);
  if (status != kc::kStatusSuccess) return fail(status);
  for (const auto& certificate : found) printCertificate(certificate.der, certificate.label);
  return 0;
}

int find(const Options& options) {
  // --system makes no sense here, because the search itself decides which keychains it covers.
  if (!options.operands.empty() || options.system || options.sha256) return usage();
  // The query asks for references to certificates; label and serial narrow it only when they are
  // given.
  vorne::Dictionary query{{kc::kQueryClass, kc::kClassCertificate}, {kc::kQueryReturnReference, true}};
  if (options.label) query[kc::kAttributeLabel] = *options.label;
  if (options.serial) query[kc::kAttributeSerialNumber] = *options.serial;
  std::optional<vorne::Value> result;
  const kc::KeychainStatus status = kc::copyMatching(query, result);
  if (status != kc::kStatusSuccess) return fail(status);
  // The result is read only after the status check above. Each reference that holds data is
  // printed as a certificate, without a label column.
  for (const vorne::Value& reference : *result->asArray())
    if (reference.asData()) printCertificate(*reference.asData(), std::nullopt);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help works only as the sole argument. After a command, "--help" is an unknown option and gives
  // a usage error.
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsageText);
  if (argc < 2) return usage();
  const std::string command = argv[1];
  Options options;
  if (!parse(argc, argv, options)) return usage();
  // Whatever a command throws as a standard exception becomes a message and exit status 1.
  try {
    if (command == "add") return add(options);
    if (command == "delete") return remove(options);
    if (command == "list") return list(options);
    if (command == "find") return find(options);
  } catch (const std::exception& failure) {
    std::cerr << "vorne-keychain: " << failure.what() << "\n";
    return 1;
  }
  // Reached when the command is none of the four.
  return usage();
}
