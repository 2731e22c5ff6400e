// The locally fixtured run strategy: the instances searched group after group, each candidate
// opening a branch of the result tree under which the later groups are searched again at the
// poses the branch's candidates predict.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/vxbestfirst.h"
#include "patternsteps.h"

namespace {

using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;
using Leaf = vxPtrHandle<vx_ResTreeElem>;

// One candidate of a group's search, with the instance it was found for.
struct Candidate {
  long instance;
  ResultHandle result;
};

// Where one level of the recursion searches: its start pose and fixtures (the run's at the top
// level, the map through a branch's candidates below it) and its depth.
struct Level {
  const vx2XformBase& startPose;
  const std::vector<vxVector<2>>& fixtures;
  int depth;
  bool top;
};

// True when `c`'s match region overlaps that of a candidate on the branch ending at `node`.
bool overlapsBranch(const vxPliaSubModelResult& c, const vx_ResTreeElem* node) {
  for (const vx_ResTreeElem* n = node; n && n->subModelIndex() >= 0;
       n = const_cast<vx_ResTreeElem*>(n)->parent()) {
    if (vfMatchRegionsOverlap(c.matchRegion(), n->result()->matchRegion())) return true;
  }
  return false;
}

// The recursion of one locally fixtured run (see vf_RunLocallyFixtured), its work counted in
// `run`.
class FixturedRecursion {
 public:
  FixturedRecursion(const vx_PliaTrainedView& pattern, vx_PliaFixturedRun& run)
      : pattern_(pattern), run_(run), in_(run.in) {}

  // Searches the groups of `order` in turn under `node` until one yields candidates, then
  // branches under each of them; at the end of a branch, the groups not found once more.
  void level(const Level& at, const vx_PliaRunOrder& order, const vx_PliaRunOrder& groupsNotFound,
             const Leaf& node) {
    vx_PliaRunOrder notFound = groupsNotFound;
    for (std::size_t g = 0; g < order.size(); ++g) {
      if (order[g].empty()) continue;
      std::vector<Candidate> candidates = searchGroup(at, order[g], node);
      if (candidates.empty()) {
        notFound.push_back(order[g]);
        if (run_.limitReached) return;
        continue;
      }
      const vx_PliaRunOrder later(order.begin() + static_cast<std::ptrdiff_t>(g) + 1, order.end());
      branch(at, std::move(candidates), later, notFound, node);
      return;
    }
    if (order.empty()) searchNotFoundAgain(at, notFound, node);
  }

 private:
  // The candidates of `group` at the pose `at` predicts for its first instance, without those
  // overlapping a candidate on the branch of `node` and, of two that overlap each other, the
  // lower-scoring one.
  std::vector<Candidate> searchGroup(const Level& at, const std::vector<long>& group,
                                     const Leaf& node) {
    const long i = group.front();
    vxPtrHandle<vxPliaSubModelRunParams> params;
    vxPelBuffer_const<unsigned char> image = in_.image, mask = in_.mask;
    if (at.top) {
      const vxPelRect window = pattern_.windowFromUnc(in_.params, in_.image, at.startPose, i);
      if (pattern_.subModel(i).modelType() != vxPliaModelDefs::eBlank) {
        image = vf_Restricted(in_.image, window);
        if (in_.useMask) mask = vf_Restricted(in_.mask, window);
      }
      params = vf_WindowedRunParams(in_.params, i);
    } else {
      params = in_.params.subModelInstanceParams(i).clone();
    }
    const vxPtrHandle<vx2XformBase> pose = pattern_.subModelStartPose(
        at.startPose, pattern_.subModel(i), pattern_.position(i), vxPliaAlignResult());

    std::vector<Candidate> candidates;
    for (long j : group) {
      if (run_.searches >= kVxPliaFixturedSearchLimit) {
        run_.limitReached = true;
        break;
      }
      for (const ResultHandle& c : search(at, j, image, mask, *pose, *params).results()) {
        if (!overlapsBranch(*c, node.ptr())) candidates.push_back({j, c});
      }
    }
    vfKeepBestDistinct(
        candidates, [](const Candidate& c) { return c.result->score(); },
        [](const Candidate& kept, const Candidate& c) {
          return vfMatchRegionsOverlap(kept.result->matchRegion(), c.result->matchRegion());
        });
    return candidates;
  }

  // One sub-model search of instance j, counted and traced.
  vx_SubModelResultSet search(const Level& at, long j,
                              const vxPelBuffer_const<unsigned char>& image,
                              const vxPelBuffer_const<unsigned char>& mask,
                              const vx2XformBase& pose, const vxPliaSubModelRunParams& params) {
    vxTimeout::check();
    ++run_.searches;
    const vx_SubModelTool& tool = pattern_.tool(j);
    vx_SubModelResultSet found;
    const auto since = std::chrono::steady_clock::now();
    if (in_.useMask) {
      tool.run(image, mask, pose, params, at.fixtures, found, in_.diag, in_.flags);
    } else {
      tool.run(image, pose, params, at.fixtures, found, in_.diag, in_.flags);
    }
    if (in_.trace) in_.trace->addSearch(j, at.depth, image.window(), found, since);
    return found;
  }

