// The three JQD15 job families over job files and programs in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/JQD15FamilyB/jqd15_family_b.h"
#include "engine/families/JQD15FamilyC/jqd15_family_c.h"
#include "engine/families/JQD15FamilyD/jqd15_family_d.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using testing::describedRemovals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using valdrin::testing::TemporaryTree;
using vorne::Array;
using vorne::Data;
using vorne::Dictionary;
using vorne::Value;

// Filler around the signatures, then each chosen signature of the table.
std::string programWith(const FileSystemUtils::PatternList& table, const std::vector<std::size_t>& chosen,
                        std::size_t size = 4096) {
  // The size is a lower bound: dots fill the content up to it, but longer content is not cut. All
  // six D signatures with filler and separators take 298 bytes, so the sizes used here come out
  // exact.
  std::string content = "harmless test program\n";
  // An index outside the table throws in at() instead of quietly planting a program with fewer
  // signatures.
  for (const auto index : chosen) content += signatureBytes(table.at(index)) + "--";
  if (content.size() < size) content.append(size - content.size(), '.');
  return content;
}

// Lays jobs and programs in one temporary tree and captures log records for the whole life of the
// test. Records therefore add up over the rows of a table, and tests compare counts taken before
// and after a check.
class JQD15Families : public ::testing::Test {
 protected:
  // Planting the same relative path again replaces the content and yields the same full path,
  // which the tables below rely on.
  std::string plant(const std::string& relative, const std::string& content = "program") const {
    return tree.file(relative, content);
  }
  // A setting that is switched off is left out of the job altogether, not written as false.
  std::string plantJob(const std::string& relative, const Array& arguments, bool runAtLoad = true,
                       bool keepAlive = true) const {
    Dictionary job{{"Label", "test." + relative}, {"ProgramArguments", arguments}};
    if (runAtLoad) job["RunAtLoad"] = true;
    if (keepAlive) job["KeepAlive"] = true;
    return plant(relative, vorne::writeXmlPropertyList(Value(job)));
  }
  // Stands in for the real places: the user's job and preference file lie below home, the root
  // ones directly below the tree.
  JQD15FamilyBPaths paths() const {
    return {tree.path("home/Library/LaunchAgents/com.orvel.sealvar.plist"),
            tree.path("Library/LaunchDaemons/com.orvel.ruskweld.plist"), tree.path("home/Library/Preferences/.files"),
            tree.path("Library/Preferences/.files")};
  }
  // The returned query keeps its own copy of the folder path and reads the folder when it is
  // called, so jobs planted after jobsIn() are seen as well.
  JobPlistQuery jobsIn(const std::string& folder) const {
    const auto directory = tree.path(folder);
    return [directory](const std::vector<std::string>& keys) { return PlistStore::plists(directory, {}, keys); };
  }
  // Returns every error since the test began, not just those of the last check.
  std::vector<std::string> errors() const { return records.values(kTracerErrorDomain, kTracerErrorKey); }

  TemporaryTree tree;
  vorne::messagetracer::testing::CapturedRecords records;
};

TEST(JQD15Signatures, HoldTheStatedBytes) {
  const auto& c = jqd15FamilyCSignatures();
  const auto& d = jqd15FamilyDSignatures();
  ASSERT_EQ(c.size(), 5u);
  ASSERT_EQ(d.size(), 6u);
  // The lengths are pinned because a NUL at the front would make a signature empty if it were ever
  // handled as a C string.
  const std::vector<std::size_t> cLengths = {17, 14, 16, 12, 7};
  for (std::size_t i = 0; i < c.size(); ++i) {
    ASSERT_TRUE(c[i].asData()) << "C" << i + 1 << " is bytes";
    EXPECT_EQ(c[i].asData()->size(), cLengths[i]) << "C" << i + 1;
    EXPECT_EQ(c[i].asData()->front(), 0x00) << "C" << i + 1 << " starts with NUL";
  }
  const std::vector<std::size_t> dLengths = {128, 64, 16, 14, 21, 21};
  for (std::size_t i = 0; i < d.size(); ++i) {
    // signatureBytes() gives the same view of text and byte signatures, so one loop can measure
    // both kinds.
    EXPECT_EQ(signatureBytes(d[i]).size(), dLengths[i]) << "D" << i + 1;
    EXPECT_EQ(d[i].asString() != nullptr, i < 2) << "D1 and D2 are texts, the rest bytes";
  }
  // D shares two signatures with C under other numbers: D3 is C3 and D4 is C2.
  EXPECT_EQ(d[2], c[2]);
  EXPECT_EQ(d[3], c[1]);
  // D1 is one reordering of the Base64 alphabet written twice, D2 another.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string d1 = *d[0].asString();
  EXPECT_EQ(d1.substr(0, 64), d1.substr(64));
  // Each order is 64 characters long, and equal sets mean that all 64 letters of the alphabet
  // occur. Together this rules out a repeated or missing character.
  for (const std::string& order : {d1.substr(0, 64), *d[1].asString()}) {
    EXPECT_EQ(std::set<char>(order.begin(), order.end()), std::set<char>(alphabet.begin(), alphabet.end()));
  }
  EXPECT_EQ(*d[4].asData(), (Data{0x8B, 0xB2, 0xC4, 0x67, 0x56, 0x5C, 0x63, 0x42, 0x8E, 0xF0, 0xCF,
                                  0xC5, 0xF4, 0x8D, 0x87, 0xAE, 0x58, 0x0C, 0x5B, 0xA4, 0x14}));
  EXPECT_EQ(d[5].asData()->back(), 0x14);
}

