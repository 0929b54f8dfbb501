// The declaration builders: block order (file records first, loops and
// conditionals as blocks of their own), the builder values' records and
// modifiers, and the condition blocks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsl/builders/builders.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::dsl {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces records to their kinds so that a whole block's order can be compared in one ElementsAre,
// whatever the records contain.
std::vector<RemediationKind> kindsOf(const RemediationList& records) {
  std::vector<RemediationKind> kinds;
  for (const auto& record : records) kinds.push_back(record.kind());
  return kinds;
}

// A record of another kind, or a file record without a path, gives an empty string, so a misplaced
// record shows up as a failed comparison instead of a null dereference.
std::string pathOf(const AnyRemediation& record) {
  const auto* file = record.as<FileRemediation>();
  return file && file->filepath ? file->filepath->getPath() : std::string();
}

template <typename List>
std::vector<std::int64_t> constraintsOf(const List& conditions) {
  // The tests use the numbers inside conditions as markers of their position. The cast must name
  // the stored type exactly: std::any_cast throws std::bad_any_cast for any other type, even
  // another integer type, so only pass conditions whose constraint is a std::int64_t.
  std::vector<std::int64_t> values;
  for (const auto& condition : conditions) values.push_back(std::any_cast<std::int64_t>(condition.constraint));
  return values;
}

// An app-extension condition that only carries a number.
class ExtensionMarker final : public LorwynAppExtensionConditionOf<ExtensionMarker, std::int64_t> {
 public:
  explicit ExtensionMarker(std::int64_t value) : LorwynAppExtensionConditionOf(value) {}
  bool assess(const std::shared_ptr<VDRegisteredPlugin>&) const override { return true; }
};

const auto kAnyName = Value::String("x");

TEST(DeclarationBlockTest, FileRecordsComeFirstOtherComponentsKeepTheirOrder) {
  // The folder and its marker must exist before the block below is built, because the search runs
  // while remediations() executes and not when the records are read.
  testing::TemporaryTree tree;
  tree.file("found/one.marker");
  const auto records = remediations(
      Service(ArgumentCount(1)), File("/explicit/first"), Process(ProcessName(kAnyName)),
      File(FileSearch{.searchDir = tree.path("found"), .regexps = {"\\.marker$"}}), Proxy({"localhost"}, {8080}),
      RemediationList{ProcessRemediation{.includePlatform = true}});
  // Six components give six records: the search's single hit and the explicit file move to the
  // front, then Service, Process, Proxy and the ready-made list follow as written.
  EXPECT_THAT(kindsOf(records), ElementsAre(RemediationKind::File, RemediationKind::File, RemediationKind::Service,
                                            RemediationKind::Process, RemediationKind::Proxy, RemediationKind::Process));
  // Searches are expanded before explicit paths.
  EXPECT_EQ(pathOf(records[0]), tree.path("found/one.marker"));
  EXPECT_EQ(pathOf(records[1]), "/explicit/first");
  // Two Process records are in the list, at 3 and 5. Only the one from the ready-made list has
  // this flag, so the check proves that a plain list keeps its place among the other components
  // and its record arrives unchanged.
  EXPECT_TRUE(records[5].as<ProcessRemediation>()->includePlatform);
}

TEST(DeclarationBlockTest, LoopsAndConditionalsAreBlocksOfTheirOwn) {
  const std::vector<std::string> paths = {"/a", "/b"};
  // Set from inside the body, since a missing record alone would not tell a body that was skipped
  // from one that ran and had its result dropped.
  bool falseBranchRan = false;
  const Remediations declared(
      Service(ArgumentCount(1)),
      forEach(paths, [](const std::string& path) { return remediations(Process(ProcessName(kAnyName)), File(path)); }),
      when(false, [&] {
        falseBranchRan = true;
        return remediations(File("/never"));
      }),
      when(true, [] { return File("/conditional"); }), forEach(std::vector<std::string>{}, [](const std::string& path) {
        // The range is empty, so this body is never called, yet its return type still has to be a
        // valid component for forEach to compile.
        return remediations(File(path));
      }));
  EXPECT_FALSE(falseBranchRan);
  // The outer block has no File of its own: the loop's records stay where it is.
  EXPECT_THAT(kindsOf(declared.content),
              ElementsAre(RemediationKind::Service, RemediationKind::File, RemediationKind::Process,
                          RemediationKind::File, RemediationKind::Process, RemediationKind::File));
  // Each iteration lists Process before File, but its own block puts the file first: /a gives
  // records 1 and 2, /b gives 3 and 4, and the conditional file is 5. Were the iterations merged
  // into one block, both files would precede both processes.
  EXPECT_EQ(pathOf(declared.content[1]), "/a");
  EXPECT_EQ(pathOf(declared.content[3]), "/b");
  EXPECT_EQ(pathOf(declared.content[5]), "/conditional");
}

