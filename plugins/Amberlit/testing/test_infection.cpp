/*
 * Plants files whose markers are cut out of the rules in the plugin's string table, so they follow
 * that table when it changes. Small writers produce plain files, application bundles and browser
 * extensions, and the two planting functions combine them into separate folders, one for what is
 * removed or kept and one for what is only reported. Both write their extensions into the same
 * browser bundle before registering it. Helpers turn failures into std::runtime_error, and nothing
 * already planted is rolled back.
 */
#include "plugins/Amberlit/testing/test_infection.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/appregistry/app_registry.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"
#include "platform/values/value.h"
#include "plugins/Amberlit/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kBrowser = "/Applications/Lorwyn.app";
constexpr const char* kBrowserExtensionPoint = "com.orvel.Lorwyn.extension";
constexpr const char* kOtherExtensionPoint = "com.orvel.Quillmark.share-services";
// 2 * 1024 * 1024 bytes. One payload is planted at exactly this size and one a byte above it, so
// both sides of the limit are exercised.
constexpr std::size_t kSizeBound = 2097152;

// The text of the rule's string "$marker".
std::string markerOf(StringTableGetter rule) {
  const std::string text = makeStringConstant(rule);
  const std::string name = "$marker = \"";
  // The searched name ends with the opening quote, so start lands on that quote. For $marker =
  // "abc" at position 0, start is 10, end is 14, and the result is the 3 characters from 11. A
  // failed search is passed on as npos, so the one check on end covers a missing name and a
  // missing closing quote. Escapes are not interpreted: the first quote after the opening one ends
  // the text.
  const auto named = text.find(name);
  const auto start = named == std::string::npos ? named : named + name.size() - 1;
  const auto end = start == std::string::npos ? start : text.find('"', start + 1);
  if (end == std::string::npos) throw std::runtime_error("a rule of the table has no $marker string");
  return text.substr(start + 1, end - start - 1);
}

void write(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffered bytes, so the check after it also catches a write that fails
  // late, such as on a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // Set explicitly, so the result does not depend on the umask or on the mode of a file that was
  // already there.
  fs::permissions(path, mode);
}

// Content of exactly `size` bytes that carries the marker.
std::string sized(const std::string& marker, std::size_t size) {
  std::string content = "test payload " + marker + "\n";
  // Pads with dots or cuts to size. The marker survives only if size is at least 13 plus its
  // length, for the words in front of it.
  content.resize(size, '.');
  return content;
}

std::string infoPlist(const std::string& identifier, const std::string& executable,
                      const std::string& extensionPoint = "") {
  vorne::Dictionary info{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", executable}};
  // Left empty for plain applications, whose property list then has no NSExtension entry at all.
  if (!extensionPoint.empty()) {
    info["NSExtension"] = vorne::Dictionary{{"NSExtensionPointIdentifier", extensionPoint}};
  }
  return vorne::writeXmlPropertyList(vorne::Value(info));
}

// An application bundle whose executable holds `content`.
void makeApplication(const fs::path& bundle, const std::string& identifier, const std::string& content) {
  // "Foo.app" gives "Foo", used both for CFBundleExecutable and for the file name; the two must
  // agree for the bundle to name its executable.
  const auto name = bundle.stem().string();
  write(bundle / "Contents/Info.plist", infoPlist(identifier, name));
  write(bundle / "Contents/Vorne" / name, content, fs::perms(0755));
}

// An app extension of the browser (or of another extension point) whose
// executable and script hold what is given.
fs::path makeExtension(const std::string& name, const std::string& executable, const std::string& script,
                       const std::string& extensionPoint = kBrowserExtensionPoint) {
  // The executable and the script are filled separately so that a rule can match one without the
  // other. An empty argument leaves that file present but without a marker.
  const auto extension = kBrowser / "Contents/PlugIns" / (name + ".appex");
  write(extension / "Contents/Info.plist", infoPlist("com.example.lorwyn." + name, name, extensionPoint));
  write(extension / "Contents/Vorne" / name, "extension " + name + " " + executable + "\n", fs::perms(0755));
  write(extension / "Contents/Resources/background.js", "// " + name + "\n" + script + "\n");
  write(extension / "Contents/Resources/popup.js", "// nothing here\n");
  return extension;
}

void registerBrowser() {
  // An existing browser bundle is reused, so planting the second part keeps the first part's
  // extensions. Call this after makeExtension, so that the new extensions are in place when the
  // application is registered.
  if (!fs::exists(kBrowser / "Contents/Info.plist")) makeApplication(kBrowser, "com.orvel.Lorwyn", "browser\n");
  std::vector<std::string> warnings;
  vorne::apps::registerApplication(kBrowser.string(), warnings);
  // A warning counts as a failure here, since a partly registered browser would make a later scan
  // result misleading.
  if (!warnings.empty()) throw std::runtime_error("registering the browser: " + warnings.front());
}

std::shared_ptr<vorne::SigningIdentity> identity(const fs::path& pki, const std::string& leaf,
                                                 const std::string& chain = "") {
  std::string diagnostic;
  auto found = vorne::SigningIdentity::fromPemFiles(pki / (leaf + ".key"), pki / (leaf + ".pem"),
                                                    chain.empty() ? fs::path() : pki / chain, &diagnostic);
  if (!found) throw std::runtime_error("cannot load " + leaf + ": " + diagnostic);
  return found;
}

// Signs the bundle with the maker's test identity and notarises it.
void signAndNotarise(const fs::path& bundle, const fs::path& pki) {
  // The order is fixed: the code hash that gets notarised exists only once the bundle is signed,
  // so the signature is read back from disk in between. The identifier is hard-coded to the one
  // given to Bar.app. The maker's identity signs, and the separate "notary" identity notarises.
  vorne::SigningOptions options;
  options.identifier = "com.example.bar";
  options.teamIdentifier = "EXAMPLE001";
  options.identity = identity(pki, "orvel-leaf", "orvel-chain.pem");
  std::string diagnostic;
  if (vorne::signCode(bundle, options, &diagnostic) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot sign " + bundle.string() + ": " + diagnostic);
  }
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  // The short-circuit matters: code is dereferenced only after create has succeeded.
  if (vorne::StaticCode::create(bundle, "", code) != vorne::kStatusSuccess ||
      code->copySigningInformation(information) != vorne::kStatusSuccess || !information.uniqueCdHash) {
    throw std::runtime_error("cannot read the signature of " + bundle.string());
  }
  if (vorne::notarize(*information.uniqueCdHash, *identity(pki, "notary")) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot notarise " + bundle.string());
  }
}

}  // namespace