TEST_F(JQD15Families, BFindsItsJobByTheRunsPattern) {
  // The groups have 4, 8, 16 and 8 characters. The lower-case variant below changes only the last
  // letter of the second group.
  const auto group = std::string("0000-ABCDEFGH-0123456789ABCDEF-ABCD1234");
  const auto program = plant("Library/Sealvar/" + group + "/sealvar");
  const auto lowerCase = plant("Library/Sealvar/0000-ABCDEFGh-0123456789ABCDEF-ABCD1234/sealvar");
  // The temporary root and opt stand before the part that matters, so this is found only if the
  // pattern may match in the middle of the argument.
  const auto daemonProgram = plant("opt/Kresdale/bin/ruskweld");
  // The link lies beside the program, so its path fits the pattern as well and only the file type
  // tells them apart.
  const auto link = tree.path("Library/Sealvar/" + group + "/link");
  std::filesystem::create_symlink(program, link);
  const auto p = paths();
  // A refused row still matches the pattern: the job and the preference file are reported, the
  // program is left out and one error is logged. A row that finds nothing must log nothing. The
  // preference files are never planted, so they are named without a look at whether they exist.
  struct Case {
    const char* what;
    bool root;
    Array arguments;
    std::vector<std::string> found;
    bool refused = false;
  } cases[] = {
      {"the user agent's program",
       false,
       {program},
       {"agents " + p.userPlistPath, "files " + program + " " + p.userPreferenceFile}},
      {"a lower-case letter in a group", false, {lowerCase}, {}},
      {"two arguments", false, {program, "-x"}, {}},
      {"the daemon's path anywhere in the argument",
       true,
       {daemonProgram},
       {"agents " + p.rootPlistPath, "files " + daemonProgram + " " + p.rootPreferenceFile}},
      {"the daemon's pattern in a user run", false, {daemonProgram}, {}},
      {"the match followed by ..",
       false,
       {tree.path("Library/Sealvar/" + group + "/../../..")},
       {"agents " + p.userPlistPath, "files " + p.userPreferenceFile},
       true},
      {"a link to the program", false, {link}, {"agents " + p.userPlistPath, "files " + p.userPreferenceFile}, true},
      {"a folder",
       false,
       {tree.path("Library/Sealvar/" + group)},
       {"agents " + p.userPlistPath, "files " + p.userPreferenceFile},
       true},
      {"a relative path",
       false,
       {"opt/Library/Sealvar/" + group + "/sealvar"},
       {"agents " + p.userPlistPath, "files " + p.userPreferenceFile},
       true},
      {"a missing program",
       false,
       {tree.path("Library/Sealvar/" + group + "/gone")},
       {"agents " + p.userPlistPath, "files " + p.userPreferenceFile},
       true},
  };
  for (const auto& c : cases) {
    // Both jobs go, since rows alternate between user and root runs and must not meet a job left
    // by another row.
    std::filesystem::remove(p.userPlistPath);
    std::filesystem::remove(p.rootPlistPath);
    // plantJob() wants a path relative to the tree, so the root and the slash after it are cut
    // off.
    const auto job = (c.root ? p.rootPlistPath : p.userPlistPath).substr(tree.root().size() + 1);
    plantJob(job, c.arguments);
    const auto before = errors().size();
    EXPECT_EQ(describedRemovals(JQD15FamilyB(c.root, p).secondaryCheck()), c.found) << c.what;
    const auto after = errors();
    // Stops the test on a wrong count, so that after.back() below is sure to be the record of this
    // row.
    ASSERT_EQ(after.size() - before, c.refused ? 1u : 0u) << c.what;
    if (c.refused) {
      EXPECT_THAT(after.back(), ::testing::StartsWith("UVQ.JQD15.B: Not deleting the job's argument " +
                                                      *c.arguments.front().asString()))
          << c.what;
    }
  }
  // The check only describes removals. The program is still there after every row that named it.
  EXPECT_TRUE(std::filesystem::exists(program));
}

