#include "tavrik/Json/GitJson.h"

#include "tavrik/Util/TavrikError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace tavrik;

namespace {

const std::string kLatin1 = "caf\xe9 \"x\"\\\n";

GitTimestamp timestamp(const char* text) { return *GitTimestamp::fromStrictISO8601(text); }

GitSignature signature() { return {"Ren\xe9", "r\xe9@example.com", timestamp("2024-01-02T10:00:00.25-07:00")}; }

} // namespace

// Every field written is read back, text that is not UTF-8 included, and an
// offset is a whole number.
TEST(GitJson, RecordsRoundTrip) {
  const auto id = *Oid::parse("0123456789abcdef0123456789abcdef01234567");
  const auto other = *Oid::parse("89abcdef0123456789abcdef0123456789abcdef");
  GitRef ref = GitRef::named("refs/heads/" + kLatin1);
  ref.isHead = true;
  ref.symbolicTarget = "refs/heads/\xff";
  ref.upstreamName = "refs/remotes/origin/" + kLatin1;
  ref.upstreamRemote = "orig\xeen";
  ref.creatorDate = timestamp("2023-05-06T07:08:09+05:30");
  ref.target = id;
  ref.commit = other;
  ref.upstreamCount = {3, 5};
  EXPECT_EQ(gitRefFromJson(toJson(ref)), ref);
  EXPECT_EQ(gitRefFromJson(toJson(GitRef::named("refs/tags/v1"))), GitRef::named("refs/tags/v1"));

  EXPECT_EQ(gitTimestampFromJson(toJson(signature().timestamp)), signature().timestamp);
  EXPECT_NE(toJson(signature().timestamp).find("\"offset\":-25200}"), std::string::npos);
  EXPECT_EQ(gitSignatureFromJson(toJson(signature())), signature());
  EXPECT_EQ(gitCountFromJson(toJson(GitCount{-1, 1LL << 40})), (GitCount{-1, 1LL << 40}));

  GitHead head{id, "refs/heads/" + kLatin1, true, signature(), "subject \xe9\n\nbody"};
  EXPECT_EQ(gitHeadFromJson(toJson(head)), head);

  GitStashEntry stash{2, id, other, {other, id}, signature(), signature(), "On main: " + kLatin1, kLatin1,
                      "On main: caf\xe9", "refs/stash"};
  EXPECT_EQ(gitStashEntryFromJson(toJson(stash)), stash);

  GitConflictPrediction stopped{.clean = false, .commits = {id, other}, .conflictingCommit = other,
                                .conflictedPaths = {kLatin1, "b"}};
  for (auto kind : {GitConflictKind::content, GitConflictKind::addAdd, GitConflictKind::modifyDelete,
                    GitConflictKind::renameRename, GitConflictKind::directoryFile, GitConflictKind::other})
    stopped.conflicts.push_back({kind, "CONFLICT (" + kLatin1 + ")", {kLatin1, "b"}, "message " + kLatin1});
  EXPECT_EQ(gitConflictPredictionFromJson(toJson(stopped)), stopped);
  const GitConflictPrediction clean{.commits = {id}, .tree = other};
  EXPECT_EQ(gitConflictPredictionFromJson(toJson(clean)), clean);
  EXPECT_THROW(gitConflictPredictionFromJson(R"({"clean":false,"commits":[],"conflictedPaths":[],)"
                                             R"("conflicts":[{"kind":"sideways","rawKind":"","paths":[],"message":""}]})"),
               TavrikError);
}

