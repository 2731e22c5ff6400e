// The archive machinery: vxPersistent objects written to and read from a vxArchive with one
// symmetric function (operator ||), polymorphic shared pointers, and the factory registry that
// re-creates objects by their registered type name. The archive's exception classes
// (vxArchive::UnknownVersion, vxArchive::BadData) derive from vxExceptionWithString and are
// defined in vxexcept.h, which builds on this header; vxpersist.h gathers both.
//
// Encoding (little-endian, fixed widths): bool and unsigned char 1 byte; int, long and unsigned
// long 4 bytes (a long or unsigned long that does not fit 32 bits throws on writing); float 4,
// double 8 bytes (IEEE 754); a string is its byte count (4 bytes) and its bytes. A persistent
// pointer is a tag byte (0 null, 1 new object, 2 reference to an object already in this
// archive) followed, for a new object, by its registered type name and its contents, and for a
// reference by the 4-byte index of the object in order of first appearance. A reference to an
// object whose contents are still being read (a cycle) is refused on reading.
//
// Reading never trusts the stream: every count is checked against the bytes that remain before
// anything is allocated, type names must be registered, references must point back, and nesting
// depth is bounded. Any violation throws vxArchive::BadData; after the first error the archive
// refuses further use. An archive is used by one thread at a time.
#ifndef PLIA_FOUNDATION_VXARCHIVE_H
#define PLIA_FOUNDATION_VXARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"

class vxPersistent;

class PLIA_EXPORT vxArchive {
 public:
  enum Direction { eStore, eLoad };
  // Defined in vxexcept.h.
  class UnknownVersion;
  class BadData;

  // The archive reads from or writes to `stream`, which must outlive it. For loading, the bytes
  // that remain are measured once by seeking; a stream that cannot seek gets a 1 GiB budget.
  vxArchive(std::iostream& stream, Direction direction);
  ~vxArchive();
  vxArchive(const vxArchive&) = delete;
  vxArchive& operator=(const vxArchive&) = delete;

  bool isStoring() const { return direction_ == eStore; }
  bool isLoading() const { return direction_ == eLoad; }

  // Reads into or writes from the argument, by the archive's direction.
  vxArchive& operator||(bool& v);
  vxArchive& operator||(unsigned char& v);
  vxArchive& operator||(int& v);
  vxArchive& operator||(long& v);
  vxArchive& operator||(unsigned long& v);
  vxArchive& operator||(float& v);
  vxArchive& operator||(double& v);
  vxArchive& operator||(std::string& v);

  // Reads or writes `n` raw bytes (pixel rows and the like).
  void bytes(void* data, std::size_t n);

  // On loading: throws BadData unless `count` elements of at least `minBytesEach` bytes each can
  // still be in the stream. Call it before sizing a container from a count read from the archive.
  void checkCount(unsigned long count, std::size_t minBytesEach);

  // Reads or writes a version byte: 0 is written; on reading, a value other than `expected`
  // throws UnknownVersion(source, line).
  void version(unsigned char expected, const char* source, long line);

  // Bytes that may still be read (loading only).
  std::uint64_t remaining() const { return remaining_; }

  // On loading: throws BadData when bytes remain after what has been read. A caller that reads
  // one whole record from bytes of its own (a file, a message, a database field) calls it after
  // the record, so that a record whose stored counts were damaged into smaller ones, which would
  // otherwise read cleanly and leave the rest unread, is refused instead. Does nothing on storing.
  void expectEnd();

 private:
  friend class vxPersistent;
  struct LoadedObject {
    vxPersistent* object;
    bool shareable;  // held by handles; a raw-pointer read owns its object alone
    bool reading;    // its contents are still being read: a reference to it would make a cycle
  };

  void failIfBroken_() const;
  [[noreturn]] void fail_(const std::string& what);
  void raw_(void* data, std::size_t n);
  void store32_(std::uint32_t v);
  std::uint32_t load32_();

