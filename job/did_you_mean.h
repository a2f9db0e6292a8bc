// "Did you mean": the words nearest to one a user typed, among the words that would have been
// understood (command names, options, font families), for the hint of a refusal.
//
// Nearness is the edit distance (insertions, deletions, substitutions and swaps of two
// neighbouring characters, each counting 1) with letter case ignored; a word that begins with
// what was typed (a shortened option) counts as near too. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvra::job {

// The edit distance of a and b, letter case (ASCII) ignored.
size_t EditDistance(const std::string& a, const std::string& b);

// Up to `count` candidates near enough to `word` to be what was meant (a distance of at most a
// third of the word's length, at least 1, or the word a prefix of it), nearest first, in
// candidate order among equals; none when nothing is near.
std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates, size_t count = 3);

// The `count` candidates of the least edit distance from `word` for their length (the distance
// over the longer word's length), however far, nearest first, in candidate order among equals:
// the names to offer when nothing is near.
std::vector<std::string> ClosestWords(const std::string& word,
                                      const std::vector<std::string>& candidates, size_t count = 3);

// "; did you mean --color?", "; did you mean \"DejaVu Sans\" or \"DejaVu Serif\"?": the
// nearest words, each in double quotes when `quote`; "" when none is near.
std::string DidYouMean(const std::vector<std::string>& nearest, bool quote);

}  // namespace kelvra::job
