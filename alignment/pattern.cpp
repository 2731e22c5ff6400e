// The pattern's value operations, its training and its archive form.
#include <limits>
#include <string>
#include <utility>

#include "alignshared.h"
#include "foundation/vxtext.h"
#include "vxpliaalignpattern.h"

namespace {

// Source line that an unknown version of a pattern record names.
constexpr long kPatternVersionLine = 4243;

// Every instance of `a` uses a blank sub-model.
bool onlyBlankInstances(const vxPliaArrangement& a) {
  // An arrangement with no instances also yields true here, but train rejects that case first with
  // its own message. Each index is taken to be a valid position in subModels().
  for (long s : a.subModelIndices()) {
    if (a.subModels()[static_cast<std::size_t>(s)].modelType() != vxPliaModelDefs::eBlank)
      return false;
  }
  return true;
}

}  // namespace

// A default pattern holds an arrangement built from an empty sub-model list and has no tools.
vxPliaAlignPattern::vxPliaAlignPattern() : arrangement_(std::vector<vxPliaSubModel>()) {}
vxPliaAlignPattern::vxPliaAlignPattern(const vxPliaAlignPattern& o) = default;
vxPliaAlignPattern::vxPliaAlignPattern(vxPliaAlignPattern&& o) noexcept = default;
vxPliaAlignPattern& vxPliaAlignPattern::operator=(vxPliaAlignPattern&& o) noexcept = default;
vxPliaAlignPattern::~vxPliaAlignPattern() = default;

// Every field is copied into a local first and only then moved in, so if copying `o` throws, *this
// is left exactly as it was. Self-assignment is skipped.
vxPliaAlignPattern& vxPliaAlignPattern::operator=(const vxPliaAlignPattern& o) {
  if (this != &o) {
    vxPliaAlignPattern copy(o);
    trainParams_ = std::move(copy.trainParams_);
    arrangement_ = std::move(copy.arrangement_);
    tools_ = std::move(copy.tools_);
    instanceTools_ = std::move(copy.instanceTools_);
    maxRecursionDepth_ = copy.maxRecursionDepth_;
    trained_ = copy.trained_;
  }
  return *this;
}

// Two patterns are equal only if every stored field matches, including the trained flag, the
// trained tools and the instance-to-tool map.
bool vxPliaAlignPattern::operator==(const vxPliaAlignPattern& o) const {
  return maxRecursionDepth_ == o.maxRecursionDepth_ && trained_ == o.trained_ &&
         trainParams_ == o.trainParams_ && arrangement_ == o.arrangement_ &&
         instanceTools_ == o.instanceTools_ && tools_ == o.tools_;
}

// Rejects negative depths and any depth that would not fit the int field. For example, 2147483648
// throws instead of wrapping to a negative value.
void vxPliaAlignPatternHelper::maxRecursionDepth(vxPliaAlignPattern& p, long depth) {
  if (depth < 0 || depth > std::numeric_limits<int>::max())
    throw vxPliaAlignDefs::BadParams("Recursion depth must be >= 0");
  p.maxRecursionDepth_ = static_cast<int>(depth);
}

// ---- training ----

void vxPliaAlignPattern::train(const vxPliaArrangement& arrangement,
                               const vxPliaAlignTrainParams& params, vxDiagObject* diag,
                               unsigned long flags) {
  // Inputs are recorded before validation, so a failed train still leaves an inputs record. The
  // outputs record in both branches closes the levels it opens.
  recordTrainInputs(diag, flags, arrangement, params);
  try {
    if (arrangement.subModels().empty())
      throw vxPliaAlignDefs::BadArrangement("Arrangement contains no sub-models.");
    if (arrangement.subModelIndices().empty())
      throw vxPliaAlignDefs::BadArrangement(
          "No sub-model instances are specified within an arrangement.");
    if (onlyBlankInstances(arrangement))
      throw vxPliaAlignDefs::BadArrangement("Arrangement contains no non-Blank sub-models.");
    // Cleared only after validation passes. A bad arrangement therefore leaves an earlier training
    // in effect, while a failure inside train_ leaves the pattern marked untrained.
    trained_ = false;
    train_(arrangement, params, diag, flags);
  } catch (const vxException& e) {
    // The outputs record is written first, so the exception data lands on it as the last record.
    // The bare throw then rethrows the original exception unchanged.
    recordTrainOutputs(diag, flags, true);
    recordTrainThrow(diag, flags, e);
    throw;
  }
  // The arrangement and params are stored only after every tool has trained, so retrain later
  // compares against what the tools were actually trained on.
  arrangement_ = arrangement;
  trainParams_ = params;
  recordTrainOutputs(diag, flags, false);
}

