// The words nearest to a mistyped one (see did_you_mean.h).
#include "job/did_you_mean.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kelvra::job {
namespace {

// std::tolower is defined only for values an unsigned char can hold (and EOF), and a plain char
// above 127 may be negative, hence the cast.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWith(const std::string& word, const std::string& prefix) {
  if (prefix.size() > word.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(word[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// Works byte by byte, so in UTF-8 text one accented letter can cost more than one step.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Three rows of the optimal string alignment table.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Against an empty a, the first j characters of b take j insertions; row[0] = i below counts
  // deletions likewise.
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // A swap looks two rows up, which is why a third row is kept: "form" against "from" costs 1
      // here, where two substitutions would cost 2.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // After both swaps last is the row just filled and before the one above it; row gets the
    // oldest buffer, whose cells are all rewritten in the next turn.
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates, size_t count) {
  // Six letters allow two edits, three to five letters one.
  const size_t limit = std::max<size_t>(1, word.size() / 3);
  std::vector<std::pair<size_t, size_t>> near;  // (distance, candidate index)
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    if (c.empty()) continue;
    const size_t d = EditDistance(word, c);
    // A shortened word counts as one step away, after the exact-but-for-case ones.
    if (d <= limit) {
      near.emplace_back(d, i);
    } else if (word.size() >= 3 && StartsWith(c, word)) {
      // "--col" has a limit of 1 and is 2 edits from "--color", so only the prefix rule admits it.
      // It ranks at the limit, behind closer matches.
      near.emplace_back(limit, i);
    }
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (const auto& [d, i] : near) {
    // A candidate listed twice is offered once and uses up one place of count.
    if (std::find(out.begin(), out.end(), candidates[i]) != out.end()) continue;
    out.push_back(candidates[i]);
    if (out.size() == count) break;
  }
  return out;
}

std::vector<std::string> ClosestWords(const std::string& word,
                                      const std::vector<std::string>& candidates, size_t count) {
  // Far from everything, a short candidate is no nearer for being short: the distance is
  // counted against the longer word's length.
  std::vector<std::pair<double, size_t>> all;  // (share of characters to change, index)
  for (size_t i = 0; i < candidates.size(); ++i) {
    // The 1 keeps the division below defined when both words are empty. For "size", "resize"
    // scores 2/6 and "x" 4/4, so "resize" comes first.
    const size_t longer = std::max<size_t>({word.size(), candidates[i].size(), 1});
    all.emplace_back(static_cast<double>(EditDistance(word, candidates[i])) / longer, i);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (size_t k = 0; k < all.size() && out.size() < count; ++k) {
    out.push_back(candidates[all[k].second]);
  }
  return out;
}

std::string DidYouMean(const std::vector<std::string>& nearest, bool quote) {
  if (nearest.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t i = 0; i < nearest.size(); ++i) {
    // Three words read "a, b or c".
    if (i > 0) text += i + 1 == nearest.size() ? " or " : ", ";
    text += quote ? "\"" + nearest[i] + "\"" : nearest[i];
  }
  return text + "?";
}

}  // namespace kelvra::job
