// The trained edge model of the geometric engine: one level per grain (sub-sampling factor),
// each a set of oriented edge points laid out for the search.
#ifndef PLIA_RDGL_RDGLMODEL_H
#define PLIA_RDGL_RDGLMODEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vxgeom.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "rdgl/vxrdglpattern.h"

// Number of gradient-direction bins over the full circle (22.5° each).
constexpr int kRdglDirectionBins = 16;

// Training. A level keeps at most kRdglMaxLevelPoints points: enough for sub-pixel accuracy,
// bounded for speed. Synthetic shapes are sampled kRdglShapeSamplesPerPixel times per level
// pixel, but long outlines no finer than kRdglShapeOversampling × kRdglMaxLevelPoints samples
// in all (thinning would drop the rest), so that training time does not grow with the outline.
// A copy of a synthetic model counts for symmetry within kRdglShapeDomainMargin × the fine grain
// of the shapes' extent. Grains within kRdglGrainTolerance (relative) of each other are equal.
constexpr std::size_t kRdglMaxLevelPoints = 4000;
constexpr double kRdglShapeSamplesPerPixel = 2.0;
constexpr double kRdglShapeOversampling = 2.0;
constexpr double kRdglShapeDomainMargin = 2.0;
constexpr double kRdglGrainTolerance = 1e-9;

// Quantised direction of a unit vector: bin k covers angles [k − 0.5, k + 0.5)·22.5° measured
// from +x towards +y.
std::uint8_t vf_RdglDirectionBin(const vxVector<2>& dir);

// An oriented edge point in pattern coordinates (pixels of the training image, or of the frame
// a synthetic model was placed in).
struct vx_RdglPoint {
  vxVector<2> pos;
  vxVector<2> dir;     // unit gradient direction, dark to bright
  float weight = 1.f;  // share of the score: 1 for image edges, |weight| for synthetic shapes
  float contrast = 0;  // gradient magnitude in grey levels per pixel; 0 for synthetic edges
};

// One level of the model. Points are stored relative to the pattern origin, in pattern units,
// as contiguous arrays in search order: a fixed pseudo-random order, so that every prefix is a
// spatially unbiased sample and a partial score predicts the full one (early termination).
struct vx_RdglLevel {
  double grain = 1.0;         // pattern pixels per level pixel
  std::vector<float> x, y;    // position relative to the origin
  std::vector<float> dx, dy;  // unit gradient direction
  std::vector<float> weight;
  std::vector<float> contrast;
  std::vector<std::uint8_t> dirBin;  // vf_RdglDirectionBin of (dx, dy)
  double totalWeight = 0.0;
  double spacing = 1.0;  // pattern pixels of outline per point
  vxRect bounds;         // of the points, relative to the origin
  double reach = 0.0;    // largest distance of a point from the origin, pattern pixels

  std::size_t size() const { return x.size(); }
};

// Everything training produced; immutable afterwards and shared by copies of a pattern.
struct vx_RdglModel {
  int trainMode = 1;
  vxXform<2> clientFromPattern;      // as trained
  vxVector<2> origin;                // centre of the trained region, pattern coordinates
  std::vector<vx_RdglLevel> levels;  // finest first
  vxRect region;                     // the trained region, pattern coordinates
  vxRdglPatternInfo info;
};

// A hash table from 64-bit keys to slots numbered 0, 1, 2, ... in the order the keys first
// arrive (open addressing with linear probing in flat arrays), for grids of cells over millions
// of points: building it allocates no memory per key, so that it can check the time limit as it
// goes (vxTimeout) and be freed at once.
class vx_RdglKeySlots {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Room for `keys` keys; clearing the table checks the time limit between chunks.
  explicit vx_RdglKeySlots(std::size_t keys);
  // The slot of `key`, a new one (numbered size() before the call) when the key is new. At most
  // the `keys` given to the constructor may be inserted.
  std::size_t insert(std::int64_t key);
  // The slot of `key`, npos when it was never inserted.
  std::size_t find(std::int64_t key) const;
  std::size_t size() const { return size_; }

 private:
  std::size_t home(std::int64_t key) const;
  // Allocated without being touched; keys_ is read only where slots_ is set.
  std::unique_ptr<std::int64_t[]> keys_;
  std::unique_ptr<std::size_t[]> slots_;  // npos where empty
  std::size_t mask_ = 0, size_ = 0;
};

// Builds a level from points in pattern coordinates: keeps at most `maxPoints` (a spatially
// spread subset: the strongest point of each cell of a grid that starts at the level's grain
// and grows by kRdglThinningGrowth until the points fit), stores them relative to `origin` and
// orders them for the search. Checks the time limit (vxTimeout) between chunks of points.
constexpr double kRdglThinningGrowth = 1.5;
vx_RdglLevel vf_RdglMakeLevel(const std::vector<vx_RdglPoint>& points, const vxVector<2>& origin,
                              double grain, std::size_t maxPoints, double spacing);

// Whether a level still describes the model well enough to be searched: at least
// kRdglMinLevelPoints points, spread in both directions (the smaller principal standard
// deviation of their positions) over at least kRdglMinLevelSpread level pixels.
constexpr std::size_t kRdglMinLevelPoints = 24;
constexpr double kRdglMinLevelSpread = 2.0;
bool vf_RdglLevelIsRecognisable(const vx_RdglLevel& level);

#endif  // PLIA_RDGL_RDGLMODEL_H
