// The commands that talk to a remote: fetch, pull, push, clone and submodule
// add. Each runs inside a session of the client's credential provider (see
// `GitExecAuthenticatedOperation`); push, fetch and pull tell the client how
// many commits moved once the view has caught up.
//
// Remote names, refspecs and addresses reach git as positional arguments;
// one that begins with "-" would be read as an option ("--upload-pack=..."
// runs a command of its author's choosing), so it is refused before git runs.
#pragma once

#include "tavrik/Process/GitExecAuthenticatedOperation.h"
#include "tavrik/Process/GitSocketAuth.h"
#include "tavrik/Queue/GitQueue.h"
#include "tavrik/State/GitRef.h"
#include "tavrik/Util/Url.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrik {

class GitRemoteNotification;

/// An authenticated command whose result is only success or failure.
class GitExecTransferCommand : public GitExecAuthenticatedOperation<pledge::Void> {
public:
  using GitExecAuthenticatedOperation::GitExecAuthenticatedOperation;

  pledge::Void execute(GitOperationContext& context) override {
    runAndReport(context);
    return {};
  }
  /// Fetch, pull, clone and submodule phases; push overrides them.
  std::vector<std::string> progressPhases() const override;
  /// The phases of a transfer that receives objects (fetch, clone, submodule update).
  static std::vector<std::string> receivingPhases();

protected:
  /// Keeps `note` (the last one made) for `reportMoved`, and returns it.
  std::shared_ptr<GitNotification> keepNotification(std::shared_ptr<GitRemoteNotification> note);
  /// Gives the kept notification the count of commits that moved and, when
  /// something moved and the client named no remote or refspec, the current
  /// branch's upstream as git left it (read now, not from the view).
  void reportMoved(GitOperationContext& context, int64_t count);

private:
  std::mutex noteLock_; // guards note_
  std::shared_ptr<GitRemoteNotification> note_;
};

/// What `git fetch` fetches: `refspec` (else the configured ones) from
/// `remote` (else git's default), every tag too when `tags`, removing
/// remote-tracking branches gone from the remote when `prune`. `auth` may be
/// null (see GitExecAuthenticatedOperation).
struct GitExecFetchOptions {
  std::optional<std::string> remote = std::nullopt;
  std::optional<std::string> refspec = std::nullopt;
  bool tags = false;
  bool prune = false;
  std::shared_ptr<GitAuth> auth = nullptr;
  /// The service account to sign in with (see GitExecAuthenticatedOperation::account).
  std::optional<GitRemoteAccount> account = std::nullopt;
};

/// git fetch.
class GitExecFetchOperation : public GitExecTransferCommand {
public:
  using Options = GitExecFetchOptions;
  explicit GitExecFetchOperation(GitExecFetchOptions options = {});

  const bool tags = false;
  const bool prune = false;
  const std::optional<std::string> refspec;

  /// "Fetch" and the remote ("HEAD" when none) in quotation marks.
  std::optional<std::string> title() const override;
  /// Fetches and counts the commits the remote-tracking branches and tags gained.
  pledge::Void execute(GitOperationContext& context) override;
  std::vector<std::string> arguments(GitOperationContext& context) override;
  GitAspects aspects() const override;
  void validate(GitOperationContext& context) override;
  std::shared_ptr<GitNotification> notification() override;
};

/// What `git pull` pulls: `refspec` from `remote` (else the upstream),
/// rebasing rather than merging when `rebase`, with a merge commit always
/// when `noFastForward`, squashed into the index when `squash`, local
/// changes stashed around it when `autostash`; `force` lets fetch replace
/// local references.
struct GitExecPullOptions {
  std::optional<std::string> remote = std::nullopt;
  std::optional<std::string> refspec = std::nullopt;
  bool rebase = false;
  bool noFastForward = false;
  bool squash = false;
  bool autostash = false;
  bool force = false;
  std::shared_ptr<GitAuth> auth = nullptr;
  /// The service account to sign in with (see GitExecAuthenticatedOperation::account).
  std::optional<GitRemoteAccount> account = std::nullopt;
};

/// git pull.
class GitExecPullOperation : public GitExecTransferCommand {
public:
  using Options = GitExecPullOptions;
  explicit GitExecPullOperation(GitExecPullOptions options = {});

  const std::optional<std::string> refspec;
  const bool rebase, noFastForward, squash, autostash, force;

  std::optional<std::string> title() const override;
  /// Pulls and counts the fetched commits HEAD did not have before.
  pledge::Void execute(GitOperationContext& context) override;
  std::vector<std::string> arguments(GitOperationContext& context) override;
  GitAspects aspects() const override;
  void validate(GitOperationContext& context) override;
  std::shared_ptr<GitNotification> notification() override;
};

/// What `git push` pushes: `refspec` (else the current branch) to `remote`,
/// every tag too when `tags`; `force` overwrites the remote's branch,
/// `forceWithLease` only while it is where the remote-tracking branch says;
/// `deleteRef` deletes the remote's `refspec` instead.
struct GitExecPushOptions {
  std::optional<std::string> remote = std::nullopt;
  std::optional<std::string> refspec = std::nullopt;
  bool tags = false;
  bool force = false;
  bool forceWithLease = false;
  std::shared_ptr<GitAuth> auth = nullptr;
  bool deleteRef = false;
  /// The service account to sign in with (see GitExecAuthenticatedOperation::account).
  std::optional<GitRemoteAccount> account = std::nullopt;
};