// Builds one tool per distinct parameter set of each sub-model. For example, if sub-model 0 has
// instances 0, 2 and 3 with params A, B and A, the sets are {A: 0, 3} and {B: 2}. Tools 0 and 1
// are trained, giving instanceTools [0, ?, 1, 0].
void vxPliaAlignPattern::train_(const vxPliaArrangement& arrangement,
                                const vxPliaAlignTrainParams& params, vxDiagObject* diag,
                                unsigned long flags) {
  // The distinct parameter sets of each sub-model, with the instances that use each.
  struct ParamSet {
    vxPtrHandle<vxPliaSubModelTrainParams> params;
    std::vector<std::size_t> instances;
  };
  const std::vector<long>& indices = arrangement.subModelIndices();
  std::vector<vx_SubModelTool> tools;
  // -1 remains for any instance that no sub-model loop reaches.
  std::vector<int> instanceTools(indices.size(), -1);
  for (std::size_t s = 0; s < arrangement.subModels().size(); ++s) {
    std::vector<ParamSet> sets;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] != static_cast<long>(s)) continue;
      const vxPliaSubModelTrainParams& p = params.subModelInstanceParams(static_cast<long>(i));
      ParamSet* same = nullptr;
      for (ParamSet& set : sets) {
        // Parameters are grouped with equal(), not by identity, so instances whose identical
        // params are separate objects still share one tool.
        if (set.params->equal(p)) {
          same = &set;
          break;
        }
      }
      if (same) {
        same->instances.push_back(i);
      } else {
        // The set keeps its own clone of the first instance's params to compare the later
        // instances against.
        sets.push_back({p.clone(), {i}});
      }
    }
    for (const ParamSet& set : sets) {
      tools.emplace_back();
      // The tool is trained in place inside the local vector. If it throws, the pattern's existing
      // tools_ and instanceTools_ stay untouched.
      tools.back().train(arrangement.subModels()[s], *set.params, diag, flags);
      for (std::size_t i : set.instances) instanceTools[i] = static_cast<int>(tools.size() - 1);
    }
  }
  // The tools and the map are committed together only after every tool has trained.
  tools_ = std::move(tools);
  instanceTools_ = std::move(instanceTools);
  trained_ = true;
}

// Compares the sub-models and the instance indices, but only the count of positions and the
// origins' linear form at (0, 0). Arrangements that differ only in where their instances sit
// therefore count as equivalent.
bool vxPliaAlignPattern::isEquivalent_(const vxPliaArrangement& a, const vxPliaArrangement& b) {
  if (a.subModels() != b.subModels()) return false;
  if (a.subModelIndices() != b.subModelIndices()) return false;
  if (a.positions().size() != b.positions().size()) return false;
  // Both origins must be set, since a missing one cannot be compared.
  if (!a.origin() || !b.origin())
    throw vxBadPointer("isEquivalent_: an arrangement without origin");
  return a.origin()->linearXform(vxVector<2>()) == b.origin()->linearXform(vxVector<2>());
}

void vxPliaAlignPattern::retrain(const vxPliaArrangement& arrangement, vxDiagObject* diag,
                                 unsigned long flags) {
  if (!trained_) throw vxPliaAlignDefs::NotTrained("Cannot retrain an untrained tool.");
  // A differing arrangement needs full training. The copy keeps the parameters independent of the
  // trainParams_ that train overwrites on success.
  if (!isEquivalent_(arrangement, arrangement_)) {
    const vxPliaAlignTrainParams params = trainParams_;
    train(arrangement, params, diag, flags);
    return;
  }
  // For an equivalent arrangement the tools are kept, only the stored arrangement is replaced, and
  // no diagnostics are recorded.
  arrangement_ = arrangement;
}

// ---- archive ----

vxArchive& operator||(vxArchive& ar, vxPliaAlignPattern& p) {
  // One field order serves both storing and loading. When loading, it runs on a fresh pattern and
  // then validates what it read.
  const auto fields = [&ar](vxPliaAlignPattern& q) {
    // Only version 0 is accepted; any other version is reported with kPatternVersionLine.
    ar.version(0, kVxPliaArchiveSource, kPatternVersionLine);
    ar || q.trainParams_;
    ar || q.arrangement_;
    // A tool record holds at least its version byte and a null parameter pointer.
    vfSerializeVector(ar, q.tools_, 2, kVxPliaArchiveSource, kPatternVersionLine,
                      [](vxArchive& a, vx_SubModelTool& t) { a || t; });
    // The int map travels as longs through a copy. On load, the copy is checked before being
    // narrowed back into instanceTools_.
    std::vector<long> map(q.instanceTools_.begin(), q.instanceTools_.end());
    vfSerializeVector(ar, map, 4, kVxPliaArchiveSource, kPatternVersionLine,
                      [](vxArchive& a, long& i) { a || i; });
    ar || q.trained_;
    // The depth travels as a long and is range-checked on load.
    long depth = q.maxRecursionDepth_;
    ar || depth;
    // Storing ends here; the checks below apply only to loaded data.
    if (!ar.isLoading()) return;
    // Every map entry must name an existing tool, in the range [0, tools_.size()).
    for (long t : map) {
      if (t < 0 || t >= static_cast<long>(q.tools_.size()))
        throw vxArchive::BadData("vxPliaAlignPattern: an instance names a tool it does not have");
    }
    // The map size must match the instance count only for a trained pattern, so an untrained one
    // may carry any map.
    if (q.trained_ && map.size() != q.arrangement_.subModelIndices().size())
      throw vxArchive::BadData("vxPliaAlignPattern: the tool map does not fit the instances");
    if (depth < 0) throw vxArchive::BadData("vxPliaAlignPattern: a negative recursion depth");
    q.instanceTools_.assign(map.begin(), map.end());
    q.maxRecursionDepth_ = static_cast<int>(depth);
  };
  if (ar.isStoring()) {
    fields(p);
    return ar;
  }
  // Reading into a temporary means a throw partway through leaves `p` unchanged. The move commits
  // only a fully read and checked pattern.
  vxPliaAlignPattern read;
  fields(read);
  p = std::move(read);
  return ar;
}
