#pragma once

#include <sys/types.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlat::os {

// A file that could not be read or written; the message names the file and
// the system's reason, never the content.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole content of a file as bytes. Throws FileError.
std::string readFile(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that readers see either the old or the new
// content, never a part: a temporary file in the same folder, created with
// `mode` from the start, flushed to disk and renamed over the target. The
// umask does not apply to `mode`. Throws FileError; the target is untouched
// on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace vorlat::os
