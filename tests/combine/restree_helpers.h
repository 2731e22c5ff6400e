// Candidates with chosen overlaps, sample arrangements and random trees for the result tree tests.
#ifndef PLIA_TESTS_COMBINE_RESTREE_HELPERS_H
#define PLIA_TESTS_COMBINE_RESTREE_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "combine/restree_reference.h"
#include "models/model_helpers.h"
#include "vx_restree.h"
#include "vxpliaalignparams.h"
#include "vxpliaarrangement.h"

namespace restree_test {

using Handle = vxPtrHandle<vx_ResTreeElem>;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;
using restree_reference::Stage;

// Which candidates overlap: candidate a overlaps candidate b (called on a) when the relation
// says so. Every test is counted by (instance's sub-model name, a, b).
struct Overlaps {
  std::function<bool(int a, int b)> relation;
  std::map<std::tuple<std::string, int, int>, int> calls;
};

// A candidate identified by a number; its overlap test asks `overlaps`.
class FakeResult : public vxPliaSubModelResult {
 public:
  FakeResult(int id, double score, std::shared_ptr<Overlaps> overlaps)
      : id_(id), overlaps_(std::move(overlaps)) {
    vxPliaSubModelResultHelper::score(*this, score);
  }
  vxPtrHandle<vxPliaSubModelResult> clone() const override {
    return vxPtrHandle<vxPliaSubModelResult>(new FakeResult(*this));
  }
  int id() const { return id_; }

 private:
  bool isOverlapping(const vxPliaSubModel& s, const vxPliaSubModelResult& other,
                     const vxPliaSubModelRunParams&) const override {
    const auto* o = dynamic_cast<const FakeResult*>(&other);
    if (!o) throw vxPliaAlignDefs::InternalError();
    ++overlaps_->calls[{s.name(), id_, o->id_}];
    return overlaps_->relation(id_, o->id_);
  }
  bool isWithinDofUncertainty(const vxPliaSubModel&, const vx2XformBase&,
                              const vxPliaSubModelRunParams&) const override {
    return true;
  }

  int id_;
  std::shared_ptr<Overlaps> overlaps_;
};

inline ResultHandle fake(int id, double score, const std::shared_ptr<Overlaps>& overlaps) {
  return ResultHandle(new FakeResult(id, score, overlaps));
}

inline int idOf(const vx_ResTreeElem& e) {
  return static_cast<const FakeResult&>(*e.result()).id();
}

// Overlap relations: none, all (itself included), a fixed list of pairs, or pseudo-random with
// the given density (pairs of distinct candidates) and chance of a candidate overlapping itself.
inline std::shared_ptr<Overlaps> noOverlaps() {
  return std::make_shared<Overlaps>(Overlaps{[](int, int) { return false; }, {}});
}
inline std::shared_ptr<Overlaps> allOverlap() {
  return std::make_shared<Overlaps>(Overlaps{[](int, int) { return true; }, {}});
}
inline std::shared_ptr<Overlaps> pairsOverlap(std::vector<std::pair<int, int>> pairs) {
  return std::make_shared<Overlaps>(Overlaps{[pairs](int a, int b) {
                                               for (const auto& p : pairs)
                                                 if (p.first == a && p.second == b) return true;
                                               return false;
                                             },
                                             {}});
}
inline std::shared_ptr<Overlaps> randomOverlaps(std::uint64_t seed, double density, double self,
                                                bool symmetric) {
  auto draw = [seed](int a, int b) {
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(b) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);
  };
  return std::make_shared<Overlaps>(Overlaps{[=](int a, int b) {
                                               if (a == b) return draw(a, a) < self;
                                               if (symmetric && a > b) std::swap(a, b);
                                               return draw(a, b) < density;
                                             },
                                             {}});
}

// Id x's group among `count` pseudo-random groups.
inline std::uint64_t pseudoGroup(std::uint64_t seed, int count, int x) {
  const std::uint64_t h = (seed + static_cast<std::uint64_t>(x)) * 0x9E3779B97F4A7C15ull;
  return (h >> 33) % static_cast<std::uint64_t>(count);
}

// Clusters: candidates overlap (themselves included) when their ids fall in the same one of
// `count` pseudo-random groups.
inline std::shared_ptr<Overlaps> clusterOverlaps(std::uint64_t seed, int count) {
  return std::make_shared<Overlaps>(Overlaps{[seed, count](int a, int b) {
                                               return pseudoGroup(seed, count, a) ==
                                                      pseudoGroup(seed, count, b);
                                             },
                                             {}});
}

// Chains: candidates overlap (themselves included) when their ids differ by at most one, so that
// overlap is symmetric but not transitive.
inline std::shared_ptr<Overlaps> chainOverlaps() {
  return std::make_shared<Overlaps>(
      Overlaps{[](int a, int b) { return a - b <= 1 && b - a <= 1; }, {}});
}

// Components of both kinds: candidates in the same one of `count` pseudo-random groups overlap
// (themselves included) when the group is even, and when their ids differ by at most two when it
// is odd (symmetric, not transitive).
inline std::shared_ptr<Overlaps> componentOverlaps(std::uint64_t seed, int count) {
  return std::make_shared<Overlaps>(Overlaps{[seed, count](int a, int b) {
                                               const std::uint64_t g = pseudoGroup(seed, count, a);
                                               if (g != pseudoGroup(seed, count, b)) return false;
                                               return g % 2 == 0 || (a - b <= 2 && b - a <= 2);
                                             },
                                             {}});
}