  // Pointer machinery used by vxPersistent::serializePointer.
  // Visited marks, keyed by the complete object's address and the class level. They last while
  // the object is being serialised: visited_ counts a level that enters, markVisited_ one that
  // leaves, and when the last level has left the object's marks are dropped, so that the same
  // object written again later (or a new object at its address) is written whole.
  bool visited_(const void* object, const std::type_info& level);
  void markVisited_(const void* object, const std::type_info& level);
  // Store: writes the tag and, for a new object, its type name and contents. An object held by
  // handles (`keepAlive` not null) is written once and later referred to; it is kept alive until
  // the archive is destroyed, so that no later object can take its address. An object given by
  // raw pointer is written whole every time.
  void storePointer_(vxPersistent* p, const vxRepBase* keepAlive);
  // Load: returns the object read (null for a null tag) and whether it is newly created.
  std::pair<vxPersistent*, bool> loadPointer_(bool shareable, std::unique_ptr<vxPersistent>& owner);
  void finishLoad_(vxPersistent* object);

  std::iostream& stream_;
  Direction direction_;
  std::uint64_t remaining_ = 0;
  bool measured_ = false;  // remaining_ is the stream's true length, not a budget
  bool broken_ = false;
  int depth_ = 0;
  std::unordered_map<const vxPersistent*, std::uint32_t> storedIds_;
  std::uint32_t nextId_ = 0;
  std::vector<LoadedObject> loaded_;
  struct Visit {
    std::set<std::type_index> done;  // levels finished in the current operation
    int active = 0;                  // levels entered and not yet finished
  };
  std::map<const void*, Visit> visits_;
  // Objects written or read through handles, held until the archive is destroyed.
  std::vector<vxPtrHandle_const<vxRepBase>> keepAlive_;
};

// Base of every object that can be written to an archive through a pointer. Each class level
// writes its own fields in dispatchSerialize, starting with a version byte, and then calls its
// parent level's dispatchSerialize by qualified name.
class PLIA_EXPORT vxPersistent {
 public:
  vxPersistent() = default;
  vxPersistent(const vxPersistent&) = default;
  vxPersistent& operator=(const vxPersistent&) = default;
  virtual ~vxPersistent() = default;

  // Reads or writes this object's contents (every class level) by the archive's direction.
  virtual void dispatchSerialize(vxArchive& ar) = 0;
  // Called on a freshly made object before its contents are read; the default does nothing.
  virtual void reInit() {}
  // Reads this object's contents from a loading archive (reInit, then dispatchSerialize).
  virtual void loadSimple(vxArchive& ar);

  // Number of changes announced by mutating_() since construction. Caches derived from the
  // object compare it to know whether they are stale.
  unsigned long changeCount() const { return changes_; }

  // Registered type name of this object's dynamic type; throws vxArchive::BadData if the class
  // is not registered.
  std::string persistentTypeName() const;

  // Polymorphic shared pointers. On storing, an object reached twice is written once and the
  // second place refers back to it. On loading, the handle receives the object made by the
  // registry; a reference shares the object read earlier. T must derive from vxPersistent and
  // vxRepBase. A loaded object of the wrong type throws vxArchive::BadData.
  template <class T>
  static void serializePointer(vxArchive& ar, vxPtrHandle<T>& h);
  template <class T>
  static void serializePointer(vxArchive& ar, vxPtrHandle_const<T>& h);
  // Raw form, for objects not held by handles (exceptions): on loading, the caller owns the new
  // object (delete it) and a back reference is refused.
  static void serializePointer(vxArchive& ar, vxPersistent*& p);

 protected:
  // Visited marks, per object and class level, for one serialisation of the object. Call
  // `if (haveVisited(ar, this)) return;` exactly once on entry and `setVisited(ar, this)` on exit
  // of a level's dispatchSerialize: `this` carries the level's static type. A level that was
  // already finished in the same operation is skipped; once the outermost level has finished,
  // the object may be serialised again in full.
  template <class Level>
  bool haveVisited(vxArchive& ar, const Level* self) const {
    return ar.visited_(dynamic_cast<const void*>(self), typeid(Level));
  }
  template <class Level>
  void setVisited(vxArchive& ar, const Level* self) const {
    ar.markVisited_(dynamic_cast<const void*>(self), typeid(Level));
  }
  // Announces that the object is about to change (setters call it before storing).
  void mutating_() { ++changes_; }

