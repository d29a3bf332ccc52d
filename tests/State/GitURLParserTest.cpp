#include "tavrik/State/GitURLParser.h"

#include <gtest/gtest.h>

using namespace tavrik;
using std::nullopt;

// scheme|user|password|host|colon|port|path, "-" for an absent piece.
static std::string describe(const GitURLParserComponents& c) {
  auto piece = [](const std::optional<std::string>& p) { return p ? *p : "-"; };
  return piece(c.scheme) + "|" + piece(c.user) + "|" + piece(c.password) + "|" + piece(c.host) + "|" +
         (c.hasColon ? ":" : "") + "|" + (c.port ? std::to_string(*c.port) : "-") + "|" + piece(c.path);
}

// Each address, its pieces, whether it reaches a remote, and how the pieces
// write back (null: as the address).
TEST(GitURLParser, SplitsAddressesAndWritesThemBack) {
  const struct { const char *address, *pieces; bool remote; const char* written; } cases[] = {
      {"git@github.com:owner/repo.git", "-|git|-|github.com|:|-|owner/repo.git", true, nullptr},
      {"ssh://git@host:2222/owner/repo.git", "ssh|git|-|host|:|2222|/owner/repo.git", true, nullptr},
      {"https://github.com/owner/repo.git", "https|-|-|github.com||-|/owner/repo.git", true, nullptr},
      {"https://github.com", "https|-|-|-||-|github.com", false, nullptr},
      {"file:///abs/path/repo", "file|-|-|-||-|/abs/path/repo", false, nullptr},
      {"https://user:secret@host/x", "https|user|secret|host||-|/x", true, nullptr},
      {" \n\tgit@host:p.git \r\n", "-|git|-|host|:|-|p.git", true, "git@host:p.git"},
      {"git@host:022/x", "-|git|-|host|:|22|/x", true, "ssh://git@host:22/x"},
      {"host:99999999999/x", "-|-|-|host|:|-|99999999999/x", false, nullptr},
      {"HTTPS://host/x", "HTTPS|-|-|host||-|/x", true, nullptr},
      {"ftp://host/x", "ftp|-|-|host||-|/x", false, nullptr},
      {"ftp://u@host/x", "ftp|u|-|host||-|/x", true, nullptr},
      {"https:///x", "https|-|-|||-|/x", false, nullptr},
      {"git@host:", "-|git|-|host|:|-|", false, nullptr},
      {"a@b@c:d", "-|a|-|b@c|:|-|d", true, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    GitURLParser parser(c.address);
    const auto& pieces = parser.components();
    EXPECT_EQ(describe(pieces), c.pieces);
    EXPECT_EQ(pieces.isValidRemoteURL(), c.remote);
    EXPECT_EQ(pieces.urlString(), c.written ? c.written : c.address);
  }
  // Put together by hand: a relative path after a host or a port is set off.
  EXPECT_EQ((GitURLParserComponents{nullopt, nullopt, nullopt, "h", false, nullopt, "x"}.urlString()), "h:x");
  EXPECT_EQ((GitURLParserComponents{"ssh", nullopt, nullopt, "h", false, 22, "x"}.urlString()), "ssh://h:22/x");
}
