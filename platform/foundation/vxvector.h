// 2-D vectors and angle units.
#ifndef PLIA_FOUNDATION_VXVECTOR_H
#define PLIA_FOUNDATION_VXVECTOR_H

#include <algorithm>
#include <cmath>
#include <iosfwd>

#include "foundation/vxexport.h"

class vxArchive;

// Angle constants and the two angle rules every module shares: folding an angle into one turn
// starting at a given angle, and the distance between two angles around the circle.
constexpr double kVxPi = 3.14159265358979323846;
constexpr double kVxTwoPi = 2.0 * kVxPi;
constexpr double kVxRadPerDeg = kVxPi / 180.0;  // radians per degree
constexpr double kVxDegPerRad = 180.0 / kVxPi;  // degrees per radian

// `a` folded into [lo, lo + period) by whole periods (period > 0: 2π for radians, 360 for
// degrees). An angle a rounding error below lo comes back as lo, not as lo + period.
inline double vfWrapAngle(double a, double lo, double period) {
  return lo + std::fmod(std::fmod(a - lo, period) + period, period);
}

// The distance between angles a and b around a circle of the given period, in [0, period / 2].
inline double vfAngleDistance(double a, double b, double period) {
  const double d = std::fmod(std::abs(a - b), period);
  return std::min(d, period - d);
}

// An angle in radians. Distinct from vxDegree so that overloads taking angles cannot be called
// with the wrong unit; conversions between the two are explicit constructors.
class vxDegree;
class PLIA_EXPORT vxRadian {
 public:
  constexpr vxRadian() = default;
  constexpr explicit vxRadian(double r) : v_(r) {}
  explicit vxRadian(const vxDegree& d);
  constexpr double toDouble() const { return v_; }

 private:
  double v_ = 0.0;
};

// An angle in degrees.
class PLIA_EXPORT vxDegree {
 public:
  constexpr vxDegree() = default;
  constexpr explicit vxDegree(double d) : v_(d) {}
  explicit vxDegree(const vxRadian& r) : v_(r.toDouble() * kVxDegPerRad) {}
  constexpr double toDouble() const { return v_; }

 private:
  double v_ = 0.0;
};

inline vxRadian::vxRadian(const vxDegree& d) : v_(d.toDouble() * kVxRadPerDeg) {}

template <int N>
class vxVector;

// A point or displacement in the plane.
template <>
class PLIA_EXPORT vxVector<2> {
 public:
  constexpr vxVector() = default;
  constexpr vxVector(double x, double y) : x_(x), y_(y) {}

  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }
  void x(double v) { x_ = v; }
  void y(double v) { y_ = v; }
  double& operator[](int i) { return i == 0 ? x_ : y_; }
  constexpr double operator[](int i) const { return i == 0 ? x_ : y_; }

  constexpr vxVector operator+(const vxVector& o) const { return {x_ + o.x_, y_ + o.y_}; }
  constexpr vxVector operator-(const vxVector& o) const { return {x_ - o.x_, y_ - o.y_}; }
  constexpr vxVector operator-() const { return {-x_, -y_}; }
  constexpr vxVector operator*(double s) const { return {x_ * s, y_ * s}; }
  constexpr vxVector operator/(double s) const { return {x_ / s, y_ / s}; }
  vxVector& operator+=(const vxVector& o) { return *this = *this + o; }
  vxVector& operator-=(const vxVector& o) { return *this = *this - o; }
  vxVector& operator*=(double s) { return *this = *this * s; }
  constexpr bool operator==(const vxVector& o) const { return x_ == o.x_ && y_ == o.y_; }
  constexpr bool operator!=(const vxVector& o) const { return !(*this == o); }

  // Dot product, z of the cross product, Euclidean length and its square.
  constexpr double dot(const vxVector& o) const { return x_ * o.x_ + y_ * o.y_; }
  constexpr double cross(const vxVector& o) const { return x_ * o.y_ - y_ * o.x_; }
  double len() const { return std::hypot(x_, y_); }
  constexpr double len2() const { return x_ * x_ + y_ * y_; }
  // Euclidean distance to o.
  double distance(const vxVector& o) const { return (*this - o).len(); }
  // This vector scaled to length 1; the zero vector stays zero.
  vxVector unit() const {
    double l = len();
    return l > 0 ? *this / l : vxVector();
  }
  // The vector turned by +90 degrees: (-y, x).
  constexpr vxVector perp() const { return {-y_, x_}; }

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};

inline constexpr vxVector<2> operator*(double s, const vxVector<2>& v) { return v * s; }

// Archive form: x then y, as doubles.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxVector<2>& v);
PLIA_EXPORT std::ostream& operator<<(std::ostream& os, const vxVector<2>& v);

#endif  // PLIA_FOUNDATION_VXVECTOR_H
