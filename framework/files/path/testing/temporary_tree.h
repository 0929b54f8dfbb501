/*
 * Construction makes a uniquely named folder and destruction deletes it with all it holds, so a
 * test's items last as long as the object. In between, the helpers take names relative to that
 * root, create the item and return its full path. The file, folder and link helpers make missing
 * parent folders first; the fifo and socket helpers need theirs to exist already.
 */
#pragma once
// For tests: a private folder in the temporary folder, removed afterwards,
// with helpers that build items in it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace valdrin::testing {

class TemporaryTree {
 public:
  explicit TemporaryTree(const std::string& base = std::filesystem::temp_directory_path().string()) {
    std::string pattern = base + "/valdrin-files-XXXXXX";
    // mkdtemp() overwrites the six X's in place, so the pattern holds the real name once it
    // succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~TemporaryTree() {
    // With an error code remove_all() reports failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would share the root, and whichever object died first would delete the other's folder.
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  std::string file(const std::string& relative, const std::string& content = "") const {
    const auto full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string folder(const std::string& relative) const {
    const auto full = path(relative);
    std::filesystem::create_directories(full);
    return full;
  }
  std::string link(const std::string& relative, const std::string& target) const {
    const auto full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    // The target is stored as given: it need not exist, and a relative one counts from the link's
    // own folder.
    if (::symlink(target.c_str(), full.c_str()) != 0) throw std::runtime_error("symlink failed");
    return full;
  }
  std::string fifo(const std::string& relative) const {
    const auto full = path(relative);
    if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return full;
  }
  // A bound Unix socket left in place (its descriptor is closed).
  std::string socket(const std::string& relative) const {
    const auto full = path(relative);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: where sun_path has 108 bytes, 107 characters is the
    // longest path.
    if (full.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, full.c_str(), full.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) throw std::runtime_error("bind failed");
    return full;
  }

 private:
  std::string root_;
};

}  // namespace valdrin::testing
