// What the files of the TOPMODEL soil model share besides its class.
#pragma once

#include <string>

class diagstream;

namespace topmodel {

inline constexpr int kDelayedBaseflowMethod = 2;  // `method` that switches the delayed baseflow store on
inline const char* const kModelLogFile = "modell.log";

// printf into a string of any length.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends text to "modell.log" in the working directory; when the file cannot
// be opened, logs failure and throws 5.
void AppendToModelLog(diagstream& diag, const std::string& text, const char* failure);

}  // namespace topmodel
