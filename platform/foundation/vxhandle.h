// Intrusive reference counting: vxRepBase carries an atomic count, and vxPtrHandle /
// vxPtrHandle_const share ownership of objects derived from it.
#ifndef PLIA_FOUNDATION_VXHANDLE_H
#define PLIA_FOUNDATION_VXHANDLE_H

#include <atomic>
#include <cstddef>
#include <utility>

#include "foundation/vxexport.h"

// Base of every object held by handles. The count starts at zero; the first handle takes it to
// one. Copying a vxRepBase does not copy its count (a copy is a new, unshared object).
class PLIA_EXPORT vxRepBase {
 public:
  vxRepBase() = default;
  vxRepBase(const vxRepBase&) noexcept {}
  vxRepBase& operator=(const vxRepBase&) noexcept { return *this; }
  virtual ~vxRepBase() = default;

  long refCount() const noexcept { return refs_.load(std::memory_order_acquire); }

  // Used by the handles; safe from several threads at once.
  void incRef_() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this was the last reference.
  bool decRef_() const noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  mutable std::atomic<long> refs_{0};
};

inline long vfInterlockedIncrement(std::atomic<long>& v) noexcept { return ++v; }
inline long vfInterlockedDecrement(std::atomic<long>& v) noexcept { return --v; }

namespace vx_handle_detail {
inline void release(const vxRepBase* p) noexcept {
  if (p && p->decRef_()) delete p;
}
}  // namespace vx_handle_detail

template <class T>
class vxPtrHandle_const;

// Shared, reference-counted pointer to a mutable T (T derives from vxRepBase). An empty handle
// holds null; dereferencing it is the caller's error (use isNull / operator bool first).
template <class T>
class PLIA_EXPORT vxPtrHandle {
 public:
  vxPtrHandle() noexcept = default;
  // Takes shared ownership of p (which may already be held by other handles).
  explicit vxPtrHandle(T* p) noexcept : p_(p) {
    if (p_) p_->incRef_();
  }
  vxPtrHandle(const vxPtrHandle& o) noexcept : vxPtrHandle(o.p_) {}
  vxPtrHandle(vxPtrHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  vxPtrHandle(const vxPtrHandle<U>& o) noexcept : vxPtrHandle(o.ptr()) {}
  ~vxPtrHandle() { vx_handle_detail::release(p_); }

  vxPtrHandle& operator=(vxPtrHandle o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* ptr() const noexcept { return p_; }
  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  bool isNull() const noexcept { return p_ == nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { *this = vxPtrHandle(); }

  friend bool operator==(const vxPtrHandle& a, const vxPtrHandle& b) noexcept {
    return a.p_ == b.p_;
  }
  friend bool operator!=(const vxPtrHandle& a, const vxPtrHandle& b) noexcept {
    return a.p_ != b.p_;
  }

 private:
  T* p_ = nullptr;
};

// Shared, reference-counted pointer to a const T. Converts from vxPtrHandle<U> when U* converts
// to const T*.
template <class T>
class PLIA_EXPORT vxPtrHandle_const {
 public:
  vxPtrHandle_const() noexcept = default;
  explicit vxPtrHandle_const(const T* p) noexcept : p_(p) {
    if (p_) p_->incRef_();
  }
  vxPtrHandle_const(const vxPtrHandle_const& o) noexcept : vxPtrHandle_const(o.p_) {}
  vxPtrHandle_const(vxPtrHandle_const&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  vxPtrHandle_const(const vxPtrHandle_const<U>& o) noexcept : vxPtrHandle_const(o.ptr()) {}
  template <class U>
  vxPtrHandle_const(const vxPtrHandle<U>& o) noexcept : vxPtrHandle_const(o.ptr()) {}
  ~vxPtrHandle_const() { vx_handle_detail::release(p_); }

  vxPtrHandle_const& operator=(vxPtrHandle_const o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  const T* ptr() const noexcept { return p_; }
  const T* get() const noexcept { return p_; }
  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_; }
  bool isNull() const noexcept { return p_ == nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { *this = vxPtrHandle_const(); }

  friend bool operator==(const vxPtrHandle_const& a, const vxPtrHandle_const& b) noexcept {
    return a.p_ == b.p_;
  }
  friend bool operator!=(const vxPtrHandle_const& a, const vxPtrHandle_const& b) noexcept {
    return a.p_ != b.p_;
  }

 private:
  const T* p_ = nullptr;
};

#endif  // PLIA_FOUNDATION_VXHANDLE_H
