/*
 * Puts a drawn picture into an ext4 image and mounts that through a loop device, running mke2fs
 * for the file system and calling the kernel for the rest. plantTestInfection drives the steps,
 * and each needs the one before: content folder, picture, image, mount. A step that fails throws
 * and ends the sequence.
 */
#include "plugins/Brovanic/testing/test_infection.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/textrecognition/testing/text_image.h"
#include "plugins/Brovanic/string_table.h"
#include "plugins/frame/string_constants.h"

extern char** environ;

namespace valdrin::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void makeExt4Image(const std::filesystem::path& content, const std::filesystem::path& image, const std::string& size) {
  // With -d mke2fs fills the image from the folder, so nothing has to be mounted for writing; -F
  // makes it accept a plain file as its target.
  std::vector<std::string> arguments = {"/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-d", content.string(), image.string(),
                                        size};
  // Holds pointers into the strings of `arguments`, which must stay unchanged until the child has
  // started. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Its notes would mix with the caller's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is dropped; errors still reach the caller's standard error.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int started = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) fail("cannot start mke2fs");
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed, just like one with a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("mke2fs failed");
}

void mountImageReadOnly(const std::filesystem::path& image, const std::filesystem::path& mountPoint) {
  ::mknod("/dev/loop-control", S_IFCHR | 0600, ::makedev(10, 237));
  // The result of mknod is not looked at, since the node may already exist; this open decides
  // whether it can be used.
  vorne::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) fail("cannot open /dev/loop-control");
  std::filesystem::create_directories(mountPoint);
  // Another machine may take the same free loop between the two calls.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) fail("no free loop device");
    const auto device = "/dev/loop" + std::to_string(number);
    ::mknod(device.c_str(), S_IFBLK | 0600, ::makedev(7, static_cast<unsigned>(number)));
    vorne::UniqueFd loop(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!loop) fail("cannot open " + device);
    vorne::UniqueFd backing(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!backing) fail("cannot open " + image.string());
    loop_config config{};
    config.fd = static_cast<__u32>(backing.get());
    // Autoclear frees the device at its last close, so `loop` has to stay open until the mount
    // holds the device. If the mount fails, closing `loop` releases it.
    config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
      // Both descriptors close here and the next round asks for another number.
      if (errno == EBUSY) continue;
      fail("cannot attach " + image.string());
    }
    if (::mount(device.c_str(), mountPoint.c_str(), "ext4", MS_RDONLY, nullptr) != 0) {
      fail("cannot mount " + device);
    }
    return;
  }
  throw std::runtime_error("no loop device stayed free");
}

TestInfection plantTestInfection(const std::filesystem::path& workFolder, const std::filesystem::path& volume) {
  TestInfection infection;
  infection.phrase = makeStringConstant([] { return table::stringTableEntry(0); });
  for (std::size_t i = 0; i < infection.phrase.size(); ++i) {
    // Raises the first letter and each one after a space: "ab cd" becomes "Ab Cd". The phrase
    // still matches, because recognised text is lower-cased first.
    if (i == 0 || infection.phrase[i - 1] == ' ') {
      infection.phrase[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(infection.phrase[i])));
    }
  }
  const auto content = workFolder / "content";
  const auto subFolder = content / makeStringConstant(table::stringTableEntry0);
  std::filesystem::create_directories(subFolder);
  vorne::testing::writeTextImage(subFolder / "offer.png", {"Special offer", infection.phrase});
  infection.image = workFolder / "offer.img";
  makeExt4Image(content, infection.image, "8M");
  mountImageReadOnly(infection.image, volume);
  infection.volume = volume;
  return infection;
}

}  // namespace valdrin::testing
