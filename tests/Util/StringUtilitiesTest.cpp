#include "tavrik/Util/StringUtilities.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

using namespace tavrik;

namespace {
using Cases = std::vector<std::pair<std::string, std::string>>;
} // namespace

// Unicode White_Space at both ends; invalid bytes are never whitespace.
TEST(StringUtilities, TrimmedSubjectAndBranchName) {
  const Cases trimmedCases = {
      {"", ""}, {" \t\r\n\v\fabc \n", "abc"}, {"\u00A0\u2003x\u3000\u2029", "x"}, {"\u0085x\u2028", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"}, {" \xFF x \xC3 ", "\xFF x \xC3"}, {" \xC0\xA0 ", "\xC0\xA0"}};
  for (const auto& [input, expected] : trimmedCases) EXPECT_EQ(trimmed(input), expected) << input;
  // A CR LF pair is one character, not a line feed, so it does not split.
  const Cases subjectCases = {{"  \n\nFix build\nDetails", "Fix build"}, {" \n\t\n ", ""}, {"Subject  \n\nBody\n", "Subject  "},
                              {"Fix\r\nDetails\nMore", "Fix\r\nDetails"}, {"Lone\rCR\nnext", "Lone\rCR"},
                              {"\xFF\xFE\nrest", "\xFF\xFE"}};
  for (const auto& [input, expected] : subjectCases) EXPECT_EQ(gitSubject(input), expected) << input;
  const Cases branchCases = {{"  fix   login bug ", "fix-login-bug"}, {"   ", ""},
                             {"tab\tand\u00A0nbsp\u3000wide", "tab-and-nbsp-wide"}, {"keep\nnewline", "keep\nnewline"},
                             {"\xFF \xFE", "\xFF-\xFE"}};
  for (const auto& [input, expected] : branchCases) EXPECT_EQ(gitSanitizedBranchName(input), expected) << input;
}

TEST(StringUtilities, TildeExpandsAndAbbreviatesWithAGivenHome) {
  const std::tuple<std::string, std::optional<std::string>, std::string> expand[] = {
      {"~", "/home/user", "/home/user"}, {"~/x", "/home/user", "/home/user/x"},
      {"~/a~b", "/home/user", "/home/user/a/home/userb"}, {"~user/x", "/home/user", "~user/x"},
      {"/tmp/~", "/home/user", "/tmp/~"}, {"~~", "/home/user", "~~"}, {"~/\u0301x", "/home/user", "~/\u0301x"},
      {"~/x", std::nullopt, "~/x"}, {"~/x", "/", "//x"}, {"~/x", "/home/user//", "/home/user/x"}, {"~/x", "", "~/x"},
      {"~/x", "relative", "~/x"}, {"~/a", "/h/~x", "/h/~x/a"}};
  for (const auto& [path, home, expected] : expand) EXPECT_EQ(expandingTildeInPath(path, home), expected) << path;
  const std::tuple<std::string, std::optional<std::string>, std::string> abbreviate[] = {
      {"/home/user", "/home/user", "~"}, {"/home/user/x", "/home/user/", "~/x"}, {"/home/userx", "/home/user", "/home/userx"},
      {"/home/user/y/home/user", "/home/user", "~/y~"}, {"/other/home/user", "/home/user", "/other/home/user"},
      {"/", "/", "~"}, {"/tmp", "/", "/tmp"}, {"/home/user", std::nullopt, "/home/user"}, {"/h/~x/a", "/h/~x", "~/a"}};
  for (const auto& [path, home, expected] : abbreviate) EXPECT_EQ(abbreviatingWithTildeInPath(path, home), expected) << path;
}

// The functions without a home argument read the user database, whatever HOME says.
TEST(StringUtilities, TildeFunctionsUseTheUserDatabaseNotHOME) {
  passwd* entry = getpwuid(getuid());
  if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') GTEST_SKIP() << "no home directory in the user database";
  std::string home = entry->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/definitely/not/home", 1);
  EXPECT_EQ(expandingTildeInPath("~"), home);
  EXPECT_EQ(abbreviatingWithTildeInPath(home), "~");
  setenv("HOME", saved.c_str(), 1);
}

// Prefixes end on character boundaries: a combining mark, CR LF, flag pairs,
// emoji sequences and Hangul jamo belong to the character before them.
TEST(StringUtilities, DropPrefixOnCharacterBoundaries) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"refs/heads/main", "refs/heads/", "main"}, {"main", "refs/heads/", "main"}, {"abc", "abc", ""}, {"ab", "abc", "ab"},
      {"e\u0301x", "e", "e\u0301x"}, {"e\u0301x", "e\u0301", "x"}, {"\r\nx", "\r", "\r\nx"},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"},
      {"\U0001F1E9\U0001F1EA", "\U0001F1E9", "\U0001F1E9\U0001F1EA"},
      {"\U0001F469\u200D\U0001F4BB", "\U0001F469", "\U0001F469\u200D\U0001F4BB"},
      {"\U0001F44D\U0001F3FD", "\U0001F44D", "\U0001F44D\U0001F3FD"}, {"\u1100\u1161", "\u1100", "\u1100\u1161"},
      {"\xFF\xFEx", "\xFF", "\xFEx"}, {"\xE2\x82\xAC", "\xE2", "\xE2\x82\xAC"}};
  for (const auto& [text, prefix, expected] : cases) EXPECT_EQ(dropPrefix(text, prefix), expected) << text;
  for (const char* yes : {"Logo.PNG", "b.jpg", "c.JPEG", "dir.d/x.JpG", ".png"}) EXPECT_TRUE(hasDiffableImageExtension(yes)) << yes;
  for (const char* no : {"png", "a.gif", "a.png.txt", "apng", "", "a.png\u0301", "a.jpe"})
    EXPECT_FALSE(hasDiffableImageExtension(no)) << no;
}