// Every form plugins are written in, together, as one declaration.
TEST(DeclarationBlockTest, ThePluginFormsBuildOneDeclaration) {
  const std::vector<std::string> fixedPaths = {"~/fixed"};
  // Has a value, so the when() further down runs its body; that body dereferences the optional and
  // relies on the condition having been checked first.
  const std::optional<std::string> cachePath = "/cache";
  const auto query = vorne::Predicate::falsePredicate();
  const Remediations declarations = Remediations(
      Service(ArgumentCount(1)),
      Service("agent", KeyValue({{"Label", Value::Pattern("^com\\.x\\.")}}), ArgumentCount(2)).reportOnly(),
      Service(ServiceExecutable(fileConditions(FileNotarised(false))))
          // A metadata query here is only built, not run (it would search the whole machine).
          .onMatch([query](const std::shared_ptr<ValdrinServioDaemonAgentProtocol>&) {
            // The elements go into one vector type, so each File is wrapped as a convertible value
            // and becomes records only when asRemediations() is called on it. Nothing in this test
            // invokes the callback.
            return std::vector<AnyRemediationConvertible>{File("/from-job"), File(query, MaxFileSize(1))};
          })
          .followUps(Proxy({"127.0.0.1", "localhost"}, {8080})),
      forEach(fixedPaths, [](const std::string& path) { return remediations(File(expandingTildeInPath(path))); }),
      when(cachePath.has_value(), [&] { return remediations(File(*cachePath)); }), File("/explicit", MaxFileSize(1)),
      File(FileSearch{.searchDir = "/nonexistent-search-dir", .regexps = {"\\.marker$"}, .depth = 2}, MaxFileSize(4096))
          .reportOnly(),
      Process(ProcessName(Value::String("x")), ProcessMainExecutable(fileConditions(MaxFileSize(1)))).deleteExecutable(),
      LorwynAppExtension(ExtensionMarker(1)).reportOnly());
  // Nine components give eight records, because the search in a folder that does not exist adds
  // none. The third service's proxy is a follow-up stored inside its record, so no Proxy kind
  // appears at this level.
  EXPECT_THAT(kindsOf(declarations.content),
              ElementsAre(RemediationKind::File, RemediationKind::Service, RemediationKind::Service,
                          RemediationKind::Service, RemediationKind::File, RemediationKind::File,
                          RemediationKind::Process, RemediationKind::LorwynAppExtension));
  // Only the File written directly in the outer block moves to the front. Those from forEach and
  // when arrive as finished lists and stay at 4 and 5, after the three services.
  EXPECT_EQ(pathOf(declarations.content[0]), "/explicit");
  EXPECT_EQ(pathOf(declarations.content[4]), currentUserHomeDirectory() + "/fixed");
  EXPECT_EQ(pathOf(declarations.content[5]), "/cache");
}

TEST(DeclarationBlockTest, EmptyBlocksAndTheOperationsByName) {
  EXPECT_THAT(Remediations().content, IsEmpty());
  EXPECT_THAT(remediations(), IsEmpty());
  EXPECT_THAT(RemediationArrayBuilder::buildOptional(std::nullopt), IsEmpty());
  const RemediationList one = {ProxyRemediation{}};
  // A present part passes through whole, while the absent one above becomes an empty list, so
  // callers need not tell the two apart.
  EXPECT_EQ(RemediationArrayBuilder::buildOptional(one).size(), 1u);
  // The empty middle part leaves no gap and no placeholder: one record, none and one record make
  // two.
  EXPECT_THAT(kindsOf(RemediationArrayBuilder::buildArray({one, {}, {ServiceRemediation{}}})),
              ElementsAre(RemediationKind::Proxy, RemediationKind::Service));
}

