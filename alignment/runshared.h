// What the pattern's run frame and its two strategies share: the inputs of one run, the ranked
// assignments a strategy hands to the frame, and the match-region overlap test. Internal to
// alignment/.
#ifndef PLIA_ALIGNMENT_RUNSHARED_H
#define PLIA_ALIGNMENT_RUNSHARED_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxgeom.h"
#include "vx_restree.h"
#include "vxpliaalignpattern.h"

// What one run did, kept for its diagnostics records only when the caller asks for them: the run
// fills it and never reads it, so recording cannot change a result.
struct vx_PliaRunTrace {
  // One sub-model search.
  struct Search {
    long instance = -1;
    int level = 0;     // recursion level of the locally fixtured run; 0 for the independent one
    vxPelRect window;  // the pixels searched
    std::vector<vxPtrHandle<vxPliaSubModelResult>> candidates;
    double seconds = 0.0;
  };
  // One assignment taken from the ranking, before its final fit, and what became of it.
  struct Assignment {
    vxPliaAlignResult result;
    std::string fate;
  };
  // The first kVxPliaTracedAssignments assignments are kept; assignmentsTaken counts them all.
  static constexpr std::size_t kVxPliaTracedAssignments = 8;

  std::vector<std::vector<long>> order;  // the run order the run used
  std::vector<Search> searches;
  std::vector<Assignment> assignments;
  long assignmentsTaken = 0;
  // Stage times in seconds: validation and run order; ranking (searches, then combination);
  // finishing the assignments (final fits and uncertainty tests); overlaps, order and cut.
  double validationSeconds = 0.0;
  double rankingSeconds = 0.0;
  double finishingSeconds = 0.0;
  double orderingSeconds = 0.0;

  // Adds a search of `instance` over `window` that found `found`, started at `since`.
  void addSearch(long instance, int level, const vxPelRect& window,
                 const vx_SubModelResultSet& found, std::chrono::steady_clock::time_point since);
  // Seconds spent in the searches.
  double searchSeconds() const;
};

// The inputs of one run, as the caller gave them (references: they outlive the run).
struct vx_PliaRunInputs {
  const vxPelBuffer_const<unsigned char>& image;
  const vxPelBuffer_const<unsigned char>& mask;
  bool useMask;
  const vx2XformBase& startPose;
  const std::vector<vxVector<2>>& fixtures;
  const vxPliaAlignRunParams& params;
  vxDiagObject* diag;
  unsigned long flags;
  vx_PliaRunTrace* trace;  // null unless the run is recorded
};

// The candidate assignments of one run, best first: either taken one at a time from a best-first
// combiner (the independent strategy) or from the ranked leaves of a tree built in full (the
// locally fixtured strategy). next() returns an empty handle at the end. `message` is set when
// the strategy or the combination stopped early (see kVxPliaSearchLimitInfoId).
class vx_PliaRankedLeaves {
 public:
  using Leaf = vxPtrHandle<vx_ResTreeElem>;

  // No assignment at all.
  vx_PliaRankedLeaves() = default;
  // Takes the leaves from `combiner`, which the pattern's strategy has fed.
  explicit vx_PliaRankedLeaves(std::unique_ptr<vx_ResultCombiner> combiner)
      : combiner_(std::move(combiner)) {}
  // The leaves of a ranked tree under `root`, in the given order.
  vx_PliaRankedLeaves(Leaf root, std::vector<Leaf> leaves, std::string message)
      : root_(std::move(root)), leaves_(std::move(leaves)), message_(std::move(message)) {}

  Leaf next() {
    if (combiner_) {
      Leaf leaf = combiner_->next();
      if (combiner_->limitReached()) message_ = combiner_->limitMessage();
      return leaf;
    }
    return next_ < leaves_.size() ? leaves_[next_++] : Leaf();
  }
  const std::string& message() const { return message_; }

 private:
  std::unique_ptr<vx_ResultCombiner> combiner_;
  Leaf root_;
  std::vector<Leaf> leaves_;
  std::size_t next_ = 0;
  std::string message_;
};

// The state one locally fixtured run keeps across its recursion.
struct vx_PliaFixturedRun {
  const vx_PliaRunInputs& in;
  std::size_t searches = 0;
  std::size_t nodes = 0;
  bool limitReached = false;
};

// True when match regions a and b overlap by more than kVxPliaMatchOverlapRatio of the smaller
// area: the area of b clipped to a against the smaller of the two areas (a's on equal areas).
// Regions of zero area never overlap.
bool vfMatchRegionsOverlap(const vxAffineRectangle& a, const vxAffineRectangle& b);

#endif  // PLIA_ALIGNMENT_RUNSHARED_H
