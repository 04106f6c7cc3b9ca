#pragma once

#include <cstdint>
#include <string>
#include <utility>

// How many replacements MultiByteToUtf16 reports when it converts `bytes` from `codePage`, and
// the offset of the first (-1 for none): a size query first, then the conversion, as the engine
// converts. Shared by the platform tests.
std::pair<std::int32_t, std::int32_t> ToldReplacements(std::uint32_t codePage,
                                                       const std::string& bytes);
