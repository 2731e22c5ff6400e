// The assignments of the stages fed to a vx_ResultCombiner (one candidate per stage) and the
// arithmetic over them that the enumeration needs: path scores, overlaps stage by stage, and
// the classes and groups the overlap components divide them into. Internal to combine/.
//
// A class takes one component per stage; its assignments can only overlap each other. Within a
// class that is no class of cliques the assignments overlap according to their members at the
// stages whose component is no clique (a clique's members overlap whatever they take), so they
// fall into groups by those members; a group is named by one of its assignments (any members at
// the clique stages).
#ifndef PLIA_COMBINE_ASSIGNMENTSPACE_H
#define PLIA_COMBINE_ASSIGNMENTSPACE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "assignmentorder.h"
#include "candidatestage.h"

namespace rescombine {

class AssignmentSpace {
 public:
  // The candidate a blank stage holds under the assignment through trie node `node` (see
  // AssignmentTrie), made when first asked for.
  using PlacedCandidate = std::function<ResultHandle(std::uint32_t node)>;

  void add(CandidateStage stage) { stages_.push_back(std::move(stage)); }
  // Hands the stages over (for the literal tree); the space is empty afterwards.
  std::vector<CandidateStage> takeStages();
  // The number of stages: the width of every row.
  std::size_t width() const { return stages_.size(); }
  CandidateStage& stage(std::size_t index) { return stages_[index]; }
  const CandidateStage& stage(std::size_t index) const { return stages_[index]; }
  bool hasBlank() const;
  // Each stage's candidates per assignment (1 for a blank stage).
  std::vector<std::uint32_t> sizes() const;
  // Forms every stage's components; then the class functions below may be used.
  void formComponents();
  void placedCandidates(PlacedCandidate placed) { placed_ = std::move(placed); }

  // The path score of an assignment, summed from the last stage up as the tree sums it. A blank
  // stage adds score × 0, which leaves a finite sum as it is.
  double score(IndexRow assignment) const;

  // Whether, at `stage`, the earlier assignment's candidate overlaps the later one's (the
  // pruning's pair). Candidates are named by index, except at a blank stage, whose candidates
  // are named by the trie node of the assignment's branch at that stage (placed through
  // placedCandidates when first tested). Each ordered pair is tested once.
  bool overlapsAt(std::size_t stage, std::uint32_t earlier, std::uint32_t later) {
    return stages_[stage].isBlank ? placedOverlaps(stage, earlier, later)
                                  : stages_[stage].overlaps(earlier, later);
  }

  // ---- classes (a component per stage) ----
  // The class of an assignment.
  void classOf(IndexRow assignment, std::uint32_t* cls) const;
  // Class `cls`'s component at `stage`, its members by descending term.
  const std::vector<std::uint32_t>& membersByTerm(std::size_t stage, IndexRow cls) const {
    return stages_[stage].components.membersByTerm[cls[stage]];
  }
  // The best score of the class, summed as the tree sums.
  double classScore(IndexRow cls) const;
  // The assignment of the class taking, at each stage, member ranks[s] of its component by
  // descending term.
  void classMember(IndexRow cls, IndexRow ranks, std::uint32_t* assignment) const;
  bool isClassOfCliques(IndexRow cls) const;
  bool isCliqueAt(std::size_t stage, IndexRow cls) const {
    return stages_[stage].components.clique[cls[stage]] != 0;
  }
  // Of the assignments of class `cls` scoring `best` that take, at each stage whose component is
  // no clique, the member `group` names (group null: a class of cliques), the last in
  // depth-first order: the one the pruning keeps when they all overlap.
  void survivor(IndexRow cls, IndexRow group, double best, std::uint32_t* assignment) const;
  // Whether every assignment of group g of class `cls` overlaps (in the pruning's sense, g's
  // assignment the earlier) every one of group h. Searched stages only.
  bool groupOverlaps(IndexRow cls, IndexRow g, IndexRow h);
  // Whether either group overlaps the other.
  bool groupsMeet(IndexRow cls, IndexRow g, IndexRow h) {
    return groupOverlaps(cls, g, h) || groupOverlaps(cls, h, g);
  }
  // True when no assignment that could overlap w scores at least `wScore` (w's score): every
  // stage of an overlapping one holds a candidate overlapping w's (either way round) or w's own
  // when that overlaps itself; the best such assignment other than w is bounded stage by stage.
  bool nothingCanMark(IndexRow w, double wScore);

 private:
  bool placedOverlaps(std::size_t stage, std::uint32_t earlierNode, std::uint32_t laterNode);
  // The best candidate of `stage` other than `own` that overlaps it either way round, or kNone.
  std::uint32_t bestOtherOverlapping(std::size_t stage, std::uint32_t own);

  std::vector<CandidateStage> stages_;
  PlacedCandidate placed_;
  OverlapMemo placedOverlaps_;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_ASSIGNMENTSPACE_H
