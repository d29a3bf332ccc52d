#include "GraphRenderer.h"
#include "tavrik/Json/GitJson.h"
#include "ProgressBar.h"
#include "TextOutput.h"

#include "Support/GitServers.h"
#include "Support/ScenarioRepo.h"

#include <gtest/gtest.h>

#include <random>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace cli = tavrik::cli;
namespace tt = tavrik::testing;
using nlohmann::json;

namespace {

tt::CommandResult tavrikCli(const tt::GitDir& repo, std::vector<std::string> args) {
  std::vector<std::string> argv = {TAVRIK_CLI_PATH, "--prefix", tt::testPrefix().string(), "-C", repo.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tt::runProgram(argv, repo.path());
}

json jsonOf(const tt::CommandResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  return json::parse(result.out);
}

std::multiset<std::string> lineSet(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

const tt::GitDir& work() { return tt::ScenarioRepo::shared().work; }

// `tavrik watch --json` started by a shell that first prints the pid it execs.
struct WatchChild {
  FILE* pipe;
  pid_t pid = 0;
  std::string buffer;
  bool ended = false;
  explicit WatchChild(const tt::GitDir& repo) {
    const std::string tavrik = std::string("'") + TAVRIK_CLI_PATH + "' --prefix '" + tt::testPrefix().string() + "'";
    pipe = popen(("echo $$; exec " + tavrik + " -C '" + repo.path().string() + "' watch --json 2>&1").c_str(), "re");
    readUntil([&](const std::string& line, const json&) { return (pid = std::stoi(line)) > 0; });
  }
  ~WatchChild() {
    if (pipe) kill(pid, SIGKILL), pclose(pipe);
  }
  // Reads up to the first line `accept` takes (given as text and as JSON, null
  // when it is none); false after 10 s or at the end.
  bool readUntil(const std::function<bool(const std::string&, const json&)>& accept) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t end;;) {
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (accept(line, json::parse(line, nullptr, false))) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready = {fileno(pipe), POLLIN, 0};
      char chunk[4096];
      ssize_t n = left.count() > 0 && poll(&ready, 1, int(left.count())) > 0 ? read(ready.fd, chunk, sizeof chunk) : -1;
      ended = n == 0;
      if (n <= 0) return false;
      buffer.append(chunk, size_t(n));
    }
  }
  // The exit status after SIGINT; -1 when it did not end by itself in time.
  int interrupt() {
    kill(pid, SIGINT);
    readUntil([](const std::string&, const json&) { return false; });
    if (!ended) kill(pid, SIGKILL);
    int status = pclose(std::exchange(pipe, nullptr));
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

} // namespace

// The client's text names every change as git's own short listing does,
// quoting included; its JSON lists them all and stays valid for names that
// are not UTF-8.
TEST(Cli, StatusListsEveryChangeLikeGit) {
  auto text = tavrikCli(work(), {"status"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(lineSet(text.out), lineSet(work().git({"status", "--short"})));
  auto entries = jsonOf(tavrikCli(work(), {"status", "--json"})).at("entries");
  EXPECT_EQ(entries.size(), lineSet(text.out).size());
  for (const auto& e : entries) {
    if (e["newPath"] != "kept") continue;
    EXPECT_EQ(e["oldPath"], "keep");
    EXPECT_EQ(e["index"], "R");
    EXPECT_EQ(e["score"], 100);
    EXPECT_EQ(e["modeHead"], 100644);
    EXPECT_EQ(e["oidHead"], work().rev("HEAD:keep"));
    EXPECT_TRUE(e.contains("modificationDate"));
  }
  auto scenario = tt::ScenarioRepo::copy();
  scenario->work.git({"add", "-A"});
  scenario->work.git({"commit", "-q", "-m", "all"});
  EXPECT_EQ(tavrikCli(scenario->work, {"status"}).out, "nothing to commit, working tree clean\n");

  // The JSON is written record by record; it must be exactly what the JSON
  // library itself prints for the document, escapes and key order included.
  const std::string odd = "b\\s\x01\x1f\x7f\"\tq\xe9";
  scenario->work.write(odd, "x");
  for (const char* command : {"status", "refs"}) {
    auto out = tavrikCli(scenario->work, {command, "--json"}).out;
    EXPECT_EQ(json::parse(out).dump(-1, ' ', false) + "\n", out) << command;
  }
  auto listed = jsonOf(tavrikCli(scenario->work, {"status", "--json"})).at("entries");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["newPath"], tavrik::jsonSafe(odd));

  // Names of random bytes are quoted as git quotes them.
  std::mt19937 random(7);
  for (int i = 0; i < 24; ++i) {
    std::string name = "r" + std::to_string(i);
    // Mostly letters, so a name often has one byte git quotes for alone.
    const std::string bytes = "abcdefgh \"\\\t\n\x7f\xe9\x01\x1f";
    for (int k = 0; k < 3; ++k) name += bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)];
    if (name.find('/') == std::string::npos) scenario->work.write(name, "x");
  }
  EXPECT_EQ(lineSet(tavrikCli(scenario->work, {"status"}).out), lineSet(scenario->work.git({"status", "--short"})));
}

TEST(Cli, RefsHeadCountAndDescribeAgreeWithGit) {
  auto refs = jsonOf(tavrikCli(work(), {"refs", "--json"}));
  EXPECT_EQ(refs["head"]["name"], "refs/heads/main");
  EXPECT_EQ(refs["head"]["upstreamCount"], (json{{"left", 1}, {"right", 1}}));
  for (const auto& tag : refs["tag"]) {
    if (tag["shorthand"] != "v1") continue;
    EXPECT_EQ(tag["commit"], work().rev("v1^{commit}"));
    EXPECT_EQ(tag["target"], work().rev("v1"));
    EXPECT_EQ(tag["creatorDate"]["offset"], -18000);
  }
  EXPECT_NE(tavrikCli(work(), {"refs"}).out.find("* main  " + work().rev("main").substr(0, 8) + "  [origin/main: ahead 1, behind 1]"),
            std::string::npos);
  auto head = jsonOf(tavrikCli(work(), {"head", "--json"}));
  EXPECT_EQ(head["head"]["refname"], "main");
  EXPECT_EQ(head["head"]["lastMessage"], "local only\n");
  EXPECT_EQ(head["stateTitle"], "None");
  EXPECT_EQ(tavrikCli(work(), {"count", "main", "origin/main"}).out,
            work().git({"rev-list", "--left-right", "--count", "main...origin/main", "--"}));
  auto describe = jsonOf(tavrikCli(work(), {"describe", "--json"}));
  EXPECT_EQ(describe["gitURL"], "file://" + (work().path() / ".git").string() + "/");
  EXPECT_EQ(describe["isBare"], false);
}

TEST(Cli, ErrorsGoToStandardErrorWithNonZeroExit) {
  tt::TempDir notARepository;
  auto result = tavrikCli(tt::GitDir(notARepository.path()), {"status"});
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find("Invalid Repository"), std::string::npos) << result.err;
  auto bad = tavrikCli(work(), {"count", "main", "no-such-branch"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("Git exited with status"), std::string::npos) << bad.err;
}

// No verb reads a SHA-256 repository as an empty or partial one.
TEST(Cli, RefusesSHA256RepositoriesForEveryVerb) {
  tt::TempDir dir;
  tt::runProgram({"git", "init", "-q", "--object-format=sha256", "-b", "main", "r"}, dir.path());
  tt::GitDir repo(dir.path() / "r");
  repo.commitFile("a.txt", "a\n", "a");
  repo.write("a.txt", "b\n");
  for (std::vector<std::string> verb : std::vector<std::vector<std::string>>{
           {"status"}, {"refs"}, {"head"}, {"diff"}, {"log"}, {"branch"}, {"remote"}, {"config", "user.name"}}) {
    SCOPED_TRACE(verb.front());
    auto result = tavrikCli(repo, verb);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Unsupported Object Format: sha256"), std::string::npos) << result.err;
  }
}

TEST(CliOutput, JsonSafeReplacesOnlyInvalidBytes) {
  EXPECT_EQ(tavrik::jsonSafe("ok ü"), "ok ü");
  EXPECT_EQ(tavrik::jsonSafe("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(tavrik::jsonSafe("\xC3"), "\xEF\xBF\xBD"); // truncated sequence
  EXPECT_NO_THROW(json(tavrik::jsonSafe("\xed\xa0\x80")).dump());
}

TEST(CliOutput, ProgressBarRendersPercent) {
  EXPECT_EQ(cli::ProgressBar::render("Fetch", 50, "Receiving objects", 10), "Fetch [#####     ]  50% Receiving objects");
  EXPECT_EQ(cli::ProgressBar::render("Push", std::nullopt, "", 4), "Push [    ]   0%");
  EXPECT_EQ(cli::ProgressBar::render("Push", 250, "", 4), "Push [####] 100%");
}

// The changing verbs, one after another as a user would run them, each
// checked against git's own view of the repository.
TEST(Cli, CommandVerbsChangeTheRepositoryLikeGit) {
  tt::ScratchRepo repo;
  repo.commitFile("a.txt", "1\n", "one");
  auto ok = [&](std::vector<std::string> args) {
    auto result = tavrikCli(repo, args);
    EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
    return result;
  };
  repo.write("a.txt", "2\n");
  repo.write("*", "star\n");
  ok({"stage", "*", "a.txt"});
  ok({"reset", "--", "a.txt"});
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "A  *\n M a.txt\n");
  auto verbose = ok({"-v", "commit", "-m", "two words\n\nbody"});
  EXPECT_NE(verbose.err.find("view changed:"), std::string::npos) << verbose.err;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "two words\n\nbody\n\n");

  ok({"branch", "create", "feature", "HEAD^"});
  EXPECT_EQ(repo.rev("feature"), repo.rev("HEAD^"));
  auto branches = jsonOf(tavrikCli(repo, {"branch", "--json"}));
  EXPECT_EQ(branches, json::parse(R"({"branches":[{"isHead":false,"name":"feature"},{"isHead":true,"name":"main"}]})"));
  ok({"tag", "v1", "feature", "-m", "release"});
  EXPECT_EQ(repo.git({"cat-file", "-t", "v1"}), "tag\n");
  EXPECT_EQ(ok({"merge-base", "main", "feature"}).out, repo.rev("feature") + "\n");

  ok({"checkout", "feature"});
  ok({"cherry-pick", "main"});
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "two words\n");
  ok({"ignore", "*.log", "--exclude"});
  EXPECT_EQ(repo.git({"check-ignore", "x.log"}), "x.log\n");

