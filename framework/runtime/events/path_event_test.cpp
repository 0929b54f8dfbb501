// The path and provenance events: the entry's snapshot in the payload, what
// sending refreshes, the notifications, the JSON line, and entries with
// awkward names or that vanish before sending.
#include "framework/runtime/events/path_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "framework/files/path/plugin_file.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/events/event_file_hash.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/testing/event_test_support.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using Code = ValdrinPluginCompletionStatus::Code;
using testing::ScriptedSignature;

// SHA-256 of "hello".
constexpr const char* kHelloSha256 = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// A file entry whose file type text and provenance the test chooses.
class ScriptedFile : public VDPluginFile {
 public:
  using VDPluginFile::VDPluginFile;
  // When unset, the real MIME type is used. Being a subclass, this entry fails the exact type
  // check in pathEventFileFacts, so its event is built from the overridden calls and not from the
  // single open.
  std::optional<std::string> mimeType;
  // Null by default, which stands for a file without provenance information and yields no
  // provenance event.
  std::shared_ptr<VDProvenanceInfoProtocol> provenanceInfo;

  std::string getMimeType() override { return mimeType ? *mimeType : VDPluginFile::getMimeType(); }
  std::shared_ptr<VDProvenanceInfoProtocol> getProvenanceInfo() override { return provenanceInfo; }
};

// Supplies the identity that a hub with a plugin adds to the payload: the name arrives as
// "plugin_identifier", and the version under "plugin_version" with an unsigned type. No test here
// calls run.
class NamedPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return "com.orvel.test.Remover"; }
  void setName(std::string) override {}
  std::uint64_t version() const override { return 3; }
  ValdrinPluginCompletionStatus run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    return ValdrinPluginCompletionStatus(Code::Success);
  }
};

class PathEventTest : public testing::EventTest {
 protected:
  std::shared_ptr<KorvathPathEventProtocol> pathEvent(const std::shared_ptr<VDPluginPathProtocol>& entry) {
    // Events are made through the hub's factory and not by constructor, so the tests also cover
    // what the factory decides, such as whether a provenance event exists.
    return hub_.event()->getPathEvent(entry);
  }
  static std::shared_ptr<VDPluginPathProtocol> entry(const std::string& path) {
    return VDPluginPath::makeEntry(fileURLForPath(path));
  }
  testing::TemporaryTree tree_;
};

TEST(PathEventAction, RawValuesMatchExactly) {
  EXPECT_EQ(rawValue(KorvathPathEventAction::PathDelete), "path_delete");
  EXPECT_EQ(korvathPathEventAction("signature_hit"), KorvathPathEventAction::SignatureHit);
  EXPECT_EQ(korvathPathEventAction("report"), KorvathPathEventAction::Report);
  // A different case and, below, a trailing space both give nothing: the text is neither folded
  // nor trimmed.
  EXPECT_EQ(korvathPathEventAction("Report"), std::nullopt);
  EXPECT_EQ(korvathPathEventAction("path_delete "), std::nullopt);
}

