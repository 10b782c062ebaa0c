// Which files belong to a corpus: the code of a workspace, or the SecondVelto notes (with
// the assistant conversation files that lie under the notes folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velto {

// The path as text (invalid UTF-8 replaced), backslashes turned into slashes, fully
// lower-cased, with "/" in front; the filters test fragments anywhere in it.
std::string normalised_corpus_path(const std::filesystem::path& path);

// The text after the last "." of the final component (none for "name" or ".name", or when
// it is not valid UTF-8).
std::optional<std::string> path_extension(const std::filesystem::path& path);

// One of 27 code and text extensions (compared lower-cased), outside dependency, build and
// tool folders.
bool is_indexable_code_file(const std::filesystem::path& path);

// Claude command-line history, Antigravity application data, or a Markdown note (extension
// exactly "md") outside any "archive" folder.
bool is_secondvelto_file(const std::filesystem::path& path);

}  // namespace velto