TEST(ServiceDeclarationTest, RecordFromTagConditionsAndModifiers) {
  // The second argument is itself a list of two conditions. It is flattened into the service's own
  // list, which gives 1, 2, 3 and not a nested group.
  const Service plain(ArgumentCount(1), serviceConditions(ArgumentCount(2), ArgumentCount(3)));
  const auto tagged = Service("agent", ArgumentCount(4)).reportOnly().unloadOnly().deleteBundleToo();
  EXPECT_FALSE(plain.content.tag.has_value());
  EXPECT_EQ(constraintsOf(plain.content.conditions), (std::vector<std::int64_t>{1, 2, 3}));
  // Without modifiers all three flags must stay off; a changed default would alter every
  // declaration that does not mention them.
  EXPECT_FALSE(plain.content.reportOnly || plain.content.unloadOnly || plain.content.deleteBundleToo);
  EXPECT_EQ(tagged.content.tag, "agent");
  EXPECT_TRUE(tagged.content.reportOnly && tagged.content.unloadOnly && tagged.content.deleteBundleToo);

  // Conversion wraps the whole service in exactly one record. The tag can be read from the wrapper
  // directly, whereas unloadOnly needs the cast to the concrete record type.
  const auto records = tagged.asRemediations();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag(), "agent");
  EXPECT_TRUE(records[0].as<ServiceRemediation>()->unloadOnly);
}

TEST(ServiceDeclarationTest, FollowUpsReplaceOnMatchAddsModifiersLeaveTheOriginal) {
  // The callbacks below capture this vector by reference, so it has to outlive each call made
  // through the declaration.
  std::vector<int> calls;
  const Service base(ArgumentCount(1));
  // The first followUps call is there to be overwritten: if the second one appended, a Proxy would
  // show up in the kinds checked below.
  const auto declared = base.followUps(Proxy({"a"}, {1}))
                            .followUps(Process(ProcessName(kAnyName)), File("/follow"))
                            .onMatch([&calls](const auto&) {
                              calls.push_back(1);
                              return std::vector<AnyRemediationConvertible>{};
                            })
                            .onMatch([&calls](const auto&) {
                              calls.push_back(2);
                              return std::vector<AnyRemediationConvertible>{File("/from-callback")};
                            });
  // The second block alone, itself a block: its file first.
  EXPECT_THAT(kindsOf(declared.content.followUpRemediations),
              ElementsAre(RemediationKind::File, RemediationKind::Process));
  ASSERT_EQ(declared.content.onMatchCallbacks.size(), 2u);
  std::vector<AnyRemediationConvertible> returned;
  for (const auto& callback : declared.content.onMatchCallbacks) {
    // Null is acceptable here only because both callbacks ignore their argument. The first returns
    // nothing and the second one file, so one value is collected from two calls.
    for (auto& value : callback(nullptr)) returned.push_back(std::move(value));
  }
  EXPECT_THAT(calls, ElementsAre(1, 2));
  ASSERT_EQ(returned.size(), 1u);
  // The callback's File is turned into records only at this point, and at() throws if the
  // conversion gave none.
  EXPECT_EQ(pathOf(returned[0].asRemediations().at(0)), "/from-callback");

  // Each modifier worked on a copy, so the shared base can still serve as the start of other
  // declarations.
  EXPECT_THAT(base.content.followUpRemediations, IsEmpty());
  EXPECT_THAT(base.content.onMatchCallbacks, IsEmpty());
}

