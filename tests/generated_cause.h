// One generation run as a front end runs it, with the cause that the messages library reads
// from its outcome: shared by the tests of the causes.
#pragma once

#include <filesystem>

#include "failure_cause.h"

// Which of the dialog's messages a generation ends with.
enum class Message { kNone, kNoContent, kNothingGenerated };

struct Generated {
  Message message = Message::kNone;
  GenerationOutcome outcome;
  FailureCause cause;
};

// Builds the index of `content`, then, when it holds a word, writes the hint table of `code`
// into `result`, on one thread; the cause is the content table's when the index is empty, else
// that of the result or the code table when no record was written.
Generated Generate(const std::filesystem::path& content, const std::filesystem::path& code,
                   const std::filesystem::path& result, GenerationSettings settings = {});