  // Adds `candidates` as children of `node` (as many as the node limit leaves room for) and
  // searches the `later` groups under each child, fixtured on the child's branch.
  void branch(const Level& at, std::vector<Candidate> candidates, const vx_PliaRunOrder& later,
              const vx_PliaRunOrder& notFound, const Leaf& node) {
    const std::size_t room = kVxPliaFixturedNodeLimit - run_.nodes;
    if (candidates.size() > room) {
      candidates.resize(room);
      run_.limitReached = true;
    }
    std::vector<long> instances;
    std::vector<ResultHandle> results;
    for (const Candidate& c : candidates) {
      instances.push_back(c.instance);
      results.push_back(c.result);
    }
    const long first = node->numChildren();
    node->addChildren(instances, results);
    run_.nodes += candidates.size();
    for (long c = first; c < node->numChildren(); ++c) {
      if (run_.nodes >= kVxPliaFixturedNodeLimit || run_.searches >= kVxPliaFixturedSearchLimit) {
        run_.limitReached = true;
        break;
      }
      const Leaf child = node->child(c);
      const vx_PliaBranch b = vf_BranchOf(*child);
      const vx2XformInterpMap map =
          vf_InterpolatedPose(pattern_.arrangement(), b.instances, b.candidates);
      level({map, map.keyPoints(), at.depth + 1, false}, later, notFound, child);
    }
  }

  // At the end of a branch: the groups not found, searched once more in the automatic order
  // while the depth is below the pattern's maximum recursion depth.
  void searchNotFoundAgain(const Level& at, const vx_PliaRunOrder& notFound, const Leaf& node) {
    if (notFound.empty() || at.depth >= pattern_.maxRecursionDepth() || run_.limitReached) return;
    vx_PliaRunOrder again;
    for (long i : pattern_.computeOptimalSubModelRunOrder(at.startPose, at.fixtures)) {
      const std::vector<long> group{i};
      if (std::find(notFound.begin(), notFound.end(), group) != notFound.end())
        again.push_back(group);
    }
    level({at.startPose, at.fixtures, at.depth + 1, false}, again, {}, node);
  }

  const vx_PliaTrainedView& pattern_;
  vx_PliaFixturedRun& run_;
  const vx_PliaRunInputs& in_;
};

class LocallyFixturedStrategy : public vx_PliaRunStrategy {
 public:
  std::vector<long> automaticOrder(const vx_PliaTrainedView& pattern, const vx2XformBase& startPose,
                                   const std::vector<vxVector<2>>& fixtures) const override {
    return pattern.computeOptimalSubModelRunOrder(startPose, fixtures);
  }
  std::unique_ptr<vx_PliaRankedLeaves> rank(const vx_PliaTrainedView& pattern,
                                            const vx_PliaRunInputs& in,
                                            const vx_PliaRunOrder& order) const override {
    return pattern.runLocallyFixturedSubModelMode_(in, order);
  }
  bool testsSubModelUncertainty() const override { return false; }
  const char* label() const override { return "locally fixtured sub-models"; }
};

}  // namespace

std::unique_ptr<const vx_PliaRunStrategy> vf_LocallyFixturedStrategy() {
  return std::make_unique<LocallyFixturedStrategy>();
}

void vf_RunLocallyFixtured(const vx_PliaTrainedView& pattern, vx_PliaFixturedRun& run,
                           const vx2XformBase& startPose, const std::vector<vxVector<2>>& fixtures,
                           const vx_PliaRunOrder& order, int level, bool topLevel,
                           const vx_PliaRunOrder& groupsNotFound, const Leaf& node) {
  FixturedRecursion(pattern, run)
      .level({startPose, fixtures, level, topLevel}, order, groupsNotFound, node);
}

std::unique_ptr<vx_PliaRankedLeaves> vxPliaAlignPattern::runLocallyFixturedSubModelMode_(
    const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const {
  vx_PliaFixturedRun run{in};
  const Leaf root(new vx_ResTreeElem());
  vf_RunLocallyFixtured(vx_PliaTrainedView(*this), run, in.startPose, in.fixtures, order, 0, true,
                        {}, root);
  vxTimeout::check();
  std::vector<Leaf> leaves = root->topScoringLeafs(arrangement_, in.params);
  return std::make_unique<vx_PliaRankedLeaves>(root, std::move(leaves),
                                               run.limitReached ? kVxPliaFixturedLimitText : "");
}