std::string removableMarker() { return markerOf(table::stringTableEntry0); }
std::string scriptMarker() { return markerOf(table::stringTableEntry1); }
std::string loaderMarker() { return markerOf(table::stringTableEntry2); }

RemovableInfection plantRemovableInfection(const fs::path& pki) {
  RemovableInfection planted;
  const auto removable = removableMarker();
  planted.extensionOfOneRule = makeExtension("Coupons", removable, "");
  // All three markers in one extension: two in the executable and the third in the script.
  planted.extensionOfTwoRules = makeExtension("PriceWatch", removable + " " + loaderMarker(), scriptMarker());
  planted.otherExtensionPoint = makeExtension("ShareNotes", removable, scriptMarker(), kOtherExtensionPoint);
  registerBrowser();

  // Four entries: the most a suspicious folder may hold.
  makeApplication("/Applications/Foo/Foo.app", "com.example.foo", "foo\n");
  planted.payloadInBundle = "/Applications/Foo/Foo.app/Contents/Resources/amberlit-test-payload.dat";
  write(planted.payloadInBundle, sized(removable, 4096));
  planted.payloadAtSizeBound = "/Applications/Foo/Support/amberlit-test-payload-full.dat";
  write(planted.payloadAtSizeBound, sized(removable, kSizeBound));
  planted.payloadOverSizeBound = "/Applications/Foo/amberlit-test-payload-large.dat";
  // 2097153 bytes with the marker at the start, so size alone sets it apart from the payload
  // above.
  write(planted.payloadOverSizeBound, sized(removable, kSizeBound + 1));
  // The fourth entry, after Foo.app, Support and the oversized payload. Another one directly in
  // /Applications/Foo would break the limit noted above.
  write("/Applications/Foo/ReadMe.txt", "Foo\n");

  planted.notarisedCopy = "/Applications/Bar/Bar.app";
  makeApplication(planted.notarisedCopy, "com.example.bar", "bar\n");
  signAndNotarise(planted.notarisedCopy, pki);
  // Placed beside Bar.app rather than inside it, so the bundle stays exactly as it was signed.
  planted.notarisedCopyPayload = "/Applications/Bar/amberlit-test-payload.dat";
  write(planted.notarisedCopyPayload, sized(removable, 4096));

  // The console user's own Applications folder, owned by them.
  const fs::path userFolder = "/Users/avery/Applications/Baz";
  makeApplication(userFolder / "Baz.app", "com.example.baz", "baz\n");
  planted.userPayload = userFolder / "amberlit-test-payload.dat";
  write(planted.userPayload, sized(removable, 4096));
  // Runs after the last write to this folder, because everything was created as root. The iterator
  // yields the contents but not the starting folder, which is why that is handed over separately
  // below. lchown changes a link itself rather than its target.
  for (const auto& item : fs::recursive_directory_iterator("/Users/avery/Applications")) {
    if (::lchown(item.path().c_str(), 501, 20) != 0) throw std::runtime_error("cannot give " + item.path().string());
  }
  if (::lchown("/Users/avery/Applications", 501, 20) != 0) throw std::runtime_error("cannot give the user folder");
  return planted;
}

ReportedInfection plantReportedInfection() {
  ReportedInfection planted;
  // Each of these two extensions carries one marker in one place, so a match can be traced to a
  // single rule and a single file.
  planted.extensionOfScript = makeExtension("ReadingList", "", scriptMarker());
  planted.extensionOfLoader = makeExtension("TabSaver", loaderMarker(), "");
  registerBrowser();

  makeApplication("/Applications/Qux/Qux.app", "com.example.qux", "qux\n");
  planted.beacon = "/Applications/Qux/amberlit-test-beacon.txt";
  // Carries no marker, so a report of this file can come only from its name.
  write(planted.beacon, "nothing but a name\n");
  planted.loaderPayload = "/Applications/Qux/Qux.app/Contents/Resources/amberlit-test-payload-loader.dat";
  write(planted.loaderPayload, sized(loaderMarker(), 4096));
  return planted;
}

}  // namespace valdrin::testing
