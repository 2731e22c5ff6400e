// Best-first selection of distinct candidates, the rule every search uses to turn a list of
// scored hypotheses into answers: the best one wins, and a weaker one that describes the same
// thing as a kept one is dropped.
#ifndef PLIA_FOUNDATION_VXBESTFIRST_H
#define PLIA_FOUNDATION_VXBESTFIRST_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

// Sorts `items` by descending score(item) and keeps each one for which same(kept, item) is false
// for every item kept before it, stopping once `cap` are kept. The sort is stable: of equal
// scores the item that came first wins, so the same input always gives the same answer whatever
// the standard library's sort does with ties. O(n log n + n·k) for k kept.
template <class T, class Score, class Same>
void vfKeepBestDistinct(std::vector<T>& items, Score score, Same same,
                        std::size_t cap = std::numeric_limits<std::size_t>::max()) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return score(a) > score(b); });
  std::vector<T> kept;
  for (T& x : items) {
    if (kept.size() >= cap) break;
    bool dup = false;
    for (const T& k : kept) {
      if (same(k, x)) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(std::move(x));
  }
  items.swap(kept);
}

// Sorts `items` by descending score(item), stable (equal scores keep their order).
template <class T, class Score>
void vfSortBestFirst(std::vector<T>& items, Score score) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return score(a) > score(b); });
}

#endif  // PLIA_FOUNDATION_VXBESTFIRST_H
