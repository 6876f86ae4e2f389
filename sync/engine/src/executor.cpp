/*
 * Carries out one planned operation by visiting its variant, calling either the drive client or
 * the local side, and returns what was learnt as an Outcome. Parents and versions that depend on
 * earlier operations are read from PlanProgress, so those operations must have run and been
 * recorded there first. Uploads pass through a shared path that first tries to resume what the
 * journal holds, while downloads stream into a local target that is committed only at the end. The
 * journal mutex is held around single journal calls during transfers, not across the network
 * traffic.
 */
#include "executor.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>

#include "redar/sync/local/errors.hpp"

namespace redar::sync::engine {

namespace {

// A known uid wins over the index of an earlier operation. An empty slot throws, because returning
// nullopt would pass for a parent that was never named.
std::optional<Uid> remote_parent(const RemoteParent& parent, const PlanProgress& progress) {
  if (parent.uid) return parent.uid;
  if (parent.created_by) {
    const auto& uid = progress.created.at(*parent.created_by);
    if (!uid) throw std::logic_error("operation #" + std::to_string(*parent.created_by) + " created no item");
    return uid;
  }
  return std::nullopt;
}

// A version planned up front is out of date once an earlier operation has changed the item:
// planned at 5, with that operation leaving 6, the call must send 6.
std::uint64_t version_of(std::uint64_t planned, const std::optional<std::size_t>& earlier,
                         const PlanProgress& progress) {
  if (!earlier) return planned;
  const auto& version = progress.versions.at(*earlier);
  if (!version) throw std::logic_error("operation #" + std::to_string(*earlier) + " left no version");
  return *version;
}

Outcome remote_outcome(const remote::ItemRecord& record) {
  Outcome outcome;
  outcome.uid = record.item.uid;
  outcome.version = record.item.version;
  return outcome;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Executor::Executor(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder)
    : journal_(journal), client_(client), folder_(folder), local_(folder) {}

// The stamp and hash are the plan's, not read afresh, so the client is told which state of the
// file the plan was made for.
remote::UploadSource Executor::source(const LocalExpectation& local, const std::optional<std::string>& hash) const {
  remote::UploadSource source;
  source.file = std::filesystem::path(folder_.path()) / local.path.str();
  source.expected = local.stamp;
  source.hash = hash;
  return source;
}

// Resumes the upload the journal holds for this file when it began from the same file for the same
// item; otherwise (or when the service no longer has it) begins a new one, whose URL the journal
// keeps as soon as the service made it.
remote::UploadResult Executor::upload(const LocalExpectation& local, const std::optional<std::string>& hash,
                                      const std::optional<Uid>& replaces,
                                      const std::function<remote::UploadResult(const remote::UploadHooks&)>& begin) {
  const auto src = source(local, hash);
  remote::UploadHooks hooks;
  // The hook captures this call's arguments by reference and must not be kept beyond it. It takes
  // the journal lock itself, so no caller may hold that lock while a transfer runs.
  hooks.created = [&](const std::string& url) {
    const std::lock_guard lock(journal_mutex_);
    journal_.put_upload({local.path, local.stamp, hash.value_or(""), local.stamp.size, replaces, url});
  };
  // The list is copied under the lock and walked without it, so other transfers can reach the
  // journal during the network calls below.
  std::vector<PendingUpload> pending_uploads;
  {
    const std::lock_guard lock(journal_mutex_);
    pending_uploads = journal_.uploads();
  }
  for (const auto& pending : pending_uploads) {
    if (pending.path != local.path) continue;
    // Both must match: an upload begun for a new file has no uid to replace and cannot be
    // continued as new content for an existing item.
    if (pending.stamp == local.stamp && pending.replaces == replaces) {
      try {
        return client_.resume(pending.url, src, hooks);
      } catch (const remote::DriveError& e) {
        // Gone: upload again. An answer the client has no meaning for (the service cannot go on
        // with what it holds) gives the upload up too, rather than failing on it in every pass.
        if (e.failure() == remote::Failure::other)
          client_.abandon(pending.url);
        else if (e.failure() != remote::Failure::not_found)
          throw;
      }
    } else {
      client_.abandon(pending.url);
    }
    // Reached when the pending upload did not match or could not be resumed. The old entry goes
    // before begin runs, whose hook stores a new one under the same path.
    const std::lock_guard lock(journal_mutex_);
    journal_.drop_upload(local.path);
  }
  return begin(hooks);
}

struct Executor::Visitor {
  Executor& x;
  const PlanProgress& progress;

  Outcome operator()(const CreateRemoteFolder& op) const {
    return remote_outcome(x.client_.create_folder(remote_parent(op.parent, progress), op.name));
  }
  Outcome operator()(const UploadNewFile& op) const {
    const auto parent = remote_parent(op.parent, progress);
    // The lambda runs only when no pending upload could be resumed.
    const auto sent = x.upload(op.local, op.hash, std::nullopt, [&](const remote::UploadHooks& hooks) {
      return x.client_.upload_new(x.source(op.local, op.hash), parent, op.name, hooks);
    });
    auto outcome = remote_outcome(sent.record);
    outcome.hash = sent.hash;
    return outcome;
  }
  Outcome operator()(const UploadContent& op) const {
    const auto version = version_of(op.version, op.version_of, progress);
    const auto sent = x.upload(op.local, op.hash, op.uid, [&](const remote::UploadHooks& hooks) {
      return x.client_.upload_content(x.source(op.local, op.hash), op.uid, version, hooks);
    });
    auto outcome = remote_outcome(sent.record);
    outcome.hash = sent.hash;
    return outcome;
  }
  Outcome operator()(const MoveRemote& op) const {
    const auto version = version_of(op.version, op.version_of, progress);
    return remote_outcome(x.client_.move(op.uid, version, remote_parent(op.parent, progress), op.name));
  }
  Outcome operator()(const TrashRemote& op) const {
    return remote_outcome(x.client_.trash(op.uid, version_of(op.version, op.version_of, progress)));
  }
  Outcome operator()(const CreateLocalFolder& op) const {
    Outcome outcome;
    outcome.uid = op.uid;
    outcome.version = op.version;
    outcome.local = x.local_.create_folder(op);
    return outcome;
  }
  template <typename Download>
  Outcome download(const Download& op) const {
    // Nothing is committed until the transfer has ended without an error; each failure leaves by
    // an exception before commit.
    auto target = x.local_.download(op);
    const remote::ExpectedContent expected{version_of(op.version, op.version_of, progress), op.hash, op.size};
    Outcome outcome;
    outcome.uid = op.uid;
    // The local side's refusal (a full disk) stops the transfer and is what the caller hears of.
    std::exception_ptr refused;
    try {
      // A LocalError is kept aside and answered with false, so it does not unwind through the
      // client. It is rethrown below whether the client then throws a DriveError or returns
      // normally.
      outcome.version = x.client_.download(op.uid, expected, [&](std::string_view bytes) {
        try {
          target.write(bytes.data(), bytes.size());
          return true;
        } catch (const local::LocalError&) {
          refused = std::current_exception();
          return false;
        }
      });
    } catch (const remote::DriveError&) {
      if (refused) std::rethrow_exception(refused);
      throw;
    }
    if (refused) std::rethrow_exception(refused);
    outcome.local = target.commit();
    outcome.hash = op.hash;
    return outcome;
  }
  Outcome operator()(const DownloadNewFile& op) const { return download(op); }
  Outcome operator()(const DownloadContent& op) const { return download(op); }
  Outcome operator()(const MoveLocal& op) const {
    Outcome outcome;
    outcome.local = x.local_.move(op);
    return outcome;
  }
  Outcome operator()(const TrashLocal& op) const {
    x.local_.trash(op);
    return {};
  }
  Outcome operator()(const MakeConflictCopy& op) const {
    Outcome outcome;
    outcome.local = x.local_.make_conflict_copy(op);
    // The lock is taken once the copy exists, so a failed copy leaves no entry in the journal.
    const std::lock_guard lock(x.journal_mutex_);
    x.journal_.add_conflict_copy({op.to, op.local.path, now_ms()});
    return outcome;
  }
  // These two touch neither side; the empty outcome says there is nothing new to learn.
  Outcome operator()(const RecordSynced&) const { return {}; }
  Outcome operator()(const ForgetSynced&) const { return {}; }
};

Outcome Executor::run(const Operation& op, const PlanProgress& progress) {
  return std::visit(Visitor{*this, progress}, op);
}

// Takes no lock itself, so it must not run beside transfers unless the caller holds the mutex. An
// entry is dropped after its abandon call, so an exception there keeps it for another try.
void Executor::abandon_uploads() {
  for (const auto& pending : journal_.uploads()) {
    client_.abandon(pending.url);
    journal_.drop_upload(pending.path);
  }
}

}  // namespace redar::sync::engine
