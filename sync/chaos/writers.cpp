/*
 * Makes random edits on a synced folder and on the drive, and keeps the ledger that later tells
 * which contents must have survived. Each step takes a fresh view of its side, picks an operation
 * by weight, applies it and logs the result, a skip or a failure. Old contents are marked replaced
 * before the change is made, while new ones are marked written only after it succeeded, so a step
 * that fails midway makes kept() ask for less, not more. The random generator is passed in by the
 * caller and advances with every choice and every content byte.
 */
#include "writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "digests.hpp"
#include "drive_view.hpp"
#include "sync_process.hpp"

namespace redar::sync::chaos {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFileNames{"a.txt", "b.txt", "nota.md", "foto.jpg", "dati.bin", "c"};
const std::vector<std::string> kFolderNames{"Docs", "Foto", "Lavoro", "Vecchi"};

enum class Step { create, edit, rename, move, remove, make_folder };

// Create and edit come most often; a tree with nothing in it gets a create.
Step pick_step(std::mt19937_64& random) {
  static const std::vector<std::pair<Step, int>> weights{{Step::create, 25}, {Step::edit, 20},
                                                         {Step::rename, 13}, {Step::move, 12},
                                                         {Step::remove, 12}, {Step::make_folder, 10}};
  int total = 0;
  for (const auto& [step, weight] : weights) total += weight;
  int roll = std::uniform_int_distribution<int>(0, total - 1)(random);
  for (const auto& [step, weight] : weights) {
    // The weights add up to 92, so the roll is 0 to 91. A roll of 50 passes create (50 - 25 = 25)
    // and edit (25 - 20 = 5), and 5 is below 13, which picks rename.
    if (roll < weight) return step;
    roll -= weight;
  }
  return Step::create;
}

// The list must not be empty: size() - 1 would wrap around to the largest index. Callers check
// first, or pass a folder list that holds at least the top.
template <class T>
const T& one_of(const std::vector<T>& items, std::mt19937_64& random) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string leaf(const std::string& path) {
  return fs::path(path).filename().string();
}

// The added slash keeps siblings apart: "Docs/a.txt" is inside "Docs", "Docs2/a.txt" is not. A
// folder also counts as inside itself.
bool inside(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The folder as its user sees it: files and folders by path from the top ("" is the top).
struct LocalView {
  // The top stays the first folder; local_step() skips that entry when it lists what can be moved
  // or removed.
  std::vector<std::string> files, folders{""};
};

LocalView look(const fs::path& top) {
  LocalView view;
  std::error_code ec;
  // An error while stepping ends the walk, and the view keeps what was found until then.
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Matches by prefix and at any depth, and does not descend into such folders, so no step picks
    // the sync's own entries.
    if (name.rfind(".redar-sync", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const auto rel = fs::relative(it->path(), top).string();
    if (it->is_symlink()) continue;
    (it->is_directory() ? view.folders : view.files).push_back(rel);
  }
  return view;
}

// Turns an errno value into the exception type that local_step() catches and logs.
[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// Closes the descriptor it holds when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// Saves `content` at `file` the way an editor saves in place: opened by its path at the moment of
// saving, truncated, written. The sync may rename a download into place at any time before that
// moment, so what the save overwrites is read through the same descriptor just before (a user's
// save overwrites whatever the file then holds, seen or not), and handed to `overwriting` before
// the truncation ("" when the file was new), so that a save a full disk cuts short still counts it as
// replaced. When the sync renamed another file into place between the open and the write,
// the write went to a file no longer in the folder: the save is made again on the one there now.
void save_in_place(const fs::path& file, const std::string& content,
                   const std::function<void(const std::string&)>& overwriting) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Opened anew on each attempt, so that a repeated save reaches the file now at the path; the
    // destructor closes it also when fail() throws.
    const Descriptor d{::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (d.fd < 0) fail("cannot open", file, errno);
    std::string before;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(d.fd, buffer, sizeof buffer);
      if (got < 0) fail("cannot read", file, errno);
      if (got == 0) break;
      before.append(buffer, static_cast<std::size_t>(got));
    }
    // Called on each attempt, so a repeated save can report two contents: that of the file renamed
    // away from under it and that of the one found in its place.
    overwriting(before);
    if (::ftruncate(d.fd, 0) != 0) fail("cannot truncate", file, errno);
    for (std::size_t at = 0; at < content.size();) {
      // The offset is given explicitly because the reads above left the descriptor's position at
      // the old end; writing from there after the truncation would leave a gap of zeros. A short
      // write goes on from where it stopped.
      const ssize_t put = ::pwrite(d.fd, content.data() + at, content.size() - at, static_cast<off_t>(at));
      if (put < 0) fail("cannot write", file, errno);
      at += static_cast<std::size_t>(put);
    }
    struct stat written = {};
    struct stat now = {};
    if (::fstat(d.fd, &written) != 0) fail("cannot stat", file, errno);
    // The same inode and device mean that the path still names the file written. If the file is
    // gone, stat fails and the next attempt creates it again.
    if (::stat(file.c_str(), &now) == 0 && now.st_ino == written.st_ino && now.st_dev == written.st_dev) return;
  }
  fail("the sync kept renaming files over the one saved", file, EAGAIN);
}

}  // namespace

// The counter makes each header different, so two contents of one tag differ even when no random
// bytes follow, and none is empty.
std::string Contents::next(const std::string& writer, bool large) {
  std::string content = tag_ + " " + writer + " #" + std::to_string(++made_) + "\n";
  const int kind = std::uniform_int_distribution<int>(0, 99)(random_);
  // Of 100 values of kind, 70 give up to 3000 random bytes and 30 give 3000 to 300000. With large
  // set, kinds 97 to 99 get 9 to 10 MiB instead.
  std::size_t size = kind < 70 ? std::uniform_int_distribution<std::size_t>(0, 3000)(random_)
                               : std::uniform_int_distribution<std::size_t>(3000, 300000)(random_);
  // Past 8 MiB, the drive client's limit for one request.
  if (large && kind >= 97) size = (9u << 20) + std::uniform_int_distribution<std::size_t>(0, 1u << 20)(random_);
  content.reserve(content.size() + size);
  for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>(random_() & 0xff));
  return content;
}