TEST_F(PathEventTest, ARegularFileIsDescribedWhenMadeAndItsStatusOnlyWhenSent) {
  const auto path = tree_.file("sample.bin", "hello");
  auto file = std::make_shared<ScriptedFile>(path);
  // The second line is there to be cut: the payload must hold only the text before the newline.
  file->mimeType = "text/plain; charset=us-ascii\nsecond line";
  auto signature = std::make_shared<ScriptedSignature>();
  signature->cdhash = vorne::Data{0xab, 0x01, 0xff};
  // The half second can be held exactly in a double, so the payload's 1700000000.5 can be compared
  // with plain equality below.
  signature->secureDate = vorne::Date(std::chrono::milliseconds(1700000000500));
  signature->team = "TEAMID1234";
  signature->valid = true;
  // The scripted signature is found by path, so it has to be registered before the event is made:
  // the payload asks for it during construction.
  hub_.signatures->byPath[path] = signature;

  auto event = pathEvent(file);
  event->setStatus(ValdrinPluginCompletionStatus(Code::ThreatDetected));
  // The cast reaches eventPayload, which the protocol does not offer.
  auto& concrete = dynamic_cast<KorvathPathEvent&>(*event);
  // Setters only store: the payload takes the status when the event is sent.
  EXPECT_EQ(concrete.eventPayload.count("status_code"), 0u);
  event->send();

  const auto events = sent();
  // One event, not two: the scripted file has no provenance information, so nothing is sent ahead
  // of the path event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "com.orvel.korvath.path");
  const auto keys = keyTypes(events[0]);
  for (const auto* expected :
       {"date_created:double", "date_modified:double", "event_timestamp:text", "event_type:text",
        "file_sha256:text", "file_size:signed", "filesystem_path:text", "korvath_version:text", "mime_type:text",
        "quarantined:Boolean", "signature_cdhash:text", "signature_is_valid:Boolean",
        "signature_secure_timestamp:double", "signature_team_id:text", "status_code:text", "status_message:text"}) {
    EXPECT_THAT(keys, Contains(expected));
  }
  // No plugin and no pipeline in this hub.
  EXPECT_THAT(keys, Not(Contains("plugin_identifier:text")));
  const auto& payload = events[0]["payload"];
  // No action was set, so the default Report is what send writes.
  EXPECT_EQ(payload["event_type"], "report");
  EXPECT_EQ(payload["status_code"], "ThreatDetected");
  EXPECT_EQ(payload["file_sha256"], kHelloSha256);
  EXPECT_EQ(payload["file_size"], 5);
  EXPECT_EQ(payload["mime_type"], "text/plain; charset=us-ascii");
  // Each byte gives two lower-case digits, so 0x01 keeps its leading zero: ab, 01, ff.
  EXPECT_EQ(payload["signature_cdhash"], "ab01ff");
  EXPECT_EQ(payload["signature_secure_timestamp"], 1700000000.5);
  EXPECT_EQ(payload["signature_team_id"], "TEAMID1234");
  EXPECT_EQ(payload["signature_is_valid"], true);
  EXPECT_EQ(payload["quarantined"], false);

  // A plain report also raises a "detected" notification, because notify sets only PathDelete
  // apart.
  ASSERT_EQ(notifications_->list.size(), 1u);
  const auto& note = notifications_->list[0];
  EXPECT_EQ(note.kind, "detected");
  // This "unknown" is the payload's own version text. The fallback for an absent key would read
  // "Unknown version", just as the next two values come from fallbacks.
  EXPECT_EQ(note.signatureVersion, "unknown");
  EXPECT_EQ(note.malwareIdentifier, "Unknown malware id");
  EXPECT_EQ(note.incidentIdentifier, "Unknown id");
  EXPECT_EQ(note.path, path);

  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto json = vorne::json::Json::parse(lines[0]);
  EXPECT_EQ(json["action"], "report");
  // The JSON line carries the status as a number, while the payload carries its name:
  // ThreatDetected is 21 here.
  EXPECT_EQ(json["status"]["code"], 21);
  EXPECT_TRUE(json["path"].contains("creationDate"));
}

TEST_F(PathEventTest, ADirectoryWithASignatureCarriesItsMainExecutablesHash) {
  const auto bundle = tree_.folder("Thing.app");
  // The content matters: the bundle's expected hash is that of this file, reached through the
  // signature's main executable.
  const auto executable = tree_.file("Thing.app/Contents/Vorne/Thing", "hello");
  auto signature = std::make_shared<ScriptedSignature>();
  signature->mainExecutable = std::make_shared<VDPluginFile>(executable);
  hub_.signatures->byPath[bundle] = signature;

  pathEvent(entry(bundle))->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  const auto& payload = events[0]["payload"];
  EXPECT_EQ(payload["mime_type"], "inode/directory; charset=binary");
  EXPECT_EQ(payload["file_sha256"], kHelloSha256);
  // Size is written only for entries that can be taken as a file, and the executable's size is not
  // borrowed along with its hash.
  EXPECT_FALSE(payload.contains("file_size"));
  // An unsigned signature has no cdhash and no team: left out, not empty.
  EXPECT_FALSE(payload.contains("signature_cdhash"));
  EXPECT_FALSE(payload.contains("signature_team_id"));
  EXPECT_EQ(payload["signature_is_valid"], false);
}

TEST_F(PathEventTest, AMissingEntryKeepsOnlyWhatNeedsNoItem) {
  pathEvent(entry(tree_.path("nothing-here")))->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  // The list bounds what may appear and does not require all of it. A key for a date, size, hash
  // or quarantine state would fail here, as none can be known without the item.
  for (const auto& key : keyTypes(events[0])) {
    EXPECT_THAT((std::vector<std::string>{"event_timestamp:text", "event_type:text", "filesystem_path:text",
                                          "korvath_version:text", "notarization_status:Boolean"}),
                Contains(key));
  }
  // The loop above would also pass for an event with no keys, so the path is required separately.
  EXPECT_THAT(keyTypes(events[0]), Contains("filesystem_path:text"));
  // Its JSON form needs the item's dates: no line, but a log line that says so.
  EXPECT_THAT(jsonLines(), IsEmpty());
}