TEST_F(JQD15Families, BLogsWhatItCannotRead) {
  const auto p = paths();
  const auto job = p.userPlistPath.substr(tree.root().size() + 1);
  // A null message means that the row demands no removal but leaves open what is logged, as for
  // the text that is not valid UTF-8.
  struct Case {
    const char* what;
    std::string content;
    const char* message;
  } cases[] = {
      {"no property list", "not a property list", "UVQ.JQD15.B: Bad plist format"},
      {"a list", vorne::writeXmlPropertyList(Value(Array{"a"})), "UVQ.JQD15.B: Bad plist format"},
      {"numbers as arguments", vorne::writeXmlPropertyList(Value(Dictionary{{"ProgramArguments", Array{1, 2}}})),
       "UVQ.JQD15.B: No plist ProgramArgs"},
      {"no arguments", vorne::writeXmlPropertyList(Value(Dictionary{{"Program", "/bin/x"}})),
       "UVQ.JQD15.B: No plist ProgramArgs"},
      {"invalid UTF-8",
       std::string("<?xml "
                   "version=\"1.0\"?><plist><dict><key>ProgramArguments</key><array><string>\xff\xfe</string></array></"
                   "dict></plist>"),
       nullptr},
  };
  for (const auto& c : cases) {
    plant(job, c.content);
    const auto before = errors().size();
    EXPECT_THAT(JQD15FamilyB(false, p).secondaryCheck(), IsEmpty()) << c.what;
    const auto after = errors();
    if (c.message) {
      ASSERT_EQ(after.size(), before + 1) << c.what;
      EXPECT_EQ(after.back(), c.message) << c.what;
    }
  }
  // A job file that is absent is the normal case and gives an empty list too.
  std::filesystem::remove(tree.path(job));
  EXPECT_THAT(JQD15FamilyB(false, p).secondaryCheck(), IsEmpty());
}

TEST_F(JQD15Families, CExaminesOnlyLaterAgentProgramsBelowTheLimit) {
  const auto& signatures = jqd15FamilyCSignatures();
  const auto all = programWith(signatures, {0, 1, 2, 3, 4});
  // Planted with harmless content to get the path; the next line puts the signatures in the same
  // file.
  const auto infected = plant("programs/com.orvel.lateragent");
  plant("programs/com.orvel.lateragent", all);
  const auto unmarked = plant("programs/otheragent", all);
  // The signatures take 98 bytes with filler and separators, so both files are padded to their
  // exact size. 110000 is out and 109999 is in.
  const auto atLimit = plant("programs/com.orvel.lateragent.big", programWith(signatures, {0, 1, 2, 3, 4}, 110000));
  const auto belowLimit = plant("programs/com.orvel.lateragent.fits", programWith(signatures, {0, 1, 2, 3, 4}, 109999));
  // Leaves out the fifth signature, which shows that C wants all five.
  const auto fourOnly = plant("programs/com.orvel.lateragent.four", programWith(signatures, {0, 1, 2, 3}));
  const auto folder = tree.folder("programs/com.orvel.lateragent.folder");
  const auto fifo = tree.path("programs/com.orvel.lateragent.fifo");
  // Opening a FIFO for reading blocks until a writer comes, so a check that opened it without
  // looking at the file type could hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(std::filesystem::file_size(atLimit), 110000u);
  // The job must have one argument, RunAtLoad and KeepAlive, and the program must be a small
  // enough regular file with lateragent in its path. Each failing row breaks one of these or drops
  // a signature.
  struct Case {
    const char* what;
    Array arguments;
    bool runAtLoad, keepAlive;
    bool found;
  } cases[] = {
      {"all five signatures", {infected}, true, true, true},
      {"no lateragent in the path", {unmarked}, true, true, false},
      {"110,000 bytes", {atLimit}, true, true, false},
      {"109,999 bytes", {belowLimit}, true, true, true},
      {"four signatures", {fourOnly}, true, true, false},
      {"a folder", {folder}, true, true, false},
      {"a FIFO", {fifo}, true, true, false},
      {"/dev/zero named", {"/dev/zero/com.orvel.lateragent"}, true, true, false},
      {"no KeepAlive", {infected}, true, false, false},
      {"no RunAtLoad", {infected}, false, true, false},
      {"two arguments", {infected, "-x"}, true, true, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tree.path("jobs"));
    const auto job = plantJob("jobs/job.plist", c.arguments, c.runAtLoad, c.keepAlive);
    const auto found = describedRemovals(JQD15FamilyC(false, jobsIn("jobs")).secondaryCheck());
    if (c.found) {
      EXPECT_THAT(found, ElementsAre("agents " + job, "files " + *c.arguments.front().asString())) << c.what;
    } else {
      EXPECT_THAT(found, IsEmpty()) << c.what;
    }
  }
}