// Written minus replaced: if A and B were written and A was then overwritten, only B is left. A
// replaced hash that was never recorded as written has no effect.
std::set<std::string> Ledger::kept() const {
  std::set<std::string> out;
  for (const auto& hash : written)
    if (!replaced.count(hash)) out.insert(hash);
  return out;
}

void local_step(const std::string& writer, const fs::path& folder, std::mt19937_64& random, Contents& contents,
                Ledger& ledger, bool large) {
  const auto view = look(folder);
  auto step = pick_step(random);
  // These steps become a create when there are no files, even if there are folders that could be
  // moved. Remove and make_folder keep their own checks.
  if (view.files.empty() && (step == Step::edit || step == Step::rename || step == Step::move)) step = Step::create;
  // Has to run before the removal, while the files can still be read and hashed. It covers rel
  // itself when that is a file, and each file seen below it when it is a folder.
  const auto replaced_under = [&](const std::string& rel) {
    for (const auto& file : view.files)
      if (inside(file, rel)) {
        ledger.replaced.insert(redar::testing::sha256_hex(engine::testing::read_whole(folder / file)));
        ledger.touched[writer].insert(leaf(file));
      }
  };
  std::string what;
  try {
    switch (step) {
      case Step::create:
      case Step::edit: {
        std::string rel = step == Step::edit ? one_of(view.files, random)
                                             : join(one_of(view.folders, random), one_of(kFileNames, random));
        if (fs::is_directory(folder / rel)) return ledger.note(writer + ": skip, " + rel + " is a folder");
        const auto content = contents.next(writer, large);
        const auto hash = redar::testing::sha256_hex(content);
        // A create that draws a name already in use overwrites that file, and is logged as an
        // edit.
        what = (fs::exists(folder / rel) ? "edit " : "create ") + rel + " = " + hash.substr(0, 12) + " (" +
               std::to_string(content.size()) + " B)";
        // Recorded ahead of the save, so the name counts as touched even when the save fails
        // partway.
        ledger.touched[writer].insert(leaf(rel));
        // Every content holds its writer's tag: none is empty, so an empty one read was a new file.
        save_in_place(folder / rel, content, [&](const std::string& before) {
          if (!before.empty()) ledger.replaced.insert(redar::testing::sha256_hex(before));
        });
        // Reached only once the whole content is in the file at the path. A save cut short throws
        // past this, and kept() does not ask for its hash.
        ledger.written.insert(hash);
        ledger.author[hash] = writer;
        break;
      }
      case Step::rename:
      case Step::move: {
        std::vector<std::string> items = view.files;
        items.insert(items.end(), view.folders.begin() + 1, view.folders.end());
        if (items.empty()) return ledger.note(writer + ": skip, nothing to move");
        const auto from = one_of(items, random);
        const bool is_folder = fs::is_directory(folder / from);
        const auto parent = fs::path(from).parent_path().string();
        std::string to;
        if (step == Step::rename) {
          to = join(parent, one_of(is_folder ? kFolderNames : kFileNames, random));
        } else {
          const auto target = one_of(view.folders, random);
          // Moving "Docs" into "Docs/Foto", or into "Docs" itself, is skipped here.
          if (is_folder && inside(target, from)) return ledger.note(writer + ": skip, " + from + " into itself");
          to = join(target, fs::path(from).filename().string());
        }
        // On POSIX a rename replaces an existing file without an error, which would destroy a
        // content that the ledger does not list as replaced.
        if (to == from || fs::exists(folder / to)) return ledger.note(writer + ": skip, " + to + " is taken");
        what = "move " + from + " -> " + to;
        ledger.touched[writer].insert({leaf(from), leaf(to)});
        fs::rename(folder / from, folder / to);
        break;
      }
      case Step::remove: {
        std::vector<std::string> items = view.files;
        items.insert(items.end(), view.folders.begin() + 1, view.folders.end());
        if (items.empty()) return ledger.note(writer + ": skip, nothing to remove");
        const auto rel = one_of(items, random);
        replaced_under(rel);
        what = "remove " + rel;
        fs::remove_all(folder / rel);
        break;
      }
      case Step::make_folder: {
        const auto rel = join(one_of(view.folders, random), one_of(kFolderNames, random));
        if (fs::exists(folder / rel)) return ledger.note(writer + ": skip, " + rel + " exists");
        what = "mkdir " + rel;
        fs::create_directory(folder / rel);
        break;
      }
    }
    ledger.note(writer + ": " + what);
  } catch (const fs::filesystem_error& e) {
    // A file changed under the walk by the sync, or a full disk: the user's step did not happen
    // (or only in part: what was written counts as written).
    ledger.note(writer + ": " + what + " failed: " + e.what());
  }
}

