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
  /// Gives the kept notification the count of commits that moved.
  void reportMoved(int64_t count);

private:
  std::mutex noteLock_; // guards note_
  std::shared_ptr<GitRemoteNotification> note_;
};

/// git fetch.
class GitExecFetchOperation : public GitExecTransferCommand {
public:
  GitExecFetchOperation(std::optional<std::string> remote, std::optional<std::string> refspec,
                        std::shared_ptr<GitAuth> auth);
  GitExecFetchOperation(std::optional<std::string> remote, bool tags, bool prune, std::shared_ptr<GitAuth> auth);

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

/// git pull.
class GitExecPullOperation : public GitExecTransferCommand {
public:
  GitExecPullOperation(std::optional<std::string> remote, std::optional<std::string> refspec, bool rebase,
                       bool noFastForward, bool squash, bool autostash, bool force, std::shared_ptr<GitAuth> auth);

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

/// git push, always with "-u": a branch pushed for the first time tracks
/// what it was pushed to. Without a refspec, a current branch without an
/// upstream is pushed under its own name to `remote`, else to "origin", else
/// to the only remote (TavrikError when there are several and none is
/// "origin"); git alone would refuse it for want of an upstream.
class GitExecPushOperation : public GitExecTransferCommand {
public:
  /// The current branch to its upstream.
  explicit GitExecPushOperation(std::shared_ptr<GitAuth> auth);
  GitExecPushOperation(std::optional<std::string> remote, std::optional<std::string> refspec, bool tags, bool force,
                       bool forceWithLease, std::shared_ptr<GitAuth> auth, bool deleteRef = false);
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

/// git clone into a new folder. Runs outside any repository: neither the
/// queue's repository nor its folder is involved.
class GitExecCloneOperation : public GitExecTransferCommand {
public:
  /// `url` is the address as git takes it (a URL, "user@host:path" or a
  /// local path). A password in it ("https://user:secret@host/x") never
  /// reaches git's arguments or the new repository's configuration: git gets
  /// the address without it, and a credential helper of this run (the
  /// askpass companion, over a socket of its own) gives it to git when asked.
  GitExecCloneOperation(std::string url, Url directory, std::optional<int> depth, bool noTags,
                        bool recurseSubmodules, bool shallowSubmodules, std::shared_ptr<GitAuth> auth);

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

/// git submodule add: clones `url` into `path` and records it.
class GitExecSubmoduleAddOperation : public GitExecTransferCommand {
public:
  GitExecSubmoduleAddOperation(std::string url, std::string path, std::optional<std::string> branch,
                               std::shared_ptr<GitAuth> auth);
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

} // namespace tavrik
