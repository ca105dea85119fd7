#pragma once

#include <string>

// The toolkit's report of a programming error (a widget built against the rules, a
// missing embedded picture): a debug line "helper::inspector - message: ..." in the
// editors' log area, then std::runtime_error carrying the same text.
[[noreturn]] void raise_programming_error(const std::string& message);
