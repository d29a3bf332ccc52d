// Small text operations the engine uses and offers to its client: trimming,
// the subject of a commit message, branch-name sanitising, tilde expansion
// and abbreviation of home-directory paths, prefix dropping, image-extension
// detection, and the sandbox-container test.
//
// Text is UTF-8. Character classes are decided per Unicode scalar; bytes that
// are not valid UTF-8 are kept as they are and belong to no class. Where a
// rule speaks of characters (prefixes, the CR LF pair), a match must end on a
// user-perceived character boundary. All functions are pure and thread-safe
// (the tilde functions read the user database).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik {

/// Without leading and trailing Unicode White_Space (spaces, tabs and all
/// newline characters).
std::string trimmed(std::string_view text);

/// The pieces of `text` between `separator`s, empty ones included: "a//b"
/// gives "a", "", "b"; "" gives one empty piece. Views into `text`.
std::vector<std::string_view> splitPieces(std::string_view text, char separator);

/// How many times `byte` occurs in `text`.
size_t countOf(std::string_view text, char byte);

/// Absent when `text` is empty; a string of blanks is not empty.
std::optional<std::string> nilOnEmpty(std::string_view text);

/// `text` between two double quotes; quotes inside are not escaped.
std::string quoted(std::string_view text);

/// `text` as one word for the shell (git runs configured commands through
/// it): as it stands when it holds only safe characters, else in single
/// quotes.
std::string shellQuoted(std::string_view text);

/// A path as git writes it with the default core.quotePath: as it stands, or
/// in double quotes with C escapes (octal for control bytes and every byte
/// from 0x7F on) when it holds one of those, a space, a quote or a backslash.
std::string gitQuotedPath(std::string_view path);
/// gitQuotedPath, appended to `out`.
void appendGitQuotedPath(std::string& out, std::string_view path);

/// A name git quoted, at the start of `text`, and how many bytes of `text`
/// the quoted form took.
struct GitUnquotedName {
  std::string name;
  size_t length = 0;
};

/// Undoes git's C-style quoting of the name that opens `text` ("\"caf\\303\\251\""
/// gives the bytes of "café"); nullopt when `text` does not start with a
/// double quote or the quoted name is not closed or holds a bad escape.
std::optional<GitUnquotedName> gitUnquotedPrefix(std::string_view text);

/// The first line of a commit message: the trimmed text up to its first line
/// feed. A CR LF pair is one character and does not end the line.
std::string gitSubject(std::string_view message);

/// The pieces between runs of whitespace (tab and space separators, not
/// newlines), empty pieces dropped, joined with "-".
std::string gitSanitizedBranchName(std::string_view text);

/// The current user's home directory from the user database (real user id),
/// as `homeDirectoryPath` forms it; absent when there is no entry.
std::optional<std::string> currentUserHomeDirectory();

/// A home-directory entry as a directory path: without trailing slashes
/// (the root stays "/"); absent when the entry is empty or not absolute.
std::optional<std::string> homeDirectoryPath(std::string_view entry);

/// "~" or "~/..." with every "~" replaced by the home directory; any other
/// text, or any text when there is no home directory, unchanged.
std::string expandingTildeInPath(std::string_view path);
/// The same with the given home-directory entry (absent: no user entry).
std::string expandingTildeInPath(std::string_view path, const std::optional<std::string>& homeEntry);

/// A path that is the home directory or lies below it, with every occurrence
/// of the home directory replaced by "~"; any other text unchanged.
std::string abbreviatingWithTildeInPath(std::string_view path);
/// The same with the given home-directory entry (absent: no user entry).
std::string abbreviatingWithTildeInPath(std::string_view path, const std::optional<std::string>& homeEntry);

/// `text` without `prefix` when it begins with it (on a character
/// boundary), else `text` unchanged.
std::string dropPrefix(std::string_view text, std::string_view prefix);

/// `text` with the password of every address in it removed
/// ("https://user:secret@host/x" becomes "https://user@host/x"), for logs,
/// titles and error texts. The user information runs to the last "@" before
/// the path, so a password with quotes or "@" in it goes whole; an address
/// ends at a blank or a control character. Addresses without a password are
/// left alone.
std::string withoutURLPasswords(std::string_view text);

/// An address with a scheme split around its password.
struct URLPasswordSplit {
  /// The address without ":password" ("https://user@host/x").
  std::string address;
  std::string scheme;
  /// The host with its port, if any ("host:8443"), as git names it in prompts.
  std::string host;
  /// The user and the password, percent escapes decoded, as git decodes them.
  std::string user;
  std::string password;
};

/// The address split when it is "scheme://user:password@host..." (the user
/// may be empty); nullopt when it carries no password. Never throws.
std::optional<URLPasswordSplit> splitURLPassword(std::string_view address);

/// Whether the lower-cased text ends with ".jpeg", ".jpg" or ".png".
bool hasDiffableImageExtension(std::string_view path);

/// The process's "APP_SANDBOX_CONTAINER_ID" environment variable, absent
/// when it is not set.
std::optional<std::string> appSandboxContainerID();

/// Whether the process's environment contains "APP_SANDBOX_CONTAINER_ID".
bool isSandboxed();

} // namespace tavrik