/// git push, always with "-u": a branch pushed for the first time tracks
/// what it was pushed to. Without a refspec, a current branch without an
/// upstream is pushed under its own name to `remote`, else to "origin", else
/// to the only remote (TavrikError when there are several and none is
/// "origin"); git alone would refuse it for want of an upstream.
class GitExecPushOperation : public GitExecTransferCommand {
public:
  using Options = GitExecPushOptions;
  /// The current branch to its upstream.
  explicit GitExecPushOperation(std::shared_ptr<GitAuth> auth);
  explicit GitExecPushOperation(GitExecPushOptions options = {});
  /// Deletes the remote branch of the remote-tracking reference `ref`
  /// ("refs/remotes/origin/x" deletes x on origin). Throws TavrikError when
  /// `ref` is no remote-tracking branch.
  static std::shared_ptr<GitExecPushOperation> deleteRef(const GitRef& ref, std::shared_ptr<GitAuth> auth);
  /// Deletes the tag on `remote` (the default remote when nullopt).
  static std::shared_ptr<GitExecPushOperation> deleteTag(const std::string& tag, std::optional<std::string> remote,
                                                         std::shared_ptr<GitAuth> auth);

  const std::optional<std::string> refspec;
  const bool tags, force, forceWithLease;
  // `delete` in the design; a keyword here.
  const bool deleteRemote;

  /// "Push", then the remote and the refspec when set.
  std::optional<std::string> title() const override;
  /// Pushes and counts the commits the remote-tracking branches gained.
  pledge::Void execute(GitOperationContext& context) override;
  std::vector<std::string> arguments(GitOperationContext& context) override;
  GitAspects aspects() const override;
  void validate(GitOperationContext& context) override;
  std::shared_ptr<GitNotification> notification() override;
  std::vector<std::string> progressPhases() const override;

protected:
  std::optional<std::string> accountRemote() const override;

private:
  // What the run pushes: the client's remote and refspec, or the ones chosen
  // for a branch without an upstream. Written and read on the run's thread.
  std::optional<std::string> pushRemote_, pushRefspec_;
};

/// What `git clone` clones: `url` into the new folder `directory`, the
/// last `depth` commits only when set, without tags when `noTags`, with its
/// submodules when `recurseSubmodules` (shallow ones when
/// `shallowSubmodules`).
struct GitExecCloneOptions {
  /// The address as git takes it (a URL, "user@host:path" or a local path).
  /// A password in it ("https://user:secret@host/x") never reaches git's
  /// arguments or the new repository's configuration: git gets the address
  /// without it, and a credential helper of this run (the askpass companion,
  /// over a socket of its own) gives it to git when asked.
  std::string url = {};
  Url directory = {};
  std::optional<int> depth = std::nullopt;
  bool noTags = false;
  bool recurseSubmodules = false;
  bool shallowSubmodules = false;
  std::shared_ptr<GitAuth> auth = nullptr;
};

/// git clone into a new folder. Runs outside any repository: neither the
/// queue's repository nor its folder is involved.
class GitExecCloneOperation : public GitExecTransferCommand {
public:
  using Options = GitExecCloneOptions;
  explicit GitExecCloneOperation(GitExecCloneOptions options = {});

  const std::string url;
  const Url directory;
  const std::optional<int> depth;
  const bool noTags, recurseSubmodules, shallowSubmodules;

  /// "Cloning into " and the new folder's name.
  std::optional<std::string> title() const override;
  bool needsIndexLock() const override { return true; }
  std::vector<std::string> arguments(GitOperationContext& context) override;
  GitAspects aspects() const override { return {}; }
  void validate(GitOperationContext& context) override;
  std::set<int> successStatuses() const override { return {0, 1}; }
  std::optional<Url> workingDirectoryURL(GitOperationContext& context) override;
  std::optional<Url> gitDirectoryURL(GitOperationContext&) override { return std::nullopt; }
  /// The base's, with the credential helper of the address's password, if any.
  std::map<std::string, std::string> environment(GitOperationContext& context) override;
  /// Runs git inside a session of the password's bridge when the address has one.
  pledge::Void execute(GitOperationContext& context) override;

private:
  // Set only while a run with a password is in progress, on the run's thread.
  std::shared_ptr<GitSocketAuth> passwordBridge_;
};

/// What `git submodule add` adds: `url` cloned into `path`, following
/// `branch` when set.
struct GitExecSubmoduleAddOptions {
  std::string url = {};
  std::string path = {};
  std::optional<std::string> branch = std::nullopt;
  std::shared_ptr<GitAuth> auth = nullptr;
};

/// git submodule add: clones `url` into `path` and records it.
class GitExecSubmoduleAddOperation : public GitExecTransferCommand {
public:
  using Options = GitExecSubmoduleAddOptions;
  explicit GitExecSubmoduleAddOperation(GitExecSubmoduleAddOptions options = {});
  static std::shared_ptr<GitExecSubmoduleAddOperation> add(std::string url, std::string path,
                                                           std::optional<std::string> branch,
                                                           std::shared_ptr<GitAuth> auth);

  const std::string url, path;
  const std::optional<std::string> branch;

  /// "Cloning submodule to " and the path.
  std::optional<std::string> title() const override;
  std::vector<std::string> arguments(GitOperationContext& context) override;
  GitAspects aspects() const override;
  void validate(GitOperationContext& context) override;
};

/// The account of `remote` (else the current branch's upstream remote, else
/// "origin") with the service account `view` binds to it, if any.
GitRemoteAccount remoteAccountInView(const GitView& view, const std::optional<std::string>& remote);

/// Sets `operation->account` from `queue`'s view as it is now, for the
/// operation's `remote` (see `remoteAccountInView`), and returns the same
/// operation. Call it right before enqueueing; a view that has not read the
/// configuration binds no service account.
template <class Op> std::shared_ptr<Op> withViewAccount(std::shared_ptr<Op> operation, const GitQueue& queue) {
  operation->account = remoteAccountInView(queue.view(), operation->remote);
  return operation;
}

} // namespace tavrik
