/*
 * Plants the files and events that the Fennoq plugins are tried against. The file variants all
 * start from the standard test file, padded or cut to a size, and each takes over the scanned path
 * from the one before, so only one is in place at a time. The events go into the database and need
 * no file at the path. Failures surface as exceptions.
 */
#include "plugins/Fennoq/testing/test_infection.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "framework/runtime/behavior/event_db.h"
#include "plugins/Fennoq/fennoq_plugins.h"

namespace valdrin::testing {
namespace {

void write(const std::string& path, const std::string& content) {
  // Without the removal, a link left by plantFennoqLink() would be written through to its target.
  // Removing a missing path is no error.
  std::filesystem::remove(path);
  std::ofstream file(path, std::ios::binary);
  file << content;
  // The flush pushes out buffered bytes, so a failed open and a failed write both show here.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::string markedContent(std::size_t size) {
  std::string content = standardTestFile();
  // Works in both directions: 100 gives the 68 bytes and 32 blanks, 40 keeps just the first 40
  // bytes.
  content.resize(size, ' ');
  return content;
}

// Only the path is filled in, as it is the one field the behavioural scan compares.
VDProcessMetadata process(const std::string& path) {
  return VDProcessMetadata(vorne::FileURL(path), "", "", "", "", false);
}

}  // namespace

std::string standardTestFile() {
  const std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  // The array has no terminating zero, so its length is passed along with it. The pieces add up to
  // 28 + 5 + 35 = 68 bytes.
  const char name[] = {'E', 'I', 'C', 'A', 'R'};
  return head + std::string(name, sizeof name) + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

void plantFennoqTestFile(std::size_t size) { write(kFennoqTestFilePath, markedContent(size)); }

void plantFennoqMisplacedMarker(std::size_t size) {
  // The dot makes the text one byte too long and the resize drops the last byte: a size of 100
  // gives the dot, the 68 test bytes and 31 blanks.
  auto content = "." + markedContent(size);
  content.resize(size);
  write(kFennoqTestFilePath, content);
}

void plantFennoqLink(const std::string& target) {
  write(target, markedContent(static_cast<std::size_t>(kFennoqMinimumFileSize)));
  // create_symlink fails on a name that is taken, so whatever was planted before has to go first.
  std::filesystem::remove(kFennoqTestFilePath);
  std::filesystem::create_symlink(target, kFennoqTestFilePath);
}

void plantFennoqBehavioralEvents() {
  std::filesystem::create_directories(kKDWDirectory);
  const auto database = VDEventDb::open(vorne::FileURL(kVDDbPath));
  if (!database || !database->setupSchema()) throw std::runtime_error("cannot open the behavioural-event database");
  const auto now = vorne::Date::clock::now();
  // The chain stops at the first event that cannot be added, leaving the earlier ones in the
  // database.
  const bool written =
      database->addEvent(BehaviorEvent("fennoq-offender-only", now, 1, process(kFennoqTestFilePath),
                                       process("/usr/bin/true"))) &&
      database->addEvent(BehaviorEvent("fennoq-first", now, 2, process("/usr/bin/true"), process(kFennoqTestFilePath))) &&
      database->addEvent(BehaviorEvent("fennoq-other-path-text", now, 3, process("/usr/bin/true"),
                                       process("/tmp/../tmp/fennoq"))) &&
      database->addEvent(BehaviorEvent("fennoq-second", now, 4, process("/usr/bin/true"), process(kFennoqTestFilePath)));
  if (!written) throw std::runtime_error("cannot write the behavioural events");
}

}  // namespace valdrin::testing
