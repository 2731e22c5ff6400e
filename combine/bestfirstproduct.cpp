/*
 * Keeps rank rows contiguously, width_ per row, so a row's id is its offset divided by width_; a
 * child copies its parent and raises one position.
 */
#include "bestfirstproduct.h"

#include <algorithm>

namespace rescombine {

std::uint32_t RankRows::add(std::uint32_t parent, std::uint32_t raised) {
  const auto id = static_cast<std::uint32_t>(ranks_.size() / width_);
  const std::size_t at = ranks_.size();
  ranks_.resize(at + width_, 0);
  if (parent != kNone) {
    std::copy_n(&ranks_[static_cast<std::size_t>(parent) * width_], width_, &ranks_[at]);
    ++ranks_[at + raised];
  }
  return id;
}

}  // namespace rescombine
