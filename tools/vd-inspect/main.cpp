// vd-inspect: prints what the framework's signature API sees for a file or a
// running process, so that a person can check a sample.
//
//   vd-inspect codesign [--trust-store DIR] [--database DIR] <file>
//   vd-inspect codesign [--trust-store DIR] [--database DIR] --pid <pid>
//
// The trust store (anchors, notary) and the ticket and revocation database are
// the machine's unless named, so a sample can be checked on a machine that is
// not a Vorne machine against a copy of them.
//
// Exit status: 0 when the signature could be read, 1 when it could not, 64
// for a usage error.

#include <errno.h>
#include <signal.h>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/files/path/plugin_path.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/links.h"
#include "framework/system/codesign/signature_answers.h"
#include "framework/system/process/process.h"

namespace {

using namespace valdrin;

constexpr const char* kUsage =
    "usage: vd-inspect codesign [--trust-store DIR] [--database DIR] <file>\n"
    "       vd-inspect codesign [--trust-store DIR] [--database DIR] --pid <pid>\n"
    "  --trust-store DIR  the trust store folder (orvel-root.pem, anchors/, notary.pem);\n"
    "                     by default /System/Library/CodeSigning\n"
    "  --database DIR     the tickets and revocation list; by default /var/db/CodeSigning\n";

int usage() {
  std::cerr << kUsage;
  return 64;  // EX_USAGE
}

bool processExists(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// Identifiers, paths, entitlements and names come from the sample: control
// characters in them are shown as escapes, so that a sample cannot send the
// terminal commands or forge lines of this output.
std::string shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Runs a getter and prints its answer, or the error it threw.
template <typename Getter>
void line(const char* label, Getter&& getter) {
  std::cout << label << ": ";
  try {
    std::cout << getter() << "\n";
  } catch (const std::exception& error) {
    std::cout << "(error: " << shown(ErrorToString(error)) << ")\n";
  }
}

std::string valueText(const vorne::Value& value) {
  if (const bool* b = value.asBool()) return *b ? "true" : "false";
  if (const std::string* s = value.asString()) return "\"" + shown(*s) + "\"";
  if (auto i = value.asInt64()) return std::to_string(*i);
  if (auto u = value.asUInt64()) return std::to_string(*u);
  if (const vorne::Array* a = value.asArray()) {
    std::string text = "[";
    for (const vorne::Value& element : *a) text += (text.size() > 1 ? ", " : "") + valueText(element);
    return text + "]";
  }
  if (value.asDictionary()) return "{...}";
  if (const vorne::Data* d = value.asData()) return "<" + toHexString(*d, false) + ">";
  return "(value)";
}

void printSignature(const std::shared_ptr<VDCodeSignatureProtocol>& signature) {
  std::cout << "signature: " << shown(signature->description()) << "\n";
  std::cout << "signed: " << yesNo(signatureIsSigned(signature)) << "\n";
  std::cout << "valid: " << yesNo(signatureIsValid(signature)) << "\n";
  std::cout << "ad hoc: " << yesNo(signatureIsAdHocSigned(signature)) << "\n";
  std::cout << "maker signed: " << yesNo(signature->isOrvelSigned()) << "\n";
  line("identifier", [&] { return shown(signature->getSigningIdentifier().value_or("(none)")); });
  line("team", [&] { return shown(signature->getTeamIdentifier().value_or("(none)")); });
  line("main executable", [&] { return shown([&] {
    const auto file = signature->getMainExecutable();
    return file ? file->getPath() : std::string();
  }()); });
  line("cdhash", [&] { return signature->getCDHash()->asHexString(); });
  line("cdhashes", [&] {
    std::string text;
    for (const auto& [type, hash] : signature->getCDHashes()) {
      text += "\n  digest type " + std::to_string(type) + ": " + hash->asHexString();
    }
    return text.empty() ? std::string("(none)") : text;
  });
  line("entitlements", [&] {
    std::string text;
    for (const auto& [key, value] : signature->getEntitlements()) text += "\n  " + shown(key) + " = " + valueText(value);
    return text.empty() ? std::string("(none)") : text;
  });
  line("notarised", [&] { return yesNo(signature->isNotarized()); });
  line("revoked", [&] { return yesNo(signature->isRevoked()); });
  line("certificates", [&] {
    std::string text;
    std::size_t position = 0;
    for (const auto& cert : signature->getCertificates()) {
      text += "\n  [" + std::to_string(position++) + "] ";
      try {
        text += shown(cert->getLongDescription()) + "  serial " + toHexString(cert->getSerialNumber(), false) +
                (cert->isSelfSigned() ? "  self-signed" : "");
      } catch (const std::exception& error) {
        text += "(error: " + shown(ErrorToString(error)) + ")";
      }
    }
    return text.empty() ? std::string("(none)") : text;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (args.empty() || args.front() != "codesign") return usage();
  vorne::CodeSigningPaths paths = vorne::CodeSigningPaths::machine();
  bool pathsNamed = false;
  std::optional<std::string_view> pidText;
  std::optional<std::string_view> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool takesValue = arg == "--trust-store" || arg == "--database" || arg == "--pid";
    if (takesValue && i + 1 >= args.size()) return usage();
    if (arg == "--trust-store") {
      paths.trustStore = std::string(args[++i]);
      pathsNamed = true;
    } else if (arg == "--database") {
      paths.database = std::string(args[++i]);
      pathsNamed = true;
    } else if (arg == "--pid" && !pidText && !file) {
      pidText = args[++i];
    } else if (arg.rfind("--", 0) != 0 && !pidText && !file) {
      file = arg;
    } else {
      return usage();
    }
  }
  if (!pidText && !file) return usage();
  std::int32_t pid = 0;
  if (pidText) {
    const auto [end, error] = std::from_chars(pidText->data(), pidText->data() + pidText->size(), pid);
    if (error != std::errc() || end != pidText->data() + pidText->size() || pid <= 0) return usage();
  }

  if (pathsNamed) setCodeSigningPathsForTesting(paths);
  ValdrinPluginCodeSignatureAPI api;
  std::shared_ptr<VDCodeSignatureProtocol> signature;
  try {
    if (pidText) {
      if (!processExists(pid)) {
        std::cerr << "vd-inspect: no such process: " << pid << "\n";
        return 1;
      }
      signature = api.getSignature(std::static_pointer_cast<VDProcessProtocol>(std::make_shared<VDProcess>(pid)));
    } else {
      signature = api.getSignature(VDPluginPath::makeEntry(fileURLForPath(std::string(*file))));
    }
  } catch (const std::exception& error) {
    // A process that ended meanwhile is named as such, not as a failure of
    // its signature.
    if (pidText && !processExists(pid)) {
      std::cerr << "vd-inspect: no such process: " << pid << "\n";
    } else {
      std::cerr << "vd-inspect: no signature: " << shown(ErrorToString(error)) << "\n";
    }
    return 1;
  }
  if (!signature) {
    std::cout << "signed: no\n";
    return 0;
  }
  printSignature(signature);
  return 0;
}
