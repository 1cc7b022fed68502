/*
 * Decides which accounts may use the system's ports and how often refusals are logged.
 * Policy::load turns the settings text into role names, resolves them to user ids and stores them
 * through set; allows, listed and connectionBound then answer from those ids alone, with root and
 * the installation's owner passing ahead of the lists. Separately, RefusalLog keeps one entry per
 * key under its lock: note opens and renews entries, and reportEnded removes the expired ones.
 */
#include "access_policy.h"

#include <algorithm>

#include "admission.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_peer.h"

namespace zel::access {

namespace {

constexpr size_t kAccessFileMax = 64 * 1024;

bool contains(const std::vector<uid_t>& v, uid_t u) { return std::find(v.begin(), v.end(), u) != v.end(); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

AccessNames parseAccessText(std::string_view text) {
  AccessNames names;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // The comment is cut before trimming, so a line holding only a comment becomes empty and is
    // skipped rather than counted as bad.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    size_t sp = line.find_first_of(" \t");
    std::string_view role = line.substr(0, sp);
    // A role without a name must not reach substr(sp), which throws for npos; it gets an empty
    // name and lands in badLines.
    std::string_view name = sp == std::string_view::npos ? std::string_view{} : trim(line.substr(sp));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      names.badLines.emplace_back(line);
    } else if (role == "client") {
      names.clients.emplace_back(name);
    } else if (role == "database") {
      names.database.emplace_back(name);
    } else {
      names.badLines.emplace_back(line);
    }
  }
  return names;
}

// Fails only when the owner of root cannot be found, and then the earlier settings stay in force.
// Unknown accounts and bad lines merely add warnings, and the remaining names still apply.
bool Policy::load(const std::string& root, std::vector<std::string>* warnings) {
  uid_t owner;
  if (!plat::pathOwner(root.c_str(), owner)) return false;
  std::string text;
  // A missing settings file serves the installation's account and root only.
  (void)plat::readFileBounded(plat::homePath(root, kAccessFileRel), kAccessFileMax, text);
  AccessNames names = parseAccessText(text);
  auto resolve = [&](const std::vector<std::string>& from) {
    std::vector<uid_t> out;
    for (const std::string& n : from) {
      uid_t u;
      if (plat::accountUid(n.c_str(), u)) {
        out.push_back(u);
      } else if (warnings) {
        warnings->push_back("unknown account " + n);
      }
    }
    return out;
  };
  if (warnings)
    for (const std::string& bad : names.badLines) warnings->push_back("bad line " + bad);
  set(owner, resolve(names.clients), resolve(names.database));
  return true;
}

void Policy::set(uid_t installation, std::vector<uid_t> clients, std::vector<uid_t> database) {
  installation_ = installation;
  clients_ = std::move(clients);
  database_ = std::move(database);
}

bool Policy::allows(uid_t account, Right right) const {
  if (account == 0 || account == installation_) return true;
  switch (right) {
    case Right::kAnyone:
      return true;
    case Right::kClient:
      return contains(clients_, account);
    case Right::kDatabase:
      return contains(database_, account);
    case Right::kAdmin:
      return false;
  }
  return false;
}

bool Policy::listed(uid_t account) const {
  return account == 0 || account == installation_ || contains(clients_, account) || contains(database_, account);
}

int Policy::connectionBound(uid_t account) const {
  if (account == 0 || account == installation_) return 0;
  return listed(account) ? kListedConnectionsMax : kStrangerConnectionsMax;
}

// peer is filled in on refusal too, so the caller can name the account; an unidentified peer is
// refused whatever the right, kAnyone included.
bool peerAllowed(const Policy& policy, const plat::Fd& conn, Right right, uid_t& peer) {
  const Peer p = identify(conn);
  peer = p.account;
  return p.known && policy.allows(peer, right);
}

// The first refusal of a key asks for a line; repeats within the interval are only counted. With
// three repeats, the next refusal after the interval returns line = true and unlogged = 3, and
// starts a new interval.
RefusalLog::Due RefusalLog::note(uint64_t key, int64_t nowSec, const char* line) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Entry& e : entries_) {
    if (e.key != key) continue;
    Due due;
    if (nowSec - e.since < kRefusalLogIntervalSec) {
      ++e.unlogged;
      if (line != nullptr) e.like = line;
      return due;
    }
    due.line = true;
    due.unlogged = e.unlogged;
    e.since = nowSec;
    e.unlogged = 0;
    return due;
  }
  entries_.push_back(Entry{key, nowSec, 0, {}});
  return Due{true, 0};
}

// Hands over counts that no later refusal has picked up. Expired entries without repeats are
// dropped silently, which also keeps the table from growing with old keys.
void RefusalLog::reportEnded(int64_t nowSec, const CountReport& report) {
  std::vector<Entry> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (nowSec - it->since < kRefusalLogIntervalSec) {
        ++it;
        continue;
      }
      if (it->unlogged > 0) ended.push_back(std::move(*it));
      it = entries_.erase(it);
    }
  }
  // Reported outside the lock: the report writes a log line.
  for (const Entry& e : ended) report(e.key, e.unlogged, e.like);
}

}  // namespace zel::access
