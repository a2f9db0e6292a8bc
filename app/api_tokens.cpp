// The API's tokens (see api_tokens.h).
#include "app/api_tokens.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/state.h"
#include "job/error.h"

namespace kelvra::app {
namespace {

constexpr const char* kTokenFile = "api-tokens.json";
constexpr const char* kTokenPrefix = "kelvra_";
constexpr size_t kNameChars = 64;

struct Stored {
  TokenInfo info;
  std::string hash;
};

// Guards Tokens() and Damaged() together. It is not recursive, so Save, which runs with it held,
// must not lock it again.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
// The list in memory answers the requests; the file is its copy for the next start. MakeToken and
// RevokeToken change the list first, then call Save, and undo the change when that throws, so the
// two stay in step.
std::vector<Stored>& Tokens() {
  static std::vector<Stored> tokens;
  return tokens;
}
// True after LoadTokens met a file it could not take. MakeToken then refuses, since Save would
// replace that file with a list lacking its tokens.
bool& Damaged() {
  static bool damaged = false;
  return damaged;
}

std::string Path() {
  return StateDir() + "/" + kTokenFile;
}

std::string Random(size_t bytes, bool base64url) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each pass fills the rest from where the
  // last one stopped.
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n <= 0) throw job::Error("no random bytes for a token");
    got += static_cast<size_t>(n);
  }
  std::string out;
  if (!base64url) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : raw) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    acc = (acc << 8) | c;
    bits += 8;
    // At most 12 bits are pending here: 4 left over and 8 new. Older bits still in acc are masked
    // off by 63, so it does not matter that they run out of the 32 bits.
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The leftover bits are filled up with zeros on the right, without '=' padding. For 32 bytes,
  // 256 bits make 42 characters of 6 bits; the last 4 bits, shifted left by 2, make the 43rd.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// Writes every token where only this user may read it, whole or not at all.
// REQUIRES: Mutex() held
void Save() {
  nlohmann::json list = nlohmann::json::array();
  for (const Stored& s : Tokens()) {
    // LoadTokens reads the same keys with at(), which throws on a missing one, so renaming a key
    // makes the files already stored count as damaged.
    list.push_back({{"id", s.info.id},
                    {"name", s.info.name},
                    {"sha256", s.hash},
                    {"created", s.info.created},
                    {"last_used", s.info.lastUsed}});
  }
  const std::string text = list.dump(1) + "\n";
  if (!WritePrivateFile(Path(), text)) throw job::Error(Path() + ": the tokens cannot be stored");
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Gathers the differences of all characters instead of stopping at the first, so the time taken
  // does not tell how much of a hash matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool WritePrivateFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The call stands before ok so that it runs, as close does below, even after a failed or short
    // write; the descriptor is then closed in each case.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  // path itself is touched by the rename alone, which replaces it in one step: a failure before
  // that leaves the former file as it was.
  if (!ok || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return false;
  }
  return true;
}

std::string Sha256Hex(const std::string& text) {
  unsigned char hash[32];
  const ssize_t n = cupsHashData("sha2-256", text.data(), text.size(), hash, sizeof hash);
  if (n != 32) throw job::Error("SHA-256 is not available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : hash) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void LoadTokens() {
  std::lock_guard<std::mutex> lock(Mutex());
  Tokens().clear();
  Damaged() = false;
  std::ifstream in(Path());
  if (!in) return;
  try {
    const nlohmann::json list = nlohmann::json::parse(in);
    for (const nlohmann::json& t : list) {
      Stored s;
      s.info.id = t.at("id").get<std::string>();
      s.info.name = t.at("name").get<std::string>();
      s.hash = t.at("sha256").get<std::string>();
      s.info.created = t.at("created").get<time_t>();
      s.info.lastUsed = t.at("last_used").get<time_t>();
      if (s.hash.size() != 64) throw job::Error("a token's hash is not SHA-256");
      Tokens().push_back(std::move(s));
    }
  } catch (const std::exception&) {
    // No token of a file that cannot be read whole is taken: none lets a request in.
    Tokens().clear();
    Damaged() = true;
  }
}

std::string MakeToken(const std::string& name, TokenInfo* info) {
  if (name.empty() || name.size() > kNameChars) {
    throw job::UsageError("a token's name has 1 to " + std::to_string(kNameChars) + " characters");
  }
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass, so a name may hold UTF-8 letters.
    if (c < 0x20 || c == 0x7F) throw job::UsageError("a token's name has no control characters");
  }
  std::lock_guard<std::mutex> lock(Mutex());
  if (Damaged()) throw job::Error(Path() + " cannot be read: no token is made until it is mended");
  const std::string token = kTokenPrefix + Random(32, true);
  Stored s;
  s.info.id = Random(4, false);
  s.info.name = name;
  s.info.created = time(nullptr);
  s.hash = Sha256Hex(token);
  Tokens().push_back(s);
  try {
    Save();
  } catch (...) {
    // The mutex has been held since push_back, so the last entry is still the new one. The caller
    // gets no token that a restart would forget.
    Tokens().pop_back();
    throw;
  }
  if (info != nullptr) *info = s.info;
  return token;
}

bool RevokeToken(const std::string& id) {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<Stored>& tokens = Tokens();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].info.id != id) continue;
    // A copy, as erase moves the later entries down over this place. If Save throws, it goes back
    // at the same index and the token goes on working.
    const Stored removed = tokens[i];
    tokens.erase(tokens.begin() + static_cast<long>(i));
    try {
      Save();
    } catch (...) {
      tokens.insert(tokens.begin() + static_cast<long>(i), removed);
      throw;
    }
    return true;
  }
  return false;
}

std::vector<TokenInfo> ListTokens() {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<TokenInfo> out;
  for (const Stored& s : Tokens()) out.push_back(s.info);
  return out;
}

std::optional<TokenInfo> FindToken(const std::string& authorization) {
  static constexpr const char kScheme[] = "Bearer ";
  if (authorization.compare(0, sizeof kScheme - 1, kScheme) != 0) return std::nullopt;
  std::string token = authorization.substr(sizeof kScheme - 1);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  if (token.compare(0, std::string(kTokenPrefix).size(), kTokenPrefix) != 0) return std::nullopt;
  // Hashed before the lock is taken, so other threads do not wait for it.
  const std::string hash = Sha256Hex(token);
  std::lock_guard<std::mutex> lock(Mutex());
  for (Stored& s : Tokens()) {
    if (!SameText(s.hash, hash)) continue;
    const time_t now = time(nullptr);
    // The last use is kept to the minute, so a busy client does not rewrite the file each time.
    if (now - s.info.lastUsed >= 60) {
      s.info.lastUsed = now;
      try {
        // A time that cannot be stored does not refuse the request: the token matched, and the
        // list in memory keeps the new time.
        Save();
      } catch (const std::exception&) {
      }
    } else {
      s.info.lastUsed = now;
    }
    return s.info;
  }
  return std::nullopt;
}

}  // namespace kelvra::app
