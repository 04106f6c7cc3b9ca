// The system's error codes as the causes need them. One source file per operating system.
#pragma once

#include <cstdint>
#include <string>

enum class SystemReason { kOther, kMissing, kNoAccess, kFolder };

// What an error code of the file operations (errno, GetLastError()) means for a cause.
SystemReason ClassifySystemError(int systemError);

// The system's text for an error code, in the language of the user's locale where the system
// has one, without a final full stop or line break.
std::u16string SystemErrorText(int systemError);

// The name of the user with id `user`, or the id in digits when it has no name.
std::u16string UserName(std::uint32_t user);
