#pragma once

#include <cstdint>
#include <string>

// The folder of the downloads (a build setting, never the configuration disk): one bundle at a
// time, named by its SHA-256, ".partial" while it comes.

/// The partial download of the bundle with that SHA-256 in folder.
std::string PartialPathOf(const std::string& folder, const std::string& sha256);

/// Creates folder (mode 0700) when it is missing and removes every file in it but keep (a
/// name); TUpdateError when it cannot be made.
void PrepareCache(const std::string& folder, const std::string& keep);

/// The size of path, 0 when it is missing.
uint64_t SizeOf(const std::string& path);

/// TUpdateError unless the file system of folder has room for needed more bytes.
void CheckRoom(const std::string& folder, uint64_t needed);

/// The SHA-256 of the file at path in lower-case hexadecimal; TUpdateError when it cannot be
/// read.
std::string Sha256OfFile(const std::string& path);
