#pragma once
// Brovanic's test infection, for Vorne machines only: a small ext4 disk
// image whose sub-folder holds a PNG showing a watch-list phrase, attached
// read-only on a loop device and mounted like an attached disk image.

#include <filesystem>
#include <string>

namespace valdrin::testing {

struct TestInfection {
  std::filesystem::path image;
  std::filesystem::path volume;
  std::string phrase;  // as drawn
};

// An ext4 image of `size` (mke2fs's form, "8M") holding the folder's content.
void makeExt4Image(const std::filesystem::path& content, const std::filesystem::path& image, const std::string& size);

// Attaches the image read-only on a free loop device (making the loop nodes
// a machine's /dev lacks) and mounts it read-only. The loop clears itself
// once unmounted. Throws std::runtime_error.
void mountImageReadOnly(const std::filesystem::path& image, const std::filesystem::path& mountPoint);

// The image's content in `workFolder`, the image beside it, mounted at
// `volume`; the phrase is the table's first watch-list entry as a title.
TestInfection plantTestInfection(const std::filesystem::path& workFolder, const std::filesystem::path& volume);

}  // namespace valdrin::testing