  auto refused = tavrikCli(repo, {"branch", "create", "--", "-d"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("cannot begin with \"-\""), std::string::npos) << refused.err;
  auto failed = tavrikCli(repo, {"merge", "no-such-branch"});
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.err.find("no-such-branch"), std::string::npos) << failed.err;
  EXPECT_NE(tavrikCli(repo, {"continue"}).status, 0);
}

// An interactive rebase from the client, through git and the editor companion.
TEST(Cli, InteractiveRebaseFollowsThePlan) {
  tt::ScratchRepo repo;
  for (int i = 0; i <= 4; ++i) repo.commitFile("f" + std::to_string(i), "x\n", "c" + std::to_string(i));
  auto result = tavrikCli(repo, {"rebase", "-i", "HEAD~4", "--do", "reword=HEAD~2", "--message", "HEAD~2=c2 renamed",
                                 "--do", "drop=HEAD", "--do", "move=HEAD~3", "--move-to", "above=HEAD~1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(repo.git({"log", "--format=%s"}), "c1\nc3\nc2 renamed\nc0\n");
  EXPECT_NE(tavrikCli(repo, {"rebase", "-i", "--root", "--do", "bogus=HEAD"}).status, 0);
  EXPECT_EQ(repo.git({"log", "--format=%s"}), "c1\nc3\nc2 renamed\nc0\n");
}

// Patches go out as git's own bytes (quoted names, content that is not
// UTF-8); the JSON holds the same lines, so they rebuild the patch.
TEST(Cli, DiffPrintsGitsOwnPatch) {
  tt::ScratchRepo repo;
  const std::string odd = "q\"uote \xe9";
  repo.commitFile(odd, "a\nb\xff\nc\n", "one");
  repo.commitFile("plain", "1\n", "two");
  repo.write(odd, "a\nB\xfe\nc\n");
  repo.write("plain", "1\n2\n");
  auto patch = tavrikCli(repo, {"diff", "--patch"});
  ASSERT_EQ(patch.status, 0) << patch.err;
  EXPECT_EQ(patch.out, repo.git({"diff", "--full-index"}));
  EXPECT_EQ(tavrikCli(repo, {"diff"}).out, "M\t1\t0\tplain\nM\t1\t1\t\"q\\\"uote \\351\"\n");
  EXPECT_EQ(tavrikCli(repo, {"diff", "--commit", "HEAD~1", "-U1"}).out,
            repo.git({"show", "--format=", "--full-index", "-U1", "HEAD~1"}));

  auto files = jsonOf(tavrikCli(repo, {"diff", "--patch", "--json", odd})).at("files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["newFile"]["path"], tavrik::jsonSafe(odd));
  std::string rebuilt;
  for (size_t i = 0; i < files[0]["lines"].size(); ++i) {
    const auto& line = files[0]["lines"][i];
    EXPECT_EQ(line["index"], i);
    rebuilt += line.value("origin", "") + line["text"].get<std::string>();
    if (line["type"] == "addition") {
      EXPECT_EQ(line["newLineNumber"], 2);
    }
  }
  EXPECT_EQ(rebuilt, tavrik::jsonSafe(repo.git({"diff", "--full-index", "--", odd})));
}

// A file added with intent to add and a file turned into a symbolic link:
// the JSON patch (the link's change as git's two records) has the modes and
// counts git gives. Timestamp offsets are whole numbers.
TEST(Cli, DiffJsonAgreesWithGitOnCountsAndModes) {
  tt::ScratchRepo repo;
  repo.commitFile("link", "text\n", "one");
  repo.git({"commit", "-q", "--allow-empty", "-m", "zone", "--date", "2024-03-01T10:00:00-0700"});
  repo.write("intent", "a\nb\n");
  repo.git({"add", "-N", "intent"});
  std::filesystem::remove(repo.path() / "link");
  std::filesystem::create_symlink("intent", repo.path() / "link");

  std::map<std::string, std::pair<int, int>> modes, sums;
  for (const auto& line : tt::split(repo.git({"diff", "--raw"}), '\n'))
    modes[line.substr(line.find('\t') + 1)] = {std::stoi(line.substr(1, 6)), std::stoi(line.substr(8, 6))};
  const auto patch = jsonOf(tavrikCli(repo, {"diff", "--patch", "--json"}));
  for (const auto& file : patch.at("files")) {
    const auto status = file["status"].get<std::string>();
    const auto path = file[status == "D" ? "oldFile" : "newFile"]["path"].get<std::string>();
    SCOPED_TRACE(path + " " + status);
    EXPECT_TRUE(status == "A" || file["oldFile"]["mode"] == modes[path].first) << file["oldFile"];
    EXPECT_TRUE(status == "D" || file["newFile"]["mode"] == modes[path].second) << file["newFile"];
    sums[path].first += file["stats"]["insertions"].get<int>();
    sums[path].second += file["stats"]["deletions"].get<int>();
  }
  std::map<std::string, std::pair<int, int>> numstat;
  for (const auto& line : tt::split(repo.git({"diff", "--numstat"}), '\n')) {
    auto pieces = tt::split(line, '\t');
    numstat[pieces.at(2)] = {std::stoi(pieces[0]), std::stoi(pieces[1])};
  }
  EXPECT_EQ(sums, numstat);

  const auto head = tavrikCli(repo, {"head", "--json"}).out;
  EXPECT_NE(head.find("\"offset\":-25200}"), std::string::npos) << head;
}

// Stage, unstage and discard take the lines the JSON patch numbers; a bad
// selection fails without touching the index.
TEST(Cli, LineVerbsApplyTheSelectedLines) {
  tt::ScratchRepo repo;
  repo.commitFile("f", "1\n2\n3\n4\n5\n", "one");
  repo.write("f", "1\nX\n3\n4\nY\n5\n");
  auto indexOf = [&](std::vector<std::string> args, const std::string& text) {
    args.insert(args.begin(), "diff");
    args.insert(args.end(), {"--patch", "--json", "f"});
    const auto files = jsonOf(tavrikCli(repo, args)).at("files");
    for (const auto& line : files.at(0).at("lines"))
      if (line["text"] == text) return std::to_string(line["index"].get<int>());
    return std::string("none");
  };
  auto ok = [&](std::vector<std::string> args) {
    auto result = tavrikCli(repo, args);
    EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
  };
  auto hunks = [&](std::vector<std::string> args) {
    auto text = repo.git(args);
    return text.substr(std::min(text.size(), text.find("@@")));
  };
  ok({"stage", "--lines", indexOf({}, "2\n") + "," + indexOf({}, "Y\n"), "f"});
  EXPECT_EQ(hunks({"diff", "--cached"}), "@@ -1,5 +1,5 @@\n 1\n-2\n 3\n 4\n+Y\n 5\n");
  ok({"unstage", "--lines", indexOf({"--cached"}, "Y\n"), "f"});
  EXPECT_EQ(hunks({"diff", "--cached"}), "@@ -1,5 +1,4 @@\n 1\n-2\n 3\n 4\n 5\n");
  ok({"discard", "--lines", indexOf({}, "Y\n"), "f"});
  EXPECT_EQ(tt::readFile(repo.path() / "f"), "1\nX\n3\n4\n5\n");

  const auto index = repo.git({"ls-files", "-s"});
  for (std::string bad : {"6,,7", "7-6", "x", "-6", "99"}) {
    auto result = tavrikCli(repo, {"stage", "--lines", bad, "f"});
    EXPECT_NE(result.status, 0) << bad;
    EXPECT_NE(result.err.find("Invalid --lines \"" + bad + "\""), std::string::npos) << result.err;
  }
  EXPECT_NE(tavrikCli(repo, {"stage", "--lines", "6", "f", "f"}).status, 0);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> rowIds(const json& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.at("id"));
  return ids;
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

} // namespace

// Rows come in git's own order for HEAD's branch with its upstream and for a
// short tag name; text, JSON and -n agree with it.
TEST(CliHistory, LogListsTheRowsGitDoes) {
  auto revList = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"rev-list", "--topo-order", "--date-order"});
    args.push_back("--");
    return linesOf(work().git(args));
  };
  const auto all = revList({"main", "origin/main"});
  auto rows = jsonOf(tavrikCli(work(), {"log", "--json"}));
  EXPECT_EQ(rowIds(rows), all);
  EXPECT_EQ(rowIds(jsonOf(tavrikCli(work(), {"log", "-n", "4", "--json"}))), revList({"-n", "4", "main", "origin/main"}));
  EXPECT_EQ(rowIds(jsonOf(tavrikCli(work(), {"log", "v1", "--json"}))), revList({"v1"}));
  for (const auto& row : rows) {
    if (row["parents"].size() != 2) continue;
    // A merge opens a lane to its second parent from its own column.
    const auto& lanes = row.at("lanes");
    auto opens = std::count_if(lanes["lanesOut"].begin(), lanes["lanesOut"].end(), [&](const json& lane) {
      return lane["from"] == lanes["commitLane"] && lane.value("parentId", "") == row["parents"][1];
    });
    EXPECT_EQ(opens, 1) << row.dump();
  }
  auto text = linesOf(tavrikCli(work(), {"log", "-n", "3"}).out);
  ASSERT_EQ(text.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(text[i].substr(0, 7), all[i].substr(0, 7));
  EXPECT_NE(text[0].find("(HEAD -> main, gone, tag: v1-light) local only - "), std::string::npos) << text[0];
  auto unknown = tavrikCli(work(), {"log", "no-such-ref"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("Unknown reference \"no-such-ref\""), std::string::npos) << unknown.err;
}

TEST(CliHistory, GraphMarksEachRowAndSearchFindsMessages) {
  tt::ScratchRepo repo;
  repo.commitFile("a", "1\n", "base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commitFile("b", "1\n", "side work");
  repo.git({"checkout", "-q", "main"});
  repo.commitFile("c", "1\n", "main work");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  auto graph = tavrikCli(repo, {"log", "--graph"});
  ASSERT_EQ(graph.status, 0) << graph.err;
  size_t rows = 0;
  for (const auto& line : linesOf(graph.out)) rows += count(line, cli::kGraphCommitMark) == 1;
  EXPECT_EQ(count(graph.out, cli::kGraphCommitMark), 4u);
  EXPECT_EQ(rows, 4u);
  EXPECT_NE(graph.out.find("\u256E"), std::string::npos) << graph.out; // the merge's lane opening

  auto found = tavrikCli(repo, {"log", "--search", "SIDE", "--in", "message"});
  ASSERT_EQ(found.status, 0) << found.err;
  auto lines = linesOf(found.out);
  ASSERT_EQ(lines.size(), 2u) << found.out;
  EXPECT_EQ(lines[0].substr(0, 17), repo.rev("main").substr(0, 7) + " [message]");
  EXPECT_EQ(lines[1].substr(0, 7), repo.rev("side").substr(0, 7));
  EXPECT_EQ(linesOf(tavrikCli(repo, {"log", "--search", "work", "-n", "1"}).out).size(), 1u);
  auto matches = jsonOf(tavrikCli(repo, {"log", "--search", "c", "--in", "filename", "--json"}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["id"], repo.rev("main^"));
  EXPECT_EQ(matches[0]["match"]["paths"], json::array({"c"}));
  EXPECT_NE(tavrikCli(repo, {"log", "--search", "x", "--in", "bogus"}).status, 0);
}

TEST(CliHistory, StashListAndReflogsMatchGit) {
  tt::ScratchRepo repo;
  repo.commitFile("a", "1\n", "base");
  for (const char* message : {"first\nsecond line", "newest"}) {
    repo.write("a", message);
    repo.git({"stash", "push", "-q", "-m", message});
  }
  auto list = tavrikCli(repo, {"stash", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> indexes;
  for (const auto& line : linesOf(list.out)) indexes.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(indexes, linesOf(repo.git({"stash", "list", "--format=%gd"})));
  EXPECT_EQ(list.out, repo.git({"stash", "list"}));
  auto entries = jsonOf(tavrikCli(repo, {"stash", "list", "--json"})).at("entries");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["index"], 1);
  auto stashRows = jsonOf(tavrikCli(repo, {"log", "--stash", "--json"}));
  ASSERT_EQ(stashRows.size(), 2u);
  EXPECT_EQ(stashRows[1]["stash"]["index"], 1);
  EXPECT_EQ(stashRows[1]["id"], repo.rev("stash@{1}"));

  auto reflogs = linesOf(tavrikCli(repo, {"reflogs"}).out);
  EXPECT_NE(std::find(reflogs.begin(), reflogs.end(), "refs/heads/main"), reflogs.end());
  EXPECT_NE(std::find(reflogs.begin(), reflogs.end(), "HEAD"), reflogs.end());
  auto headLog = jsonOf(tavrikCli(repo, {"log", "--reflog", "--json"}));
  EXPECT_EQ(rowIds(headLog), linesOf(repo.git({"log", "-g", "--format=%H", "HEAD"})));
}

// Lanes that join a commit turn into it, a merge opens one, and lanes that
// lose their column move on a line of their own.
TEST(CliOutput, GraphRowsDrawEveryLane) {
  auto id = [](char c) { return *tavrik::Oid::parse(std::string(40, c)); };
  auto draw = [&](std::vector<std::pair<char, std::vector<char>>> commits) {
    tavrik::Graph graph;
    std::vector<std::string> lines;
    for (const auto& [commit, parents] : commits) {
      tavrik::GraphCommit c{id(commit), {}};
      for (char p : parents) c.parentIds.push_back(id(p));
      for (auto& line : cli::renderGraphRow(graph.insert(c), false)) lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(draw({{'a', {'c', 'b'}}, {'b', {'d'}}, {'c', {'d'}}, {'d', {}}}),
            (std::vector<std::string>{"●─╮", "│ ●", "● │", "●─╯"}));
  EXPECT_EQ(draw({{'a', {'d'}}, {'b', {'d'}}, {'c', {'e'}}, {'d', {'e'}}, {'e', {}}}),
            (std::vector<std::string>{"●", "│ ●", "│ │ ●", "●─╯ │", "│  ╱ ", "●─╯"}));
  auto colored = cli::renderGraphRow(tavrik::GraphLaneRow{0, {}, {{0, 0, id('b'), 7, false}}}, true);
  EXPECT_EQ(colored, std::vector<std::string>{"\033[32m●\033[0m"});
}

TEST(CliOutput, RelativeDatesReadLikeGits) {
  using namespace std::chrono;
  const tavrik::Date now = system_clock::now();
  const std::pair<seconds, const char*> cases[] = {
      {seconds(1), "1 second ago"},       {seconds(90), "2 minutes ago"},
      {hours(3), "3 hours ago"},          {hours(24 * 3), "3 days ago"},
      {hours(24 * 30), "4 weeks ago"},    {hours(24 * 400), "1 year, 1 month ago"},
      {hours(24 * 3650), "10 years ago"}, {seconds(-5), "in the future"}};
  for (const auto& [ago, text] : cases) EXPECT_EQ(cli::relativeDate(now - ago, now), text) << ago.count();
}

// The transfer verbs against the password-protected HTTP server, the
// credentials piped in on standard input line by line, as a script would.
TEST(CliRemote, CloneFetchPushAndPullWithPipedCredentials) {
  tt::TempDir root, work;
  tt::runProgram({"git", "init", "-q", "--bare", "-b", "main", (root.path() / "r.git").string()}, root.path());
  tt::ScratchRepo seed;
  seed.commitFile("a", "a\n", "one");
  seed.git({"push", "-q", (root.path() / "r.git").string(), "main"});
  auto server = tt::GitHttpServer::start(root.path(), "alice", "s3cret");
  auto client = [&](const std::string& input, const std::string& args) {
    auto result = tt::runProgram({"/bin/sh", "-c",
                                  "printf '" + input + "' | '" + std::string(TAVRIK_CLI_PATH) + "' --prefix '" +
                                      tt::testPrefix().string() + "' -C '" + (work.path() / "c").string() + "' " +
                                      args + " 2>&1; echo \"status=$?\""},
                                 work.path());
    return result.out + result.err;
  };
  const std::string creds = "alice\\ns3cret\\n";
  EXPECT_NE(client(creds, "clone " + server->url("r.git") + " " + (work.path() / "c").string()).find("status=0"),
            std::string::npos);
  tt::GitDir clone(work.path() / "c");
  EXPECT_EQ(clone.rev("HEAD"), seed.rev("HEAD"));

  seed.commitFile("b", "b\n", "two");
  seed.git({"push", "-q", (root.path() / "r.git").string(), "main"});
  EXPECT_NE(client(creds, "fetch origin").find("Fetched 1 commits"), std::string::npos);
  EXPECT_NE(client(creds, "pull origin main").find("Pulled 1 commits"), std::string::npos);
  clone.commitFile("c", "c\n", "three");
  EXPECT_NE(client(creds, "push").find("Pushed 1 commits"), std::string::npos);
  EXPECT_EQ(tt::GitDir(root.path() / "r.git").rev("main"), clone.rev("HEAD"));
  // A branch without an upstream is published by a bare push; a fetch counts
  // commits that reached a branch the clone has no local branch for.
  clone.git({"switch", "-q", "-c", "topic"});
  clone.commitFile("d", "d\n", "four");
  EXPECT_NE(client(creds, "push").find("Pushed 1 commits"), std::string::npos);
  EXPECT_EQ(clone.git({"rev-parse", "--abbrev-ref", "@{upstream}"}), "origin/topic\n");
  seed.commitFile("e", "e\n", "five");
  seed.git({"push", "-q", (root.path() / "r.git").string(), "HEAD:side"});
  EXPECT_NE(client(creds, "fetch").find("Fetched 1 commits"), std::string::npos);

  auto wrong = client("alice\\nN0tTh1s\\n", "fetch");
  EXPECT_NE(wrong.find("Authentication failed"), std::string::npos) << wrong;
  EXPECT_NE(wrong.find("status=1"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("N0tTh1s"), std::string::npos) << wrong;
}

// The submodule, flow and tool verbs reach git and the extension as a
// client's buttons would.
TEST(CliRepositoryTools, SubmodulesFlowAndTools) {
  tt::ScratchRepo lib, repo;
  lib.commitFile("l", "l\n", "lib");
  repo.commitFile("a", "a\n", "one");
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "the lib"});
  repo.git({"commit", "-qm", "sub"});
  repo.write("the lib/l", "changed\n");
  auto ok = [&](std::vector<std::string> args) {
    auto result = tavrikCli(repo, args);
    EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
    return result.out;
  };
  EXPECT_EQ(ok({"submodules"}), "1\tthe lib\n");

  ok({"flow", "init", "--defaults", "--master", "main"});
  EXPECT_EQ(repo.git({"config", "gitflow.branch.develop"}), "develop\n");
  ok({"flow", "feature", "start", "login"});
  repo.commitFile("f", "f\n", "feature work");
  ok({"flow", "feature", "finish", "login"});
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", "develop"}).find("feature work") == std::string::npos, false);

  auto tools = json::parse(ok({"tools", "--json"}));
  std::set<std::string> names;
  for (const auto& tool : tools) names.insert(tool["name"].get<std::string>());
  EXPECT_TRUE(names.count("Meld") && names.count("KDiff3") && names.count("P4Merge")) << tools.dump();
}

// Changes made outside the engine reach the watching client as they happen:
// an edit as a status change naming the file, a commit as head and refs.
TEST(CliWatch, PrintsOutsideChangesUntilInterrupted) {
  tt::ScratchRepo repo;
  repo.commitFile("tracked", "one\n", "first");
  WatchChild watch(repo);
  ASSERT_TRUE(watch.readUntil([](const std::string& line, const json&) { return line.starts_with("watching "); }));
  auto has = [](const json& line, const char* aspect) {
    return line.is_object() &&
           std::find(line["aspects"].begin(), line["aspects"].end(), aspect) != line["aspects"].end();
  };
  repo.write("tracked", "two\n");
  EXPECT_TRUE(watch.readUntil([&](const std::string&, const json& line) {
    return has(line, "status") && line["status"]["paths"] == json::array({"tracked"});
  }));
  repo.git({"commit", "-q", "-am", "second"});
  bool sawRefs = false;
  json head;
  EXPECT_TRUE(watch.readUntil([&](const std::string&, const json& line) {
    sawRefs = sawRefs || has(line, "refs");
    if (has(line, "head")) head = line["head"];
    return sawRefs && !head.is_null();
  }));
  EXPECT_EQ(head["commit"], repo.rev("HEAD"));
  EXPECT_EQ(head["branch"], "main");
  EXPECT_EQ(watch.interrupt(), 0);
}

// Every name reaches git as typed, whatever it holds: each verb does in one
// repository what git does in its twin, for names CLI11 or git might read
// as lists, patterns or revisions.
TEST(Cli, NamesReachGitAsTyped) {
  const std::vector<std::string> names = {"[a,b]", "[ab]", "{x,y}", "a,b", "@", "~1", "=", "   ", "commit", "*"};
  tt::ScratchRepo ours, twin;
  for (const auto* repo : {&ours, &twin}) {
    for (const auto& name : names) repo->write(name, "1\n");
    for (const char* other : {"a", "b", "ab", "x", "y"}) repo->write(other, "1\n");
    repo->git({"add", "--all"});
    repo->git({"commit", "-q", "-m", "files"});
  }
  auto literalGit = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "GIT_LITERAL_PATHSPECS=1", "git"});
    return tt::runProgram(args, twin.path()).status;
  };
  auto state = [](const tt::GitDir& repo) {
    return repo.git({"status", "--porcelain", "-z"}) + repo.git({"for-each-ref", "--format=%(refname) %(contents)", "refs/heads", "refs/tags", "refs/stash"}) +
           repo.git({"log", "--format=%B"}) + repo.git({"stash", "list", "--format=%gs"});
  };
  for (const auto& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    for (const auto* repo : {&ours, &twin})
      for (const char* file : {name.c_str(), "a", "b", "ab", "x", "y"}) repo->write(file, "2 " + name + "\n");
    const std::pair<std::vector<std::string>, std::vector<std::string>> verbs[] = {
        {{"stage", name}, {"add", "--all", "--", name}},
        {{"unstage", name}, {"reset", "-q", "--", name}},
        {{"discard", name}, {"checkout", "--", name}},
        {{"stage", "a", name}, {"add", "--all", "--", "a", name}},
        {{"rm", "--cached", name}, {"rm", "-q", "--cached", "--", name}},
        {{"reset", name}, {"reset", "-q", name, "--"}},
        {{"checkout", name}, {"checkout", "-q", name, "--"}},
        {{"branch", "create", name}, {"branch", name}},
        {{"tag", name, "-m", name}, {"tag", "-m", name, name}},
        {{"commit", "-m", name}, {"commit", "-q", "-m", name}},
        {{"stash", "save", "-m", name}, {"stash", "save", name}},
    };
    for (const auto& [verb, gits] : verbs) {
      SCOPED_TRACE(verb.front());
      EXPECT_EQ(tavrikCli(ours, verb).status == 0, literalGit(gits) == 0);
      EXPECT_EQ(state(ours), state(twin));
    }
  }
}

// A verb fails whenever git does; one that leaves an operation waiting says
// how to go on.
TEST(Cli, StopsAndFailuresExitNonZero) {
  tt::ScratchRepo repo;
  repo.commitFile("f", "1\n", "one");
  const auto two = repo.commitFile("f", "2\n", "two");
  repo.commitFile("f", "1\n", "back to one");
  // Reverting "two" again changes nothing: git fails, and so does the verb.
  ASSERT_NE(repo.tryGit({"revert", "--no-edit", two}).status, 0);
  repo.tryGit({"revert", "--abort"});
  repo.git({"reset", "-q", "--hard"});
  EXPECT_NE(tavrikCli(repo, {"revert", two}).status, 0);
  repo.tryGit({"revert", "--abort"});
  repo.git({"reset", "-q", "--hard"});

  repo.commitFile("f", "3\n", "three");
  auto conflict = tavrikCli(repo, {"revert", two});
  EXPECT_NE(conflict.status, 0);
  EXPECT_NE(conflict.err.find("tavrik continue"), std::string::npos) << conflict.err;
  auto during = tavrikCli(repo, {"revert", "HEAD"});
  EXPECT_NE(during.status, 0);
  EXPECT_EQ(tavrikCli(repo, {"abort"}).status, 0);

  for (int i = 4; i <= 6; ++i) repo.commitFile("g" + std::to_string(i), "x\n", "c" + std::to_string(i));
  const auto head = repo.rev("HEAD");
  auto outside = tavrikCli(repo, {"rebase", "-i", "HEAD~2", "--do", "drop=HEAD~2"});
  EXPECT_NE(outside.status, 0);
  auto twice = tavrikCli(repo, {"rebase", "-i", "HEAD~2", "--do", "drop=HEAD", "--do", "pick=HEAD"});
  EXPECT_NE(twice.status, 0);
  EXPECT_EQ(repo.rev("HEAD"), head);
  auto edit = tavrikCli(repo, {"rebase", "-i", "HEAD~2", "--do", "edit=HEAD~1"});
  EXPECT_NE(edit.status, 0);
  EXPECT_NE(edit.err.find("tavrik continue"), std::string::npos) << edit.err;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "g5\n");
  EXPECT_EQ(tavrikCli(repo, {"commit", "-m", "c5 again"}).status, 0);
  EXPECT_EQ(repo.git({"log", "--format=%s", "-3"}), "c6\nc5 again\nc4\n");
}

// Messages longer than one argument may be come from a file or standard input.
TEST(Cli, MessagesFromAFileOrStandardInput) {
  tt::ScratchRepo repo;
  repo.commitFile("f", "1\n", "one");
  repo.write("f", "2\n");
  repo.git({"add", "f"});
  const std::string message = "long\n\n" + std::string(200 * 1024, 'x');
  repo.write(".git/message", message);
  const std::string tavrik = std::string("'") + TAVRIK_CLI_PATH + "' --prefix '" + tt::testPrefix().string() + "'";
  auto piped = tt::runProgram({"sh", "-c", "cat .git/message | " + tavrik + " commit -F -"}, repo.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), message + "\n\n");
  auto tagged = tavrikCli(repo, {"tag", "v1", "-F", (repo.path() / ".git/message").string()});
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  EXPECT_EQ(repo.git({"tag", "-l", "--format=%(contents)", "v1"}), message + "\n\n");
  EXPECT_NE(tavrikCli(repo, {"commit", "-m", "x", "-F", "-"}).status, 0);
  EXPECT_NE(tavrikCli(repo, {"tag", "v2", "-F", "no-such-file"}).status, 0);
}

// A signal cancels the commit that waits in a slow hook: the client exits
// 128 + the signal once git is gone, the commit never lands, and no bridge
// folder is left. A folder a killed client left is removed by the next one.
TEST(CliInterrupt, SignalsCancelTheRunningGitAndLeaveNoBridge) {
  tt::ScratchRepo repo;
  tt::TempDir tmp;
  repo.commitFile("f", "1\n", "one");
  const std::string before = repo.rev("HEAD");
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch \"$GIT_DIR/../hook-ran\"\nsleep 2\n");
  std::filesystem::permissions(repo.path() / ".git/hooks/pre-commit", std::filesystem::perms(0755));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove(repo.path() / "hook-ran");
    repo.write("f", std::to_string(signal) + "\n");
    repo.git({"add", "f"});
    const std::string prefix = tt::testPrefix().string(), directory = repo.path().string();
    const std::string tmpdir = "TMPDIR=" + tmp.path().string();
    std::vector<char*> env{const_cast<char*>(tmpdir.c_str())};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TMPDIR=")) env.push_back(*e);
    env.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      execle(TAVRIK_CLI_PATH, TAVRIK_CLI_PATH, "--prefix", prefix.c_str(), "-C", directory.c_str(), "commit", "-m",
             "never", static_cast<char*>(nullptr), env.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(repo.path() / "hook-ran"); ++i) usleep(25000);
    ASSERT_TRUE(std::filesystem::exists(repo.path() / "hook-ran"));
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
    sleep(2); // the hook's time: a git left running would commit by now
    EXPECT_EQ(repo.rev("HEAD"), before);
  }

  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const auto stale = tmp.path() / ("tavrik-askpass-" + std::to_string(gone) + "-AbC123");
  std::filesystem::create_directory(stale);
  tt::ScratchRepo remote(true);
  repo.git({"remote", "add", "origin", remote.path().string()});
  auto fetch = tt::runProgram({"/usr/bin/env", "TMPDIR=" + tmp.path().string(), TAVRIK_CLI_PATH, "--prefix",
                               tt::testPrefix().string(), "-C", repo.path().string(), "fetch", "origin"},
                              repo.path());
  EXPECT_EQ(fetch.status, 0) << fetch.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A line feed or an escape in an address is shown escaped, and a password
