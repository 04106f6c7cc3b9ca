/*
 * Test helpers: a temporary folder that removes itself, byte-exact file writing and reading, path
 * and UTF-16LE conversion, and allocation filters for SetAllocationFilter. Each filter returns
 * true to let an allocation proceed and false to fail it, counting in the context struct it is
 * given, so each run needs a fresh context.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

TempFolder::TempFolder() {
  std::random_device random;
  m_path = std::filesystem::temp_directory_path() /
           ("lantra-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Owner rights are added back first so that a test which locked the folder cannot stop its
  // removal; error codes keep the destructor from throwing.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = m_path / name;
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(stream.good()) << "cannot write " << file;
  return file;
}

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes comparisons independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

std::u16string EnginePath(const std::filesystem::path& path) { return path.u16string(); }

std::string Utf16LeBytes(const std::u16string& units) {
  std::string bytes;
  for (char16_t unit : units) {
    // Low byte first: u'$' (0x0024) becomes 0x24, then 0x00.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

bool FailSized(std::size_t bytes, void* context) {
  auto* failure = static_cast<SizedFailure*>(context);
  if (bytes != failure->bytes) return true;
  ++failure->seen;
  // With failAt 3, andLater fails the third allocation of that size and every later one; otherwise
  // only the third.
  return failure->andLater ? failure->seen < failure->failAt : failure->seen != failure->failAt;
}

bool FailEitherSized(std::size_t bytes, void* context) {
  auto* failures = static_cast<SizedFailures*>(context);
  // The && skips `second` whenever `first` fails, so `second` does not count that allocation.
  return FailSized(bytes, &failures->first) && FailSized(bytes, &failures->second);
}

bool FailOnCall(std::size_t, void* context) {
  auto* state = static_cast<FailNth*>(context);
  ++state->calls;
  return state->andLater ? state->calls < state->failAt : state->calls != state->failAt;
}
