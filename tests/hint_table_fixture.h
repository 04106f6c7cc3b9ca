#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hint_table.h"
#include "test_files.h"

// The byte-order mark that begins every result file.
inline const std::string kMark = std::string("\xFF\xFE", 2);

// The result file of `records`: none at all when there are none, since a generation that
// writes no record leaves no result.
inline std::string ResultBytes(const std::u16string& records) {
  return records.empty() ? std::string() : kMark + Utf16LeBytes(records);
}

struct Outcome {
  std::int32_t count;
  std::string bytes;
};

// A content table and a code table in a fresh folder, and the result file beside them.
class HintTableTest : public ::testing::Test {
 protected:
  ~HintTableTest() override {
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
  }

  // Builds the index from `content` (file bytes) and generates from `code` (file bytes).
  Outcome Run(const std::string& content, const std::string& code, const std::u16string& prefix,
              const std::u16string& suffix) {
    BuildContentIndex(&m_content, EnginePath(m_folder.Write("content.txt", content)).c_str(),
                      &m_index);
    return Generate(code, prefix, suffix);
  }

  Outcome Generate(const std::string& code, const std::u16string& prefix = u"",
                   const std::u16string& suffix = u"") {
    const auto codePath = m_folder.Write("code.txt", code);
    std::filesystem::remove(m_folder.path() / "result.txt");
    const std::int32_t count = GenerateHintTable(m_index, prefix.c_str(), Result().c_str(),
                                                 EnginePath(codePath).c_str(), suffix.c_str());
    return {count, ReadBytes(m_folder.path() / "result.txt")};
  }

  std::u16string Result() const { return EnginePath(m_folder.path() / "result.txt"); }

  // One generation on one thread and one on two, from the same tables, with `settings` but for
  // the threads: the result file, the outcome and whether there was an index to generate from,
  // for each. The code table is read ahead when `settings` names it.
  struct OnOneAndTwoThreads {
    std::string results[2];
    GenerationOutcome outcomes[2];
    bool indexed[2];
  };
  OnOneAndTwoThreads GenerateOnOneAndTwoThreads(const std::u16string& content,
                                                const std::u16string& code,
                                                GenerationSettings settings) {
    OnOneAndTwoThreads runs;
    for (int threads : {1, 2}) {
      IndexRelease(&m_index);
      ReleaseLoadedText(&m_content);
      settings.threads = threads;
      GenerationOutcome& outcome = runs.outcomes[threads - 1];
      BuildContentIndex(&m_content, content.c_str(), &m_index, settings, &outcome);
      std::filesystem::remove(m_folder.path() / "result.txt");
      runs.indexed[threads - 1] = m_index != nullptr;
      if (m_index != nullptr) {
        GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u"", settings, &outcome);
      }
      runs.results[threads - 1] = ReadBytes(m_folder.path() / "result.txt");
    }
    return runs;
  }

  TempFolder m_folder;
  LoadedText m_content;
  ContentIndex m_index = nullptr;
};

// An allocation filter that lets every allocation through and counts them in `context`, an int.
inline bool CountAllocation(std::size_t, void* context) {
  ++*static_cast<int*>(context);
  return true;
}