// Both programs would count on their own, yet only the job in a.plist and its program are
// reported.
TEST_F(JQD15Families, CStopsAtTheFirstDetection) {
  const auto all = programWith(jqd15FamilyCSignatures(), {0, 1, 2, 3, 4});
  const auto first = plant("programs/a/com.orvel.lateragent", all);
  const auto second = plant("programs/b/com.orvel.lateragent", all);
  const auto firstJob = plantJob("jobs/a.plist", {first});
  plantJob("jobs/b.plist", {second});
  plant("jobs/c.plist", "not a property list");
  EXPECT_THAT(describedRemovals(JQD15FamilyC(true, jobsIn("jobs")).secondaryCheck()),
              ElementsAre("agents " + firstJob, "files " + first));
}

// Any three of the six are enough, whether text or bytes, while two of either kind are not. The
// size limit is exclusive again: 199999 bytes pass, 200000 do not. Unlike C, D asks for no special
// word in the program's path.
TEST_F(JQD15Families, DNeedsMoreThanTwoSignatures) {
  const auto& signatures = jqd15FamilyDSignatures();
  struct Case {
    const char* what;
    std::vector<std::size_t> chosen;
    std::size_t size;
    bool found;
  } cases[] = {
      {"D1 and D2", {0, 1}, 4096, false},
      {"D3 and D6", {2, 5}, 4096, false},
      {"D1, D2 and D5", {0, 1, 4}, 4096, true},
      {"D3, D4 and D6", {2, 3, 5}, 4096, true},
      {"all six", {0, 1, 2, 3, 4, 5}, 4096, true},
      {"three at 200,000 bytes", {0, 1, 4}, 200000, false},
      {"three at 199,999 bytes", {0, 1, 4}, 199999, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tree.path("jobs"));
    const auto program = plant("programs/helper", programWith(signatures, c.chosen, c.size));
    const auto job = plantJob("jobs/job.plist", {program});
    const auto found = describedRemovals(JQD15FamilyD(false, jobsIn("jobs")).secondaryCheck());
    if (c.found) {
      EXPECT_THAT(found, ElementsAre("agents " + job, "files " + program)) << c.what;
    } else {
      EXPECT_THAT(found, IsEmpty()) << c.what;
    }
  }
}

// D goes on after a detection. The jobs a and c count; b has a second argument and d lacks
// KeepAlive, so neither adds a path or an entry.
TEST_F(JQD15Families, DNamesItsTwoRemovalsOncePerDetection) {
  const auto content = programWith(jqd15FamilyDSignatures(), {0, 1, 4});
  const auto first = plant("programs/first", content);
  const auto second = plant("programs/second", content);
  const auto firstJob = plantJob("jobs/a.plist", {first});
  plantJob("jobs/b.plist", {first, "-x"});
  const auto secondJob = plantJob("jobs/c.plist", {second});
  plantJob("jobs/d.plist", {second}, true, false);
  const auto found = JQD15FamilyD(true, jobsIn("jobs")).secondaryCheck();
  ASSERT_EQ(found.size(), 4u);
  // Two detections give four entries, but the later pair repeats the first: one agent removal and
  // one file removal that gather the paths of both jobs.
  EXPECT_EQ(found[0], found[2]);
  EXPECT_EQ(found[1], found[3]);
  EXPECT_THAT(describedRemovals({found[0], found[1]}),
              ElementsAre("agents " + firstJob + " " + secondJob, "files " + first + " " + second));
}

}  // namespace
}  // namespace valdrin::engine