struct NotificationCase {
  const char* name;
  // No value means that setAction is not called, which leaves Report in place. An absent status
  // likewise skips setStatus.
  std::optional<KorvathPathEventAction> action;
  std::optional<Code> status;
  const char* kind;
  bool success;
  // Empty for "detected" cases, which pass no result on, even when a status was set as in the
  // "report" row.
  const char* result;
};

TEST_F(PathEventTest, EachActionRaisesItsNotification) {
  const NotificationCase cases[] = {
      {"removed", KorvathPathEventAction::PathDelete, Code::Success, "remediated", true, "Success"},
      {"removal failed", KorvathPathEventAction::PathDelete, Code::FailedToRemediate, "remediated", false,
       "FailedToRemediate"},
      {"removal without status", KorvathPathEventAction::PathDelete, std::nullopt, "remediated", false,
       "Unknown path event result"},
      {"signature hit", KorvathPathEventAction::SignatureHit, std::nullopt, "detected", false, ""},
      {"report", std::nullopt, Code::Success, "detected", false, ""},
  };
  auto plugin = std::make_shared<NamedPlugin>();
  hub_.setPlugin(plugin);
  // Given in lower case but expected in upper case below: the incident identifier is the UUID's
  // own printed form, not the text that was parsed.
  hub_.setPipeline(vorne::UUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  const auto path = tree_.file("target", "x");
  for (const auto& test : cases) {
    // Cleared for each row so that the count of one, and the note at index 0, belong to this row's
    // event.
    notifications_->list.clear();
    auto event = pathEvent(entry(path));
    if (test.action) event->setAction(*test.action);
    if (test.status) event->setStatus(ValdrinPluginCompletionStatus(*test.status));
    event->send();
    ASSERT_EQ(notifications_->list.size(), 1u) << test.name;
    const auto& note = notifications_->list[0];
    EXPECT_EQ(note.kind, test.kind) << test.name;
    EXPECT_EQ(note.success, test.success) << test.name;
    EXPECT_EQ(note.result, test.result) << test.name;
    EXPECT_EQ(note.malwareIdentifier, "com.orvel.test.Remover") << test.name;
    EXPECT_EQ(note.incidentIdentifier, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0") << test.name;
    EXPECT_EQ(note.path, path) << test.name;
    // A detection passes no action text to the notifier, so the action is compared for removals
    // alone.
    if (std::string(test.kind) == "remediated") {
      EXPECT_EQ(note.action, "path_delete") << test.name;
    }
  }
  const auto events = sent();
  // Unlike the notifications, the sent events are not cleared between rows, so all five are
  // present here.
  ASSERT_EQ(events.size(), std::size(cases));
  EXPECT_EQ(events[0]["payload"]["plugin_identifier"], "com.orvel.test.Remover");
  EXPECT_EQ(events[0]["types"]["plugin_version"], "unsigned");
}

TEST_F(PathEventTest, BeforeVorne13NoNotificationIsRaisedButTheEventIsSent) {
  // 12.7 is below the 13.0 that notifications need but above the 11.0 that pathEventFileFacts
  // needs, so the payload is built the usual way.
  files::setVorneVersionForTesting(vorne::OSVersion{12, 7, 0});
  auto event = pathEvent(entry(tree_.file("target", "x")));
  event->setAction(KorvathPathEventAction::PathDelete);
  event->send();
  EXPECT_THAT(notifications_->list, IsEmpty());
  EXPECT_THAT(sentNames(), ElementsAre("com.orvel.korvath.path"));
}

class ProvenanceEventTest : public PathEventTest {
 protected:
  std::shared_ptr<ScriptedFile> downloaded() {
    // The producer has to be a real file with known content, since "provenance_sha256" is computed
    // from it and compared with the hash of "hello".
    const auto producer = tree_.file("Browser", "hello");
    auto file = std::make_shared<ScriptedFile>(tree_.file("download.bin", "hello"));
    file->provenanceInfo = std::make_shared<VDProvenanceInfo>(vorne::FileURL(producer), "com.example.browser",
                                                               "TEAM99", "com.example.browser.signer", "cd01");
    return file;
  }
};

TEST_F(ProvenanceEventTest, IsSentJustBeforeItsPathEventWithTheProducersFacts) {
  // A single send on the path event yields both events: it sends the provenance event it holds
  // before its own.
  pathEvent(downloaded())->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "com.orvel.korvath.file-provenance-info");
  EXPECT_EQ(events[1]["name"], "com.orvel.korvath.path");
  // ElementsAre accepts exactly these keys in this order, so an extra entry in the provenance
  // payload fails the test as well.
  EXPECT_THAT(keyTypes(events[0]),
              ElementsAre("event_timestamp:text", "file_sha256:text", "korvath_version:text",
                          "provenance_bundleid:text", "provenance_cdhash:text", "provenance_filename:text",
                          "provenance_sha256:text", "provenance_signingid:text", "provenance_teamid:text"));
  EXPECT_EQ(events[0]["payload"]["provenance_sha256"], kHelloSha256);
  EXPECT_EQ(events[0]["payload"]["provenance_teamid"], "TEAM99");
}

TEST_F(ProvenanceEventTest, OnlyFromVorne13Point3AndOnlyWithProvenanceInformation) {
  // Each half lacks one condition. 13.2 has provenance information but too old a system; 13.3 is
  // recent enough but its file has none. Both therefore send just the path event.
  files::setVorneVersionForTesting(vorne::OSVersion{13, 2, 0});
  pathEvent(downloaded())->send();
  files::setVorneVersionForTesting(vorne::OSVersion{13, 3, 0});
  pathEvent(std::make_shared<ScriptedFile>(tree_.file("plain.bin", "x")))->send();
  EXPECT_THAT(sentNames(), ElementsAre("com.orvel.korvath.path", "com.orvel.korvath.path"));
  // Asks the factory directly: without provenance information it returns null, the value that send
  // checks for.
  EXPECT_EQ(hub_.event()->getProvenanceEvent(std::make_shared<ScriptedFile>(tree_.path("plain.bin"))), nullptr);
}

TEST_F(ProvenanceEventTest, APathEventReleasedUnsentLeavesItsProvenanceUnsentToo) {
  { auto event = pathEvent(downloaded()); }
  // The block above held the sole reference, so leaving it destroys the path event and with it the
  // provenance event it owns. Each one logs a fault because it was released without being sent.
  std::vector<std::string> faults;
  for (const auto& entry : eventLogEntries()) {
    if (entry.type == vorne::log::Type::Fault) faults.push_back(entry.message);
  }
  // The order of the two faults is left open, but a third one would fail the match.
  EXPECT_THAT(faults, UnorderedElementsAre(HasSubstr("VDEventTessimar[com.orvel.korvath.path]"),
                                  HasSubstr("VDEventTessimar[com.orvel.korvath.file-provenance-info]")));
  // Nothing was sent, so the sink's file must not even have been created.
  EXPECT_FALSE(std::filesystem::exists(sink_.path()));
}

TEST_F(PathEventTest, AFileRemovedBeforeSendingKeepsItsSnapshotAndSaysWhyNoJsonLineWasWritten) {
  const auto path = tree_.file("removed.bin", "hello");
  auto event = pathEvent(entry(path));
  // Removed between making and sending, which is the order a removing plugin produces. From here
  // on, only the snapshot knows the file's content.
  std::filesystem::remove(path);
  event->setAction(KorvathPathEventAction::PathDelete);
  event->setStatus(ValdrinPluginCompletionStatus(Code::Success));
  event->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  // The hash dates from construction, while the "event_type" checked next was written by send: one
  // payload joins both moments.
  EXPECT_EQ(events[0]["payload"]["file_sha256"], kHelloSha256);
  EXPECT_EQ(events[0]["payload"]["event_type"], "path_delete");
  EXPECT_THAT(jsonLines(), IsEmpty());
  std::vector<std::string> errors;
  for (const auto& entry : eventLogEntries()) {
    if (entry.type == vorne::log::Type::Error) errors.push_back(entry.message);
  }
  // Exactly one error is allowed: sending and notifying must get by without the file, and only the
  // JSON line, which reads its dates, may fail.
  EXPECT_THAT(errors, ElementsAre(HasSubstr("No JSON line for VDEventTessimar[com.orvel.korvath.path]")));
}

TEST_F(PathEventTest, TheFileAPIsOwnEntryAndASubclassDescribeAFileAlike) {
  // The plain entry's facts come from one open of the file; a subclass
  // answers through its own calls. The payloads must not tell them apart.
  const auto program = tree_.path("program");
  // A real program gives the typing an executable header to work on, which the text files in the
  // list cannot.
  std::filesystem::copy_file("/bin/true", program);
  // Small files are typed from the bytes hashed, larger ones and programs
  // (whose headers tell an executable from a library) through the descriptor.
  for (const auto& path : {tree_.file("words.txt", "plain words\n"), tree_.file("empty"),
                           tree_.file("script.sh", "#!/bin/sh\necho hi\n"), program,
                           tree_.file("long.txt", std::string(70000, 'a') + "\xc3\xa9\n")}) {
    // The list also covers an empty file, which is typed by the entry's own call, and a long text
    // whose only non-ASCII character follows 70000 plain bytes, so typing from its beginning alone
    // could miss it.
    pathEvent(entry(path))->send();
    pathEvent(std::make_shared<ScriptedFile>(path))->send();
    const auto events = sent();
    ASSERT_GE(events.size(), 2u);
    // sent() returns all events so far, and the last two are this path's pair: the plain entry's
    // first, then the subclass's. After the third path there are six, and the pair is at 4 and 5.
    auto plain = events[events.size() - 2]["payload"];
    auto subclass = events.back()["payload"];
    // The two events are made at different moments, so their timestamps are removed before the
    // payloads are compared.
    plain.erase("event_timestamp");
    subclass.erase("event_timestamp");
    EXPECT_EQ(plain, subclass) << path;
    // Two payloads that both lack a type would compare equal, so its presence is checked as well.
    EXPECT_TRUE(plain.contains("mime_type")) << path;
  }
}

TEST_F(PathEventTest, AFileAboveTheHashBoundIsNotReadAndTheLogSaysWhy) {
  // The size is then set to one byte above the limit, 268435457, the smallest size for which the
  // hash is skipped: the comparison is "greater than", so a file of exactly the limit is still
  // hashed.
  const auto path = tree_.file("huge.bin");
  // Sparse: the size is there without the bytes.
  ASSERT_EQ(::truncate(path.c_str(), kEventHashSizeLimit + 1), 0);
  // The file API's own entry, and a subclass that answers through its own calls.
  const std::shared_ptr<VDPluginPathProtocol> entries[] = {entry(path), std::make_shared<ScriptedFile>(path)};
  // The two entries reach the limit by different routes: the plain one through tooLargeToHash, the
  // subclass through setFileHashEntry. Both must behave alike.
  for (const auto& subject : entries) pathEvent(subject)->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    // The event's keys are fixed: the hash is left out, as when it fails.
    EXPECT_THAT(keyTypes(event), Not(Contains(HasSubstr("file_sha256"))));
    // The size needs no reading of content, so it is recorded even though the hash is not.
    EXPECT_EQ(event["payload"]["file_size"], kEventHashSizeLimit + 1);
  }
  int reasons = 0;
  for (const auto& line : eventLogEntries()) {
    if (line.message.find("huge.bin] is larger than 268435456 bytes: its file_sha256 is left out of the event") !=
        std::string::npos) {
      ++reasons;
    }
  }
  // One log line for each of the two entries.
  EXPECT_EQ(reasons, 2);
}