TEST(DeclarationValuesTest, ProcessFlagsAreSetOneByOneAndCarriedToTheRecord) {
  struct Case {
    Process declared;
    bool reportOnly, deleteExecutable, includePlatform;
  };
  // Two conditions, so that the size check in the loop would notice a modifier that lost or
  // duplicated them while copying.
  const Process base(ProcessName(kAnyName), ProcessName(Value::String("y")));
  // Each flag is set alone first, which catches a modifier that writes the wrong field. The last
  // row chains all three, which catches one that resets what an earlier modifier set.
  const Case cases[] = {
      {base, false, false, false},
      {base.reportOnly(), true, false, false},
      {base.deleteExecutable(), false, true, false},
      {base.includePlatform(), false, false, true},
      {base.includePlatform().reportOnly().deleteExecutable(), true, true, true},
  };
  for (const auto& c : cases) {
    const auto records = c.declared.asRemediations();
    ASSERT_EQ(records.size(), 1u);
    const auto* record = records[0].as<ProcessRemediation>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reportOnly, c.reportOnly);
    EXPECT_EQ(record->deleteExecutable, c.deleteExecutable);
    EXPECT_EQ(record->includePlatform, c.includePlatform);
    EXPECT_EQ(record->conditions.size(), 2u);
    EXPECT_FALSE(record->tag.has_value());
  }
  EXPECT_FALSE(base.reportOnlyBool || base.deleteExecutableBool || base.includePlatformBool);
}

TEST(DeclarationValuesTest, ProxyAndAppExtensionRecords) {
  // Two hosts and two ports make one record that holds both lists, not four records for the
  // combinations.
  const auto proxies = Proxy({"127.0.0.1", "localhost"}, {8080, 3128}).asRemediations();
  ASSERT_EQ(proxies.size(), 1u);
  const auto* proxy = proxies[0].as<ProxyRemediation>();
  ASSERT_NE(proxy, nullptr);
  EXPECT_THAT(proxy->hosts, ElementsAre("127.0.0.1", "localhost"));
  EXPECT_THAT(proxy->ports, ElementsAre(8080, 3128));
  EXPECT_FALSE(proxy->tag.has_value() || proxy->reportOnly);
  EXPECT_THAT(proxy->followUpRemediations, IsEmpty());

  // The first argument is a bare condition and the second an already wrapped one taken out of a
  // list; both must be accepted side by side and keep their order, 1 then 2.
  const LorwynAppExtension base(ExtensionMarker(1), lorwynAppExtensionConditions(ExtensionMarker(2)).front());
  const auto extensions = base.reportOnly().asRemediations();
  ASSERT_EQ(extensions.size(), 1u);
  const auto* extension = extensions[0].as<LorwynAppExtensionRemediation>();
  ASSERT_NE(extension, nullptr);
  EXPECT_TRUE(extension->reportOnly);
  EXPECT_EQ(constraintsOf(extension->conditions), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(base.reportOnlyBool);
}

TEST(ConditionBlockTest, ListsAreSplicedInComponentOrder) {
  // Reused in several blocks below. Each must copy from it, since moving its elements out would
  // leave later expectations short.
  const FileConditions list = fileConditions(MaxFileSize(1), MaxFileSize(2));
  EXPECT_EQ(constraintsOf(FileRemediationBuilder::buildBlock(list, MaxFileSize(3))),
            (std::vector<std::int64_t>{1, 2, 3}));
  // File's constructor splices lists as the builder does, here with the single condition in front:
  // 0, then 1 and 2 from the list.
  EXPECT_EQ(constraintsOf(File("/x", MaxFileSize(0), list).conditions), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(constraintsOf(FileRemediationBuilder::buildArray({list, fileConditions(MaxFileSize(3))})),
            (std::vector<std::int64_t>{1, 2, 3}));
  const ServiceConditions services = serviceConditions(ArgumentCount(5));
  // The list comes second here, after a bare condition, so the service builder is checked in the
  // opposite order to the file builder above.
  EXPECT_EQ(constraintsOf(ServiceRemediationBuilder::buildBlock(ArgumentCount(4), services)),
            (std::vector<std::int64_t>{4, 5}));
  // With no components the fold has nothing to append, and the result is an empty list, not an
  // error.
  EXPECT_THAT(ProcessRemediationBuilder::buildBlock(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::dsl