// with a quote in it is hidden whole.
TEST(CliRemote, ListingEscapesControlBytesAndHidesPasswords) {
  tt::ScratchRepo repo;
  repo.git({"config", "remote.fake.url", "https://u:it's\"secret@host/r.git\n[remote \"x\"]\turl = \033[31m"});
  auto result = tavrikCli(repo, {"remote"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "fake\thttps://u@host/r.git\\n[remote \"x\"]\\turl = \\033[31m\n");
  EXPECT_EQ(cli::shownText("a\\b\x7f\xff"), "a\\\\b\\177\xff");
}

// predict exits 1 with the conflicts (as text or one JSON document) and 0
// when clean, and leaves the branch as it was.
TEST(Cli, PredictExitsByTheVerdict) {
  tt::ScratchRepo repo;
  repo.commitFile("f", "base\n", "base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commitFile("f", "side\n", "side");
  repo.git({"checkout", "-q", "main"});
  repo.commitFile("f", "main\n", "main");
  repo.commitFile("g", "main\n", "other");
  auto text = tavrikCli(repo, {"predict", "merge", "side"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("content f\n"), std::string::npos) << text.out;
  auto asJson = tavrikCli(repo, {"predict", "cherry-pick", "--json", "side"});
  EXPECT_EQ(asJson.status, 1);
  auto document = json::parse(asJson.out);
  EXPECT_EQ(document["conflictedPaths"], json::array({"f"}));
  EXPECT_EQ(document["conflictingCommit"], repo.rev("side"));
  EXPECT_NE(tavrikCli(repo, {"predict", "cherry-pick", "HEAD~2..HEAD"}).err.find("Unknown revision"), std::string::npos);
  EXPECT_EQ(tavrikCli(repo, {"predict", "revert", "HEAD"}).status, 0);
  EXPECT_NE(tavrikCli(repo, {"predict", "rebase", "--", "-side"}).err.find("cannot begin with"), std::string::npos);
  EXPECT_EQ(repo.rev("HEAD"), repo.rev("main"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// split and move from the command line: the selection comes first, the moved
// commit lands on the other branch, and a refusal names its reason.
TEST(Cli, SplitsAndMovesCommits) {
  tt::ScratchRepo repo;
  repo.commitFile("f", "base\n", "base");
  repo.git({"branch", "side"});
  repo.commitFile("a", "a\n", "a");
  repo.write("b1", "b1\n");
  repo.git({"add", "b1"});
  repo.commitFile("b2", "b2\n", "b");
  auto split = tavrikCli(repo, {"split", "HEAD", "--paths", "b1"});
  EXPECT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD~1"}), "b1\n");
  EXPECT_EQ(repo.git({"log", "--format=%s", "-2"}), "b\nb\n");
  EXPECT_NE(tavrikCli(repo, {"split", "HEAD", "--paths", "b2", "--lines", "1", "b2"}).status, 0);
  auto move = tavrikCli(repo, {"move", "HEAD~2", "--to", "side"});
  EXPECT_EQ(move.status, 0) << move.err;
  EXPECT_EQ(repo.git({"log", "--format=%s", "side"}), "a\nbase\n");
  EXPECT_EQ(repo.git({"log", "--format=%s"}), "b\nb\nbase\n");
  auto refused = tavrikCli(repo, {"move", "HEAD", "--to", "main"});
  EXPECT_NE(refused.err.find("already on the current branch"), std::string::npos) << refused.err;
}

// Blame text is git blame's with the padding of the author and line number
// columns left out; a file's history has git log --follow's commits.
TEST(Cli, BlameAndFileHistoryAgreeWithGit) {
  tt::ScratchRepo repo;
  const std::string lines = "one\ntwo\r\nthree\nfour\n";
  repo.commitFile("a.txt", lines, "first");
  repo.git({"mv", "a.txt", "b \xe9.txt"});
  repo.commitFile("b \xe9.txt", lines + "five\n", "second");
  repo.write("b \xe9.txt", "zero\n" + lines + "five\n");
  auto unpadded = [](const std::string& text) {
    std::string out;
    for (const auto& line : tt::split(text, '\n')) {
      const size_t close = line.find(") ");
      std::string head = line.substr(0, close);
      head.erase(std::unique(head.begin(), head.end(), [](char a, char b) { return a == ' ' && b == ' '; }), head.end());
      head = std::regex_replace(head, std::regex(" \\)?$"), "");
      // git dates uncommitted lines with the current second, which may tick
      // between the two runs.
      out += std::regex_replace(head, std::regex("(Not Committed Yet) [-0-9]+ [:0-9]+"), "$1 <now>") + line.substr(close) + "\n";
    }
    return out;
  };
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
      {{"blame", "b \xe9.txt"}, {"blame", "--", "b \xe9.txt"}},
      {{"blame", "a.txt", "--rev", "HEAD~1"}, {"blame", "HEAD~1", "--", "a.txt"}}};
  for (const auto& [ourArgs, gitArgs] : cases) {
    auto ours = tavrikCli(repo, ourArgs);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(unpadded(ours.out), unpadded(repo.git(gitArgs)));
  }
  auto rows = jsonOf(tavrikCli(repo, {"log", "--follow", "b \xe9.txt", "--json"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["change"], "renamed");
  EXPECT_EQ(rows[1]["commit"]["id"], repo.rev("HEAD~1"));
  EXPECT_EQ(rows[1]["path"], "a.txt");
}

// Signing from the client: commit -S and tag -s sign with the configured SSH
// key, log --signatures puts git's %G? letter first, and verify exits 0 only
// for a good signature.
TEST(Cli, SignsAndVerifiesCommitsAndTags) {
  tt::ScratchRepo repo;
  tt::TempDir keys;
  const auto key = (keys.path() / "key").string();
  tt::runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}, keys.path());
  tt::runScript("printf 'dev@example.com %s\\n' \"$(cat key.pub)\" > allowed", keys.path());
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"gpg.format", "ssh"}, {"user.signingKey", key}, {"gpg.ssh.allowedSignersFile", (keys.path() / "allowed").string()}})
    repo.git({"config", name, value});
  repo.commitFile("a.txt", "a", "plain");
  repo.write("a.txt", "b");
  repo.git({"add", "a.txt"});
  EXPECT_EQ(tavrikCli(repo, {"commit", "-S", "-m", "signed"}).status, 0);
  EXPECT_EQ(tavrikCli(repo, {"tag", "-s", "-m", "release", "v1"}).status, 0);
  EXPECT_EQ(repo.git({"log", "--format=%G?", "-2"}), "G\nN\n");
  const auto log = tavrikCli(repo, {"log", "--signatures"}).out;
  EXPECT_EQ(log.substr(0, 2), "G ");
  EXPECT_NE(log.find("\nN "), std::string::npos);
  const auto verified = tavrikCli(repo, {"verify", "v1", "--json"});
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(json::parse(verified.out).at("signer"), "dev@example.com");
  EXPECT_EQ(tavrikCli(repo, {"verify", "HEAD~1"}).status, 1);
}

// Each step prints what git prints (compared with git in a clone), --json the
// state afresh; good and bad mark with the bisection's own terms; `bisect
// log` is git's own log.
TEST(CliBisect, StepsPrintLikeGitAndJsonTheState) {
  tt::ScratchRepo repo;
  tt::TempDir scratch;
  for (int i = 0; i < 16; ++i) repo.commitFile("f", std::to_string(i), "c");
  const tt::GitDir clone(scratch.path());
  repo.git({"clone", "-q", repo.path().string(), clone.path().string()});
  const std::vector<std::string> start{"bisect", "start", "--term-old=fine", "--term-new=broken", "main", "main~15"};
  EXPECT_EQ(tavrikCli(repo, start).out, clone.git(start));
  EXPECT_EQ(tavrikCli(repo, {"bisect", "good"}).status, 0);
  auto state = jsonOf(tavrikCli(repo, {"bisect", "bad", "--json"}));
  EXPECT_EQ(state["candidate"], repo.rev("HEAD"));
  EXPECT_EQ(state["good"].size(), 2u);
  EXPECT_TRUE(state["revisionsLeft"].is_number()) << state.dump();
  EXPECT_EQ(tavrikCli(repo, {"bisect", "log"}).out, repo.git({"bisect", "log"}));
}