TEST_F(PathEventTest, AwkwardNamesGiveWellFormedLinesWithTheWholeName) {
  std::string longName = "/long-";
  while (longName.size() < 4096) longName += "\xc3\xa9";  // "é": a cut would split one
  // The first name holds control characters and a newline, the second bytes that are not UTF-8,
  // and the third a path component of 4096 bytes: 6 for "/long-" and 2 for each of 2045 letters.
  const std::string names[] = {
      tree_.file("ctl\x01\x1b[31m\ttab\nline", "x"),
      tree_.file("bad-\xff\xfe-utf8", "x"),
      tree_.root() + longName,  // longer than any name the file system allows: nothing is there
  };
  for (const auto& name : names) pathEvent(entry(name))->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), std::size(names));
  for (const auto& event : events) EXPECT_EQ(event["types"]["filesystem_path"], "text");
  // Control characters are valid UTF-8, so sanitising leaves this name as it is.
  EXPECT_EQ(events[0]["payload"]["filesystem_path"], names[0]);
  // Bytes that are no UTF-8 become U+FFFD; the rest of the name stays.
  EXPECT_THAT(events[1]["payload"]["filesystem_path"].get<std::string>(), HasSubstr("bad-\xef\xbf\xbd"));
  // The long one is there whole (no part of it is cut).
  EXPECT_EQ(events[2]["payload"]["filesystem_path"], names[2]);
  // The two that exist have JSON lines, each one parses.
  const auto lines = jsonLines();
  // The long name has no item and so no dates, which is why it has an event but no line.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(vorne::json::Json::accept(line)) << line;
  // The control byte 0x01 must appear escaped, since a raw one is not allowed inside a JSON
  // string.
  EXPECT_THAT(lines[0], HasSubstr("\\u0001"));
  ASSERT_EQ(notifications_->list.size(), std::size(names));
  // The notification gets the entry's raw path, so the invalid bytes arrive unchanged where the
  // payload has U+FFFD.
  EXPECT_EQ(notifications_->list[1].path, names[1]);
}

}  // namespace
}  // namespace valdrin
