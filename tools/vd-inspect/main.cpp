// vd-inspect: prints what the framework's signature API sees for a file or a
// running process, so that a person can check a sample.
//
//   vd-inspect codesign <file>
//   vd-inspect codesign --pid <pid>
//
// Exit status: 0 when the signature could be read, 1 when it could not, 2 for
// a usage error.

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "framework/files/path/plugin_path.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/signature_answers.h"
#include "framework/system/process/process.h"

namespace {

using namespace valdrin;

int usage() {
  std::cerr << "usage: vd-inspect codesign <file>\n       vd-inspect codesign --pid <pid>\n";
  return 2;
}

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
  if (argc < 3 || std::string_view(argv[1]) != "codesign") return usage();
  ValdrinPluginCodeSignatureAPI api;
  std::shared_ptr<VDCodeSignatureProtocol> signature;
  try {
    if (std::string_view(argv[2]) == "--pid") {
      if (argc != 4) return usage();
      const std::string_view text = argv[3];
      std::int32_t pid = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
      if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return usage();
      signature = api.getSignature(std::static_pointer_cast<VDProcessProtocol>(std::make_shared<VDProcess>(pid)));
    } else {
      if (argc != 3) return usage();
      signature = api.getSignature(VDPluginPath::makeEntry(fileURLForPath(argv[2])));
    }
  } catch (const std::exception& error) {
    std::cerr << "vd-inspect: no signature: " << shown(ErrorToString(error)) << "\n";
    return 1;
  }
  if (!signature) {
    std::cout << "signed: no\n";
    return 0;
  }
  printSignature(signature);
  return 0;
}
