// vorne-codesign: signs, verifies, displays, notarises and revokes code.
//
//   vorne-codesign sign --identifier ID [--team T] [--entitlements FILE]
//                  [--info-plist FILE] [--platform-id N]
//                  (--adhoc | --key KEY --certificate CERT [--chain CHAIN]) PATH
//   vorne-codesign verify [--requirement TEXT] [--basic] [--all-digests] [TRUST] PATH
//   vorne-codesign display [TRUST] PATH
//   vorne-codesign notarize --key KEY --certificate CERT [TRUST] PATH
//   vorne-codesign revoke [TRUST] (--cdhash HEX | --certificate CERT | PATH)
//
// TRUST: [--trust-store DIR] [--database DIR], by default the machine's.
// --help prints this with each verb's options.
// Exit status: 0 success, 1 the check or the operation failed, 64 usage.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace {

// Also what display returns for unsigned code, after printing that result on standard output.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;  // EX_USAGE

// The command line as parse splits it. Options are keyed by their full spelling, dashes included,
// and a repeated option keeps its last value.
struct Arguments {
  std::string verb;
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  // An absent option and one without a value both give an empty string, so presence has to be
  // asked of has().
  std::string get(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

// Tells parse whether an option consumes the next word. The table is shared by all verbs: parse
// accepts an option listed here whatever the verb, and each verb's function looks up the ones it
// uses. A new option must be entered here, or parse refuses it as unknown.
const std::map<std::string, bool> kOptionTakesValue = {
    {"--identifier", true}, {"--team", true},       {"--entitlements", true}, {"--info-plist", true},
    {"--platform-id", true}, {"--adhoc", false},    {"--key", true},          {"--certificate", true},
    {"--chain", true},       {"--requirement", true}, {"--basic", false},     {"--trust-store", true},
    {"--database", true},    {"--cdhash", true},      {"--all-digests", false},
};

// Printed on standard output when help is asked for; errors print the short form in usage()
// instead. Nothing ties this text to the option table, so a change to one has to be carried into
// the other by hand.
constexpr const char* kHelp =
    "usage: vorne-codesign sign|verify|display|notarize|revoke [options] PATH\n"
    "\n"
    "  sign --identifier ID [--team T] [--entitlements FILE] [--info-plist FILE]\n"
    "       [--platform-id N] (--adhoc | --key KEY --certificate CERT [--chain CHAIN]) PATH\n"
    "      sign a program or a bundle in place, replacing an earlier signature\n"
    "  verify [--requirement TEXT] [--basic] [--all-digests] [TRUST] PATH\n"
    "      check the signature (revocation enforced); --basic skips the pages,\n"
    "      --all-digests rehashes the pages under every code directory\n"
    "  display [TRUST] PATH\n"
    "      print the identifier, team, cdhashes, certificates and sealed lists\n"
    "  notarize --key KEY --certificate CERT [TRUST] PATH\n"
    "      write a notarisation ticket for each cdhash of valid code\n"
    "  revoke [TRUST] (--cdhash HEX | --certificate CERT | PATH)\n"
    "      add a cdhash, a certificate, or every cdhash of PATH to the revocation list\n"
    "\n"
    "TRUST: [--trust-store DIR] [--database DIR], by default the machine's\n"
    "(/System/Library/CodeSigning and /var/db/CodeSigning).\n"
    "Exit status: 0 success, 1 the check or the operation failed, 64 usage.\n";

// Returns the exit status so that callers can end with `return usage(...)`. It serves bad input as
// well as bad syntax: an unreadable file, a key that does not load or a requirement that does not
// compile also ends with 64.
int usage(const std::string& problem) {
  std::cerr << "vorne-codesign: " << problem << "\n"
            << "usage: vorne-codesign sign|verify|display|notarize|revoke [options] PATH (--help for the options)\n";
  return kExitUsage;
}

// Options and paths may come in any order after the verb: "sign --adhoc /x --identifier a.b" gives
// the verb "sign", the options "--adhoc" (empty) and "--identifier" ("a.b"), and one positional
// word, "/x". The verb itself is not checked here but in main. On false, `problem` holds the
// reason and `args` may be partly filled.
bool parse(int argc, char** argv, Arguments& args, std::string& problem) {
  if (argc < 2) {
    problem = "no verb given";
    return false;
  }
  args.verb = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    auto option = kOptionTakesValue.find(word);
    if (option == kOptionTakesValue.end()) {
      // Only a double dash marks an unknown option; a word such as "-x" is kept as a path. A path
      // that itself begins with two dashes has to be written as "./--name".
      if (word.rfind("--", 0) == 0) {
        problem = "unknown option " + word;
        return false;
      }
      args.positional.push_back(word);
    } else if (option->second) {
      if (i + 1 >= argc) {
        problem = word + " needs a value";
        return false;
      }
      // The next word is taken as the value whatever it looks like, and the increment keeps the
      // loop from reading it again as an option or a path.
      args.options[word] = argv[++i];
    } else {
      args.options[word] = "";
    }
  }
  return true;
}

// False means that the file could not be opened. An empty file is a success with no bytes, and
// earlier contents of `out` are replaced.
bool readFile(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Each folder is overridden on its own: with only --database given, the trust store stays the
// machine's.
vorne::CodeSigningPaths trustPaths(const Arguments& args) {
  vorne::CodeSigningPaths paths = vorne::CodeSigningPaths::machine();
  if (args.has("--trust-store")) paths.trustStore = args.get("--trust-store");
  if (args.has("--database")) paths.database = args.get("--database");
  return paths;
}

// For statuses that the signing library returned, as opposed to usage(), which reports problems
// with the input. The number is printed beside the message, so a status without a text can still
// be identified.
int fail(const std::string& subject, vorne::CodeSignStatus status) {
  std::cerr << subject << ": " << vorne::securityErrorMessage(status).value_or("unknown status") << " (" << status
            << ")\n";
  return kExitFailure;
}

int sign(const Arguments& args) {
  if (args.positional.size() != 1 || !args.has("--identifier")) return usage("sign needs --identifier and one PATH");
  // The two sides are equal when both options are given or neither is, so this one comparison
  // enforces exactly one of them.
  if (args.has("--adhoc") == args.has("--key")) return usage("sign needs either --adhoc or --key/--certificate");
  vorne::SigningOptions options;
  options.identifier = args.get("--identifier");
  if (args.has("--team")) options.teamIdentifier = args.get("--team");
  // Pairs each option with the signing field it fills, so that both files go through the same
  // reading and checking. The field of an absent option is left untouched.
  for (const auto& [option, slot] : {std::pair{"--entitlements", &options.entitlements},
                                     std::pair{"--info-plist", &options.infoPlist}}) {
    if (!args.has(option)) continue;
    std::vector<std::uint8_t> bytes;
    if (!readFile(args.get(option), bytes)) return usage("cannot read " + args.get(option));
    // Refuse what the verifier's readers could not read back.
    try {
      // The parsed value is dropped, as only the exception matters here; the file's own bytes are
      // what go into the signature.
      vorne::readPropertyList(std::span<const std::uint8_t>(bytes));
    } catch (const std::exception& error) {
      return usage(args.get(option) + " is not a property list: " + error.what());
    }
    *slot = std::move(bytes);
  }
  if (args.has("--platform-id")) {
    try {
      options.platformIdentifier = static_cast<std::uint32_t>(std::stoul(args.get("--platform-id")));
    } catch (const std::exception&) {
      return usage("--platform-id needs a number");
    }
  }
  // Without --key the identity stays unset, which the check at the top allows only together with
  // --adhoc. A --certificate or --chain that was not given reaches the loader as an empty string.
  if (args.has("--key")) {
    std::string diagnostic;
    options.identity = vorne::SigningIdentity::fromPemFiles(args.get("--key"), args.get("--certificate"),
                                                            args.get("--chain"), &diagnostic);
    if (!options.identity) return usage(diagnostic);
  }
  std::string diagnostic;
  const vorne::CodeSignStatus status = vorne::signCode(args.positional[0], options, &diagnostic);
  if (status != vorne::kStatusSuccess) {
    // The more specific text, when there is one, goes out ahead of the status's general message.
    if (!diagnostic.empty()) std::cerr << "vorne-codesign: " << diagnostic << "\n";
    return fail(args.positional[0], status);
  }
  return 0;
}

int verify(const Arguments& args) {
  if (args.positional.size() != 1) return usage("verify needs one PATH");
  // Stays null without --requirement; the validity check then receives a null pointer and the
  // success line leaves out the "satisfies" part. Compiling comes before the code is opened, so a
  // malformed requirement ends with 64 rather than as a failed check.
  std::shared_ptr<const vorne::Requirement> requirement;
  if (args.has("--requirement")) {
    std::string diagnostic;
    if (vorne::Requirement::compile(args.get("--requirement"), requirement, &diagnostic) != vorne::kStatusSuccess) {
      return usage("requirement does not compile: " + diagnostic);
    }
  }
  std::shared_ptr<vorne::StaticCode> code;
  vorne::CodeSignStatus status = vorne::StaticCode::create(args.positional[0], "", code, trustPaths(args));
  if (status != vorne::kStatusSuccess) return fail(args.positional[0], status);
  // --basic replaces the default flags instead of adding to them, so neither revocation
  // enforcement nor the strict check is requested with it. --all-digests is added to whichever set
  // was chosen.
  std::uint32_t flags = args.has("--basic") ? vorne::kCheckBasicValidation
                                            : vorne::kCheckEnforceRevocation | vorne::kCheckStrict;
  if (args.has("--all-digests")) flags |= vorne::kCheckEveryCodeDirectory;
  status = code->checkValidity(flags, requirement.get());
  if (status != vorne::kStatusSuccess) return fail(args.positional[0], status);
  std::cout << args.positional[0] << ": valid" << (requirement ? " and satisfies \"" + requirement->text() + "\"" : "")
            << "\n";
  return 0;
}

std::string subjectOf(const std::vector<std::uint8_t>& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy.
  const unsigned char* p = der.data();
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!certificate) return "(unreadable certificate)";
  char buffer[512];
  // The name is written into the local buffer, cut to fit if it is longer, so the certificate can
  // be freed before the text is returned.
  X509_NAME_oneline(X509_get_subject_name(certificate), buffer, sizeof buffer);
  X509_free(certificate);
  return buffer;
}

// Prints nothing when the signature holds no such list. Bytes that do not parse are reported by
// their size, so that one bad list does not stop the rest of the display.
void printPropertyList(const char* title, const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return;
  std::cout << title << ":\n";
  try {
    std::cout << vorne::writeXmlPropertyList(vorne::readPropertyList(std::span<const std::uint8_t>(*bytes)));
  } catch (const std::exception&) {
    std::cout << "(not a readable property list, " << bytes->size() << " bytes)\n";
  }
}

// Reads the signing information without calling checkValidity, so the output shows what the
// signature states, not whether it holds. verify answers that question.
int display(const Arguments& args) {
  if (args.positional.size() != 1) return usage("display needs one PATH");
  std::shared_ptr<vorne::StaticCode> code;
  vorne::CodeSignStatus status = vorne::StaticCode::create(args.positional[0], "", code, trustPaths(args));
  if (status != vorne::kStatusSuccess) return fail(args.positional[0], status);
  vorne::SigningInformation info;
  if ((status = code->copySigningInformation(info)) != vorne::kStatusSuccess) return fail(args.positional[0], status);
  std::cout << "Executable=" << info.mainExecutable.string() << "\n";
  // This return must stay ahead of the lines below, which dereference the identifier without
  // testing it.
  if (!info.isSigned()) {
    std::cout << "Signature=none\n";
    return kExitFailure;
  }
  std::cout << "Identifier=" << *info.identifier << "\n";
  std::cout << "TeamIdentifier=" << info.teamIdentifier.value_or("not set") << "\n";
  std::cout << "Architecture=" << (info.architecture.empty() ? "none" : info.architecture) << "\n";
  if (info.platformIdentifier) std::cout << "PlatformIdentifier=" << *info.platformIdentifier << "\n";
  for (const vorne::CdHash& cdhash : info.cdhashes) {
    std::cout << "CDHash " << (cdhash.digestType == vorne::kDigestSHA1 ? "sha1" : "sha256") << "=" << cdhash.hex()
              << "\n";
  }
  // An absent certificate list, not an empty one, is what marks an ad hoc signature. Otherwise
  // there is one Authority line per certificate, in the stored order.
  if (!info.certificates) {
    std::cout << "Signature=adhoc\n";
  } else {
    for (const auto& der : *info.certificates) std::cout << "Authority=" << subjectOf(der) << "\n";
  }
  if (info.signingTime) {
    const std::time_t t = std::chrono::system_clock::to_time_t(*info.signingTime);
    char when[64];
    // gmtime converts to UTC, which the literal Z in the format declares; time 0 would print as
    // 1970-01-01T00:00:00Z.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    std::cout << "Signed Time=" << when << "\n";
  }
  printPropertyList("Info.plist", info.infoPlistBytes);
  printPropertyList("Entitlements", info.entitlementsBytes);
  return 0;
}

// The key and certificate here are the notary's, used to issue tickets; the code must already
// carry its own signature. The same paths serve both the validity check and the writing of
// tickets.
int notarize(const Arguments& args) {
  if (args.positional.size() != 1 || !args.has("--key")) return usage("notarize needs --key, --certificate and PATH");
  std::string diagnostic;
  auto notary = vorne::SigningIdentity::fromPemFiles(args.get("--key"), args.get("--certificate"), "", &diagnostic);
  if (!notary) return usage(diagnostic);
  const vorne::CodeSigningPaths paths = trustPaths(args);
  std::shared_ptr<vorne::StaticCode> code;
  vorne::CodeSignStatus status = vorne::StaticCode::create(args.positional[0], "", code, paths);
  if (status != vorne::kStatusSuccess) return fail(args.positional[0], status);
  // Only valid code is notarised.
  if ((status = code->checkValidity(vorne::kCheckStrict)) != vorne::kStatusSuccess) {
    return fail(args.positional[0], status);
  }
  vorne::SigningInformation info;
  if ((status = code->copySigningInformation(info)) != vorne::kStatusSuccess) return fail(args.positional[0], status);
  // Writes one ticket per cdhash and stops at the first failure. Tickets already reported as
  // notarized are not taken back, so a failed run can leave some of the hashes covered.
  for (const vorne::CdHash& cdhash : info.cdhashes) {
    if ((status = vorne::notarize(cdhash, *notary, paths)) != vorne::kStatusSuccess) {
      return fail(args.positional[0], status);
    }
    std::cout << "notarized " << cdhash.hex() << "\n";
  }
  return 0;
}

// The three ways to name the target are tried in a fixed order: --cdhash comes before
// --certificate, and PATH is used only when neither is given. All of them leave their result in
// `status`, which the last line turns into the exit status.
int revoke(const Arguments& args) {
  const vorne::CodeSigningPaths paths = trustPaths(args);
  vorne::CodeSignStatus status = vorne::kStatusSuccess;
  if (args.has("--cdhash")) {
    const std::string hex = args.get("--cdhash");
    // Checking the length and the digits first means that the loop below meets only whole pairs,
    // which stoul can convert without throwing.
    if (hex.size() != 2 * vorne::kCdHashLength || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return usage("--cdhash needs 40 hex digits");
    }
    std::vector<std::uint8_t> bytes;
    // Each step turns two digits into one byte: "a1ff" at the start gives 0xa1 and then 0xff.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    status = vorne::revokeCdHash(bytes, paths);
  } else if (args.has("--certificate")) {
    FILE* file = std::fopen(args.get("--certificate").c_str(), "r");
    // A file that cannot be opened and one that holds no PEM certificate both end as a null
    // pointer and share the message below.
    X509* certificate = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    if (!certificate) return usage("cannot read the certificate " + args.get("--certificate"));
    // Starting from null makes i2d_X509 allocate the buffer itself. The encoding is separate from
    // the certificate, which can therefore be freed at once, but the buffer must last until
    // revokeCertificate returns, because the span only borrows it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    if (length <= 0) return usage("cannot encode the certificate");
    status = vorne::revokeCertificate(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)), paths);
    OPENSSL_free(der);
  } else if (args.positional.size() == 1) {
    // Validity is not required here: it is enough that the signature can be read and yields its
    // cdhashes.
    std::shared_ptr<vorne::StaticCode> code;
    vorne::SigningInformation info;
    if ((status = vorne::StaticCode::create(args.positional[0], "", code, paths)) != vorne::kStatusSuccess ||
        (status = code->copySigningInformation(info)) != vorne::kStatusSuccess) {
      return fail(args.positional[0], status);
    }
    if (!info.isSigned()) return fail(args.positional[0], vorne::kStatusUnsigned);
    for (const vorne::CdHash& cdhash : info.cdhashes) {
      // Leaves the loop with the failing status for the return at the end. Hashes printed before
      // that point have already been revoked.
      if ((status = vorne::revokeCdHash(cdhash.bytes, paths)) != vorne::kStatusSuccess) break;
      std::cout << "revoked " << cdhash.hex() << "\n";
    }
  } else {
    return usage("revoke needs --cdhash, --certificate or one PATH");
  }
  return status == vorne::kStatusSuccess ? 0 : fail("revoke", status);
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for among all words before parsing, so it wins over any mistake elsewhere in
  // the command. A bare "help" counts only in the verb's place, since further on it may be a file
  // name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h" || (i == 1 && word == "help")) {
      std::cout << kHelp;
      return 0;
    }
  }
  Arguments args;
  std::string problem;
  if (!parse(argc, argv, args, problem)) return usage(problem);
  if (args.verb == "sign") return sign(args);
  if (args.verb == "verify") return verify(args);
  // "--display" can arrive as a verb because parse takes the first word as it stands, without
  // looking it up among the options.
  if (args.verb == "display" || args.verb == "--display") return display(args);
  if (args.verb == "notarize") return notarize(args);
  if (args.verb == "revoke") return revoke(args);
  return usage("unknown verb " + args.verb);
}