TEST(GitJson, AbsentFieldsReadAsAbsentAndBadInputIsRefused) {
  const GitHead head = gitHeadFromJson(R"({"isSymbolic":false})");
  EXPECT_EQ(head, GitHead{});
  const auto ref = gitRefFromJson(R"({"isHead":false,"name":"refs/heads/a","path":["a"],"pathPrefix":[],)"
                                  R"("shorthand":"a","type":1,"upstreamCount":{"left":0,"right":0}})");
  EXPECT_FALSE(ref.commit || ref.target || ref.creatorDate || ref.symbolicTarget || ref.upstreamName ||
               ref.upstreamRemote);
  for (const char* bad : {"", "[]", "{", R"({"left":1})", R"({"left":"1","right":2})", R"({"left":1.5,"right":2})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(gitCountFromJson(bad), TavrikError);
  }
  EXPECT_THROW(gitTimestampFromJson(R"({"date":"yesterday","offset":0})"), TavrikError);
  EXPECT_THROW(gitHeadFromJson(R"({"isSymbolic":true,"commit":"abc"})"), TavrikError);
  EXPECT_THROW(gitHeadFromJson(R"({"isSymbolic":true,"refname":"x","refnameQuoted":"\"unclosed"})"), TavrikError);
}

// The documents the client prints keep a non-UTF-8 name's bytes beside its
// readable form, and never show an address's password.
TEST(GitJson, DocumentsKeepNameBytesAndHidePasswords) {
  using nlohmann::json;
  const auto remotes = json::parse(toJson(std::vector<GitRemote>{{"b\xffx", "https://u:secret@host/r.git"}}));
  EXPECT_EQ(remotes[0]["nameQuoted"], "\"b\\377x\"");
  EXPECT_EQ(remotes[0]["url"], "https://u@host/r.git");
  const auto submodules = json::parse(toJson(std::vector<GitSubmodule>{{' ', "lib\xe9", 0}}));
  EXPECT_EQ(submodules[0]["pathQuoted"], "\"lib\\351\"");
  EXPECT_TRUE(submodules[0]["statusString"].is_null());
  GitView view = GitView::empty();
  view.headList.head.refname = "refs/heads/caf\xe9";
  const auto change = json::parse(viewChangeJson(view, GitAspects::head | GitAspects::queueTasks));
  EXPECT_EQ(change["aspects"], json::array({"head"}));
  EXPECT_EQ(change["head"]["branchQuoted"], "\"refs/heads/caf\\351\"");
  EXPECT_EQ(json::parse(configValueJson("k", "v\xff"))["valueQuoted"], "\"v\\377\"");
}

// Elements appended one by one make the same array, compact or indented,
// and an indented write always ends its line.
TEST(GitJson, ArrayWriterWritesOneArray) {
  const std::vector<std::string> elements = {toJson(GitCount{1, 2}), toJson(GitReflogList{{"HEAD"}}), "[]"};
  for (size_t count = 0; count <= elements.size(); ++count) {
    for (bool indented : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (indented ? " indented" : " compact"));
      std::ostringstream out;
      GitJsonArrayWriter writer(out, indented);
      nlohmann::json expected = nlohmann::json::array();
      for (size_t i = 0; i < count; ++i) {
        writer.append(elements[i]);
        expected.push_back(nlohmann::json::parse(elements[i]));
        if (indented) {
          EXPECT_EQ(out.str().back(), '\n');
        }
      }
      writer.finish();
      EXPECT_EQ(nlohmann::json::parse(out.str()), expected);
      EXPECT_EQ(out.str(), (indented && count ? indentedJson(expected.dump()) : expected.dump()) + "\n");
    }
  }
}

// A list written record by record reads as the document of its records,
// a head that differs from its record in `all` included.
TEST(GitJson, RefListIsTheDocumentOfItsRecords) {
  const auto id = *Oid::parse("0123456789abcdef0123456789abcdef01234567");
  const auto other = *Oid::parse("89abcdef0123456789abcdef0123456789abcdef");
  std::vector<GitRef> refs;
  for (const char* name : {"refs/heads/main", "refs/heads/\xff-x", "refs/tags/v1", "refs/remotes/o/main", "refs/notes/n"}) {
    refs.push_back(GitRef::named(name));
    refs.back().target = refs.back().commit = refs.size() % 2 ? id : other;
  }
  refs[0].isHead = true;
  refs[0].creatorDate = timestamp("2023-05-06T07:08:09+05:30");
  GitRefList list = GitRefList::from(refs);
  list.head->upstreamCount = {1, 2}; // no longer the record in `all`
  std::ostringstream out;
  writeJson(out, list);

  auto records = [](const auto& group) {
    auto array = nlohmann::json::array();
    for (const auto& ref : group) array.push_back(nlohmann::json::parse(toJson(ref)));
    return array;
  };
  nlohmann::json expected = {{"all", records(list.all)},       {"branch", records(list.branches())},
                             {"direct", records(list.direct())}, {"head", nlohmann::json::parse(toJson(*list.head))},
                             {"remote", records(list.remoteBranches())}, {"symbolic", records(list.symbolic())},
                             {"tag", records(list.tags())},       {"targets", nlohmann::json::object()}};
  for (const auto& commit : list.targetCommits())
    for (const auto& ref : list.pointingAt(commit)) expected["targets"][commit.string()].push_back(nlohmann::json::parse(toJson(ref))["name"]);
  EXPECT_EQ(out.str(), expected.dump());
}
