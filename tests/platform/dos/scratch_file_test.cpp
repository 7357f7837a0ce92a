/*
 * Checks that a scratch file can be written by path from outside, is read back through its object,
 * and disappears with it.
 */
#include "platform/dos/scratch_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::dos {
namespace {

TEST(ScratchFileTest, AChildsWritingIsReadBackAndTheFileGoesWithTheObject) {
  std::string path;
  {
    std::optional<ScratchFile> file = ScratchFile::Make();
    ASSERT_TRUE(file);
    path = file->HostPath();
    // Reading a new file gives an empty string, not a failure.
    EXPECT_EQ(file->Read(100), "");
    std::FILE* out = std::fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("FOUND\tA\tB\n", out);
    std::fclose(out);
    EXPECT_EQ(file->Read(100), "FOUND\tA\tB\n");
    // The argument caps the bytes returned, and reading starts at the beginning again.
    EXPECT_EQ(file->Read(5), "FOUND");
    // The file must survive the move and go only at the closing brace.
    const ScratchFile moved = std::move(*file);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kelvane::dos
