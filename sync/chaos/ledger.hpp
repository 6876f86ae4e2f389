// What the writers of the random test did: each content written (every one unique, so that its
// hash names it), those a writer replaced or removed while it could see them, and the log of every
// step, printed when a run fails.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace redar::sync::chaos {

struct Ledger {
  std::set<std::string> written;   // hashes of every content a writer wrote
  std::set<std::string> replaced;  // hashes a writer overwrote or removed, having seen them
  std::vector<std::string> log;
  std::map<std::string, std::string> author;             // hash -> the writer that wrote it
  std::map<std::string, std::set<std::string>> touched;  // writer -> the file names it wrote, moved or removed

  void note(std::string line) { log.push_back(std::to_string(log.size()) + ": " + std::move(line)); }
  // The contents that must still exist somewhere.
  std::set<std::string> kept() const;
};

}  // namespace redar::sync::chaos
