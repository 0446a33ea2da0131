#pragma once

#include <string>

/// The whole content of a file, read to its end; throws std::runtime_error naming the path and
/// the system's reason when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);