// Uids and versions come from the read made at the start of the step, so another writer may have
// changed the item by the time the request is sent. A DriveError raised by that is logged and the
// run goes on.
void drive_step(remote::DriveClient& client, const fs::path& scratch, std::mt19937_64& random, Contents& contents,
                Ledger& ledger) {
  const std::string writer = "drive";
  std::string what;
  try {
    const auto drive = read_drive(client);
    std::vector<std::string> files, folders{""}, items;
    for (const auto& [path, uid] : drive.live) {
      (drive.records.at(uid).item.kind == Kind::folder ? folders : files).push_back(path);
      items.push_back(path);
    }
    // The top has no uid and is sent as no parent.
    const auto parent_of = [&](const std::string& folder) {
      return folder.empty() ? std::optional<Uid>() : std::optional<Uid>(drive.live.at(folder));
    };
    const auto upload_source = [&](const std::string& content) {
      // The temporary stream is closed at the end of this statement, so the stat below sees the
      // final size and time. The scratch file is reused, so one upload has to finish before the
      // next is prepared.
      std::ofstream(scratch, std::ios::binary | std::ios::trunc) << content;
      struct stat st {};
      ::stat(scratch.c_str(), &st);
      remote::UploadSource source;
      source.file = scratch;
      // Describes the file as it is now: device and inode, size, and modification time in
      // nanoseconds, where 2 s and 5 ns give 2000000005.
      source.expected = {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                         static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
      return source;
    };
    auto step = pick_step(random);
    if (files.empty() && (step == Step::edit || step == Step::rename || step == Step::move)) step = Step::create;
    switch (step) {
      case Step::create: {
        const auto folder = one_of(folders, random);
        const auto name = one_of(kFileNames, random);
        const auto content = contents.next(writer, false);
        const auto hash = redar::testing::sha256_hex(content);
        what = "create " + join(folder, name) + " = " + hash.substr(0, 12);
        ledger.touched[writer].insert(name);
        client.upload_new(upload_source(content), parent_of(folder), Name::of(name));
        // An upload that throws skips this, so its content is not among those that must survive.
        ledger.written.insert(hash);
        ledger.author[hash] = writer;
        break;
      }
      case Step::edit: {
        const auto path = one_of(files, random);
        const auto& item = drive.at(path);
        const auto content = contents.next(writer, false);
        const auto hash = redar::testing::sha256_hex(content);
        what = "edit " + path + " = " + hash.substr(0, 12);
        // Marked before the request, since an upload whose answer is lost may still have replaced
        // the old content on the drive.
        ledger.replaced.insert(item.hash);
        ledger.touched[writer].insert(item.name);
        client.upload_content(upload_source(content), item.uid, item.version);
        ledger.written.insert(hash);
        ledger.author[hash] = writer;
        break;
      }
      case Step::rename:
      case Step::move: {
        if (items.empty()) return ledger.note(writer + ": skip, nothing to move");
        const auto from = one_of(items, random);
        const auto& item = drive.at(from);
        const auto at = from.rfind('/');
        const std::string parent = at == std::string::npos ? "" : from.substr(0, at);
        std::string folder = parent, name = item.name;
        if (step == Step::rename) {
          name = one_of(item.kind == Kind::folder ? kFolderNames : kFileNames, random);
        } else {
          folder = one_of(folders, random);
          if (item.kind == Kind::folder && inside(folder, from))
            return ledger.note(writer + ": skip, " + from + " into itself");
        }
        what = "move " + from + " -> " + join(folder, name);
        ledger.touched[writer].insert({item.name, name});
        // Unlike local_step(), this does not look whether the name is taken; it leaves that to the
        // service.
        client.move(item.uid, item.version, parent_of(folder), Name::of(name));
        break;
      }
      case Step::remove: {
        if (items.empty()) return ledger.note(writer + ": skip, nothing to remove");
        const auto path = one_of(items, random);
        // One request trashes a whole folder, but every live file below it loses its path too, so
        // each is recorded as replaced.
        for (const auto& file : files)
          if (inside(file, path)) {
            ledger.replaced.insert(drive.at(file).hash);
            ledger.touched[writer].insert(leaf(file));
          }
        what = "trash " + path;
        const auto& item = drive.at(path);
        client.trash(item.uid, item.version);
        break;
      }
      case Step::make_folder: {
        const auto folder = one_of(folders, random);
        const auto name = one_of(kFolderNames, random);
        what = "mkdir " + join(folder, name);
        client.create_folder(parent_of(folder), Name::of(name));
        break;
      }
    }
    ledger.note(writer + ": " + what);
  } catch (const remote::DriveError& e) {
    ledger.note(writer + ": " + what + " refused: " + e.what());
  }
}

}  // namespace redar::sync::chaos