 private:
  template <class T, class H>
  static void serializeHandle_(vxArchive& ar, H& h);
  static void throwWrongType_(const std::string& typeName);

  unsigned long changes_ = 0;
};

// Archive form of a vector: a version byte (0; another value on reading throws
// vxArchive::UnknownVersion(source, line)), the element count as an unsigned long, then every
// element through element(ar, e). On reading the count is checked against the bytes left, at
// least `minBytesEach` per element, before anything is allocated; elements are read into copies
// of `fresh` and `v` is replaced only once all of them were read.
template <class T, class Fn>
PLIA_EXPORT void vfSerializeVector(vxArchive& ar, std::vector<T>& v, std::size_t minBytesEach,
                                   const char* source, long line, Fn element, const T& fresh = T());

// Factory registry: each persistent class has one static vx_Instantiator (its `sExemplar`),
// built at library load, that maps its type to a stable name and a make function.
class PLIA_EXPORT vx_Instantiator {
 public:
  using MakeFn = vxPersistent* (*)();
  // Registers `type` under `name`. Registering a second class under a name already taken, or a
  // type twice, is a programming error and aborts at load time.
  vx_Instantiator(const char* name, const std::type_info& type, MakeFn make);
  ~vx_Instantiator();
  vx_Instantiator(const vx_Instantiator&) = delete;
  vx_Instantiator& operator=(const vx_Instantiator&) = delete;

  // A new object of the class registered under `name`, or null when none is.
  static std::unique_ptr<vxPersistent> create(const std::string& name);
  // The name `type` is registered under, or an empty string.
  static std::string nameOf(const std::type_info& type);
  // Every registered name, sorted.
  static std::vector<std::string> registeredNames();

 private:
  std::string name_;
  std::type_index type_;
};

// ---- template implementation ----

template <class T, class H>
void vxPersistent::serializeHandle_(vxArchive& ar, H& h) {
  if (ar.isStoring()) {
    ar.storePointer_(const_cast<T*>(h.ptr()), h.ptr());
    return;
  }
  std::unique_ptr<vxPersistent> owner;
  auto [object, isNew] = ar.loadPointer_(true, owner);
  if (!object) {
    h = H();
    return;
  }
  T* typed = dynamic_cast<T*>(object);
  if (!typed) throwWrongType_(object->persistentTypeName());
  // The handle takes ownership before the contents are read, so an exception frees the object.
  // The archive holds a reference too, so that a later back reference cannot reach an object
  // its first owner has already dropped.
  H held(typed);
  owner.release();
  if (isNew) ar.keepAlive_.emplace_back(held.ptr());
  if (isNew) ar.finishLoad_(object);
  h = std::move(held);
}

template <class T>
void vxPersistent::serializePointer(vxArchive& ar, vxPtrHandle<T>& h) {
  serializeHandle_<T>(ar, h);
}

template <class T>
void vxPersistent::serializePointer(vxArchive& ar, vxPtrHandle_const<T>& h) {
  serializeHandle_<T>(ar, h);
}

template <class T, class Fn>
void vfSerializeVector(vxArchive& ar, std::vector<T>& v, std::size_t minBytesEach,
                       const char* source, long line, Fn element, const T& fresh) {
  ar.version(0, source, line);
  unsigned long count = v.size();
  ar || count;
  if (ar.isStoring()) {
    for (T& e : v) element(ar, e);
    return;
  }
  ar.checkCount(count, minBytesEach);
  // No reserve: the count is only bounded by the bytes left, not by the size of a T.
  std::vector<T> read;
  for (unsigned long i = 0; i < count; ++i) {
    T e(fresh);
    element(ar, e);
    read.push_back(std::move(e));
  }
  v.swap(read);
}

#endif  // PLIA_FOUNDATION_VXARCHIVE_H