// A w × h image sub-model (feature area w·h) with its centre at (w / 2, h / 2).
inline vxPliaSubModel imageSubModel(long w, long h, const std::string& name) {
  return vxPliaSubModel(
      model_test::makeImage(w, h, [](double x, double y) { return x * 17 + y * 5; }), name);
}

// Eight instances: sub-models of area 16 (instances 0, 1, 4), 32 (2, 7), 16 (3), blank (5, 6).
// The fractions are 1/8 and 1/4 (exact in binary), so quantised scores give exact ties between
// different assignments, not only between permutations.
inline const vxPliaArrangement& mixedArrangement() {
  static const vxPliaArrangement a(
      {imageSubModel(4, 4, "s16"), imageSubModel(8, 4, "s32"), imageSubModel(2, 8, "t16"),
       vxPliaSubModel("blank")},
      {0, 0, 1, 2, 0, 3, 3, 1},
      std::vector<vxPtrHandle_const<vx2XformBase>>(8, model_test::translation(0, 0)));
  return a;
}

// Four blank instances: no feature area anywhere, each weighs 1/4.
inline const vxPliaArrangement& blankArrangement() {
  static const vxPliaArrangement a(
      {vxPliaSubModel("b0"), vxPliaSubModel("b1"), vxPliaSubModel("b2"), vxPliaSubModel("b3")});
  return a;
}

inline vxPliaAlignRunParams paramsWithThreshold(double threshold) {
  vxPliaAlignRunParams p;
  p.acceptThreshold(threshold);
  return p;
}

// Each leaf's path from the leaf up as (instance, candidate id), with the leaf's score.
struct RankedLeaf {
  std::vector<std::pair<long, int>> path;
  double score;
  bool operator==(const RankedLeaf& o) const { return path == o.path && score == o.score; }
};

inline std::ostream& operator<<(std::ostream& os, const RankedLeaf& l) {
  os << "{score " << l.score << ":";
  for (const auto& p : l.path) os << " " << p.first << "/" << p.second;
  return os << "}";
}

inline std::vector<RankedLeaf> describe(const std::vector<Handle>& leaves,
                                        const vxPliaArrangement& a) {
  std::vector<RankedLeaf> out;
  for (const Handle& leaf : leaves) {
    RankedLeaf r{{}, leaf->scoreLeafPath(a)};
    for (vx_ResTreeElem* e = leaf.get(); e->parent(); e = e->parent())
      r.path.emplace_back(e->subModelIndex(), idOf(*e));
    out.push_back(r);
  }
  return out;
}

// Everything the combiner returns, in order.
inline std::vector<Handle> drain(vx_ResultCombiner& c) {
  std::vector<Handle> out;
  for (Handle h = c.next(); h; h = c.next()) out.push_back(h);
  return out;
}

// A random independent-strategy feed over `a`: distinct instances in random order, each with
// 0 .. maxCandidates candidates of quantised scores (candidate ids below `ids`, some handles
// shared between instances and some repeated in one list), blank instances placed with a
// candidate whose id follows from the branch above it.
inline std::vector<Stage> randomStages(std::mt19937& rng, const vxPliaArrangement& a, int maxStages,
                                       int maxCandidates, int ids,
                                       const std::shared_ptr<Overlaps>& overlaps) {
  std::vector<long> instances(a.subModelIndices().size());
  for (std::size_t i = 0; i < instances.size(); ++i) instances[i] = static_cast<long>(i);
  std::shuffle(instances.begin(), instances.end(), rng);
  instances.resize(std::uniform_int_distribution<std::size_t>(
      1, std::min<std::size_t>(instances.size(), static_cast<std::size_t>(maxStages)))(rng));
  std::vector<Stage> stages;
  std::vector<ResultHandle> made;
  for (long i : instances) {
    const vxPliaSubModel& s =
        a.subModels()[static_cast<std::size_t>(a.subModelIndices()[static_cast<std::size_t>(i)])];
    if (s.modelType() == vxPliaModelDefs::eBlank) {
      // The placed candidate follows from the candidates of the branch above it.
      stages.push_back({i, {}, [overlaps, ids](const vx_ResTreeElem& leaf) {
                          unsigned h = 7;
                          for (const vx_ResTreeElem* e = &leaf; e->subModelIndex() != -1;
                               e = const_cast<vx_ResTreeElem*>(e)->parent())
                            h = h * 31 + static_cast<unsigned>(idOf(*e));
                          return fake(static_cast<int>(h % static_cast<unsigned>(ids)),
                                      static_cast<double>(h % 5) / 4.0, overlaps);
                        }});
      continue;
    }
    Stage st{i, {}, nullptr};
    const int k = std::uniform_int_distribution<int>(0, maxCandidates)(rng);
    for (int c = 0; c < k; ++c) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind == 0 && !made.empty()) {
        st.candidates.push_back(made[rng() % made.size()]);  // shared with an earlier list
      } else if (kind == 1 && !st.candidates.empty()) {
        st.candidates.push_back(st.candidates.back());  // twice in one list
      } else {
        const double score = std::uniform_int_distribution<int>(0, 8)(rng) / 8.0;
        st.candidates.push_back(
            fake(std::uniform_int_distribution<int>(0, ids - 1)(rng), score, overlaps));
      }
    }
    made.insert(made.end(), st.candidates.begin(), st.candidates.end());
    stages.push_back(st);
  }
  return stages;
}

}  // namespace restree_test

#endif  // PLIA_TESTS_COMBINE_RESTREE_HELPERS_H
