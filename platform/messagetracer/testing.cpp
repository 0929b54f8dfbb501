/*
 * Redirects this process's records to a file in a fresh folder and reads them back through
 * readRecords. The destination is one setting for the whole process and the destructor resets it
 * to the tracer log, so captures must not overlap.
 */
#include "platform/messagetracer/testing.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/messagetracer/reader.h"
#include "platform/messagetracer/tracer.h"

namespace vorne::messagetracer::testing {

namespace {

std::string temporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/vorne-tracer-XXXXXX";
  if (!::mkdtemp(path.data())) throw std::runtime_error("cannot make a folder for the captured records");
  return path;
}

}  // namespace

// path_ is built from directory_, which therefore has to be declared first.
CapturedRecords::CapturedRecords()
    : directory_(temporaryFolder()), path_(directory_ + "/messagetracer.log"), owner_(::getpid()) {
  setDestinationForTesting(path_);
}

CapturedRecords::~CapturedRecords() {
  // The redirection ends before the folder goes, so no later record is sent to a removed path.
  setDestinationForTesting(std::nullopt);
  if (owner_ != ::getpid()) return;  // a forked child leaving
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<Record> CapturedRecords::records() const {
  // The file appears with the first record; until then readRecords would throw, so its absence
  // counts as no records.
  if (!std::filesystem::exists(path_)) return {};
  return readRecords(path_).records;
}

std::vector<Record> CapturedRecords::records(std::string_view domain) const {
  if (!std::filesystem::exists(path_)) return {};
  return readRecords(path_, std::string(domain)).records;
}

std::vector<std::string> CapturedRecords::values(std::string_view domain, std::string_view key) const {
  std::vector<std::string> found;
  for (const auto& record : records(domain)) {
    if (auto value = record.value(key)) found.push_back(std::move(*value));
  }
  return found;
}

}  // namespace vorne::messagetracer::testing