// Every operation is linear: 8 MB of whitespace around a word, a word of
// invalid bytes and a long run of combining marks come back promptly.
TEST(StringUtilities, HugeInputIsHandledInOnePass) {
  std::string blanks(4 << 20, ' ');
  std::string text = blanks + "word" + blanks;
  EXPECT_EQ(trimmed(text), "word");
  EXPECT_EQ(gitSubject(text), "word");
  EXPECT_EQ(gitSanitizedBranchName(text), "word");
  std::string invalid(8 << 20, '\xFF');
  EXPECT_EQ(trimmed(invalid).size(), invalid.size());
  EXPECT_EQ(gitSanitizedBranchName(invalid).size(), invalid.size());
  std::string marks = "e";
  for (int i = 0; i < (1 << 20); ++i) marks += "\u0301";
  EXPECT_EQ(dropPrefix(marks, "e"), marks);
  std::string tildes = "~/" + std::string(1 << 20, '~');
  EXPECT_EQ(expandingTildeInPath(tildes, std::string("/h")).size(), 1 + 2 * ((1u << 20) + 1));
}

TEST(StringUtilities, PasswordsInAddressesAreRemovedAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"git --no-pager clone -- https://user:secret@host/r.git /tmp/r", "git --no-pager clone -- https://user@host/r.git /tmp/r"},
      {"fatal: unable to access 'http://a:b@127.0.0.1:8080/x/': 401", "fatal: unable to access 'http://a@127.0.0.1:8080/x/': 401"},
      {"ssh://git@host:22/x and https://u:p%40ss@h", "ssh://git@host:22/x and https://u@h"},
      {"https://user:p:w@host?q", "https://user@host?q"},
      {"https://host:443/no/user https://user@host/ plain text", "https://host:443/no/user https://user@host/ plain text"},
      {"two https://a:1@x https://b:2@y", "two https://a@x https://b@y"},
      {"trailing ://", "trailing ://"},
      {"https://:onlypass@host", "https://@host"},
      // Quotes, "<" and "@" are legal in a password; a blank or a line feed ends the address.
      {"fatal: unable to access 'https://u:it's@host/x/': 403", "fatal: unable to access 'https://u@host/x/': 403"},
      {"origin\thttps://u:a\"b<c@d@host (fetch)", "origin\thttps://u@host (fetch)"},
      {"https://host\nu:p@x", "https://host\nu:p@x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutURLPasswords(in), out) << in;

  auto split = splitURLPassword("https://al%20ice:it's%40@host:8443/r@x.git");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->address, "https://al%20ice@host:8443/r@x.git");
  EXPECT_EQ(split->host, "host:8443");
  EXPECT_EQ(split->user, "al ice");
  EXPECT_EQ(split->password, "it's@");
  EXPECT_EQ(splitURLPassword("https://:pw@host/x")->address, "https://host/x");
  for (const char* none : {"https://user@host/x", "git@host:x.git", "/path/with:colon@x", "https://host/u:p@x"})
    EXPECT_FALSE(splitURLPassword(none)) << none;
}
