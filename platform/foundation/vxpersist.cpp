/*
 * Reads and writes a binary archive over a std::iostream: numbers go out as little-endian 32-bit
 * words (a double as two), strings as a length then bytes, and persistent objects as a tag, a
 * registered type name and then whatever their own dispatchSerialize writes. Every byte passes
 * through raw_, which on loading checks the request against remaining_, a byte count measured at
 * construction or a fixed budget for streams that cannot seek; checkCount uses that count to
 * reject claimed lengths before anything is allocated. Failures go through fail_, which sets
 * broken_ so every later call throws at once. Loaded objects are made by name from a mutex-guarded
 * registry that vx_Instantiator objects fill, and serializePointer follows a new object from
 * loadPointer_ with finishLoad_.
 */
#include "foundation/vxpersist.h"

#include "foundation/vxcvmat.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Tags of a persistent pointer in the stream.
enum PointerTag : unsigned char { kNull = 0, kNewObject = 1, kReference = 2 };

// Deepest nesting of persistent objects accepted on reading; bounds the recursion that a hostile
// archive could otherwise drive into a stack overflow.
constexpr int kMaxDepth = 256;
// Budget of a loading stream whose length cannot be measured.
constexpr std::uint64_t kUnseekableBudget = std::uint64_t{1} << 30;
// Longest registered type name accepted on reading.
constexpr std::uint32_t kMaxTypeNameLength = 256;

// Maps each name to its factory and each type to its name; both maps change under the same lock,
// so a name and its type are added and removed together.
struct Registry {
  std::mutex mutex;
  std::map<std::string, vx_Instantiator::MakeFn> makers;
  std::map<std::type_index, std::string> names;
};

// A function-local static is built on first use, so namespace-scope vx_Instantiator objects in any
// translation unit find it constructed whatever the static initialisation order.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// ---- vxArchive ----

vxArchive::vxArchive(std::iostream& stream, Direction direction)
    : stream_(stream), direction_(direction) {
  // Only a loading archive needs a byte count; storing skips the measuring.
  if (direction_ != eLoad) return;
  const std::streampos here = stream_.tellg();
  // tellg fails on streams that cannot seek; the failbit is cleared and reads are bounded by the 1
  // GiB budget instead, with measured_ left false.
  if (here == std::streampos(-1)) {
    stream_.clear();
    remaining_ = kUnseekableBudget;
    return;
  }
  // Measures from the current position to the end, then returns to it: a 100-byte stream opened at
  // offset 10 gives remaining_ = 90.
  stream_.seekg(0, std::ios::end);
  const std::streampos end = stream_.tellg();
  stream_.seekg(here);
  // Seeking may have failed part way, so the state is cleared and the start position restored
  // before falling back to the budget.
  if (end == std::streampos(-1) || !stream_) {
    stream_.clear();
    stream_.seekg(here);
    remaining_ = kUnseekableBudget;
    return;
  }
  remaining_ = static_cast<std::uint64_t>(end - here);
  measured_ = true;
}

vxArchive::~vxArchive() = default;

void vxArchive::failIfBroken_() const {
  if (broken_) throw BadData("Archive is unusable after an earlier error");
}

// Sets broken_ before throwing, so a caller that catches BadData cannot go on reading from an
// unknown stream position.
void vxArchive::fail_(const std::string& what) {
  broken_ = true;
  throw BadData(what);
}

// On loading the request is checked against remaining_ before reading, so a length claimed beyond
// the stream fails without blocking or allocating; a short read also breaks the archive.
void vxArchive::raw_(void* data, std::size_t n) {
  failIfBroken_();
  if (n == 0) return;
  if (isStoring()) {
    stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (!stream_) fail_("Archive stream write failed");
    return;
  }
  if (n > remaining_)
    fail_("Archive is truncated: " + std::to_string(n) + " bytes needed, " +
          std::to_string(remaining_) + " left");
  stream_.read(static_cast<char*>(data), static_cast<std::streamsize>(n));
  if (stream_.gcount() != static_cast<std::streamsize>(n)) fail_("Archive is truncated");
  remaining_ -= n;
}

void vxArchive::bytes(void* data, std::size_t n) { raw_(data, n); }

// Little-endian whatever the host: 0x11223344 is written as the bytes 44 33 22 11.
void vxArchive::store32_(std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  raw_(b, 4);
}

std::uint32_t vxArchive::load32_() {
  unsigned char b[4];
  raw_(b, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

vxArchive& vxArchive::operator||(unsigned char& v) {
  raw_(&v, 1);
  return *this;
}

// Stored as one byte; on loading any byte other than 0 or 1 is rejected rather than read as true.
vxArchive& vxArchive::operator||(bool& v) {
  unsigned char b = v ? 1 : 0;
  raw_(&b, 1);
  if (isLoading()) {
    if (b > 1) fail_("Archive holds an invalid bool value " + std::to_string(b));
    v = b == 1;
  }
  return *this;
}

// Two's-complement 32 bits; the loaded word is cast back through int32_t so negative values keep
// their sign.
vxArchive& vxArchive::operator||(int& v) {
  if (isStoring()) {
    store32_(static_cast<std::uint32_t>(v));
  } else {
    v = static_cast<std::int32_t>(load32_());
  }
  return *this;
}

// A long is always 32 bits in the archive; out-of-range values fail on storing, and loaded values
// are sign-extended.
vxArchive& vxArchive::operator||(long& v) {
  if (isStoring()) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      fail_("Value " + std::to_string(v) + " does not fit the archive's 32-bit long");
    store32_(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  } else {
    v = static_cast<std::int32_t>(load32_());
  }
  return *this;
}

vxArchive& vxArchive::operator||(unsigned long& v) {
  if (isStoring()) {
    if (v > std::numeric_limits<std::uint32_t>::max())
      fail_("Value " + std::to_string(v) + " does not fit the archive's 32-bit unsigned long");
    store32_(static_cast<std::uint32_t>(v));
  } else {
    v = load32_();
  }
  return *this;
}

// The IEEE bit pattern is copied with memcpy, so values, NaNs and infinities round-trip exactly.
vxArchive& vxArchive::operator||(float& v) {
  static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  if (isStoring()) {
    store32_(bits);
  } else {
    bits = load32_();
    std::memcpy(&v, &bits, 4);
  }
  return *this;
}

// Written as the low 32-bit word, then the high one.
vxArchive& vxArchive::operator||(double& v) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (isStoring()) {
    store32_(static_cast<std::uint32_t>(bits));
    store32_(static_cast<std::uint32_t>(bits >> 32));
  } else {
    const std::uint64_t lo = load32_();
    const std::uint64_t hi = load32_();
    bits = lo | hi << 32;
    std::memcpy(&v, &bits, 8);
  }
  return *this;
}

vxArchive& vxArchive::operator||(std::string& v) {
  if (isStoring()) {
    if (v.size() > std::numeric_limits<std::uint32_t>::max())
      fail_("String too long for the archive");
    store32_(static_cast<std::uint32_t>(v.size()));
    raw_(v.data(), v.size());
    return *this;
  }
  const std::uint32_t n = load32_();
  // With one byte each, a length larger than the bytes left fails here, before the string is
  // allocated.
  checkCount(n, 1);
  // Up to 4 GiB when the stream is that long.
  std::string s = vfTranslateForeignErrors("vxArchive", [n] { return std::string(n, '\0'); });
  raw_(s.data(), n);
  v = std::move(s);
  return *this;
}

// Divides instead of multiplying so count × each cannot overflow: with 100 bytes left and 8 bytes
// each, 13 fails (13 > 12) and 12 passes. A minBytesEach of 0 counts as 1.
void vxArchive::checkCount(unsigned long count, std::size_t minBytesEach) {
  failIfBroken_();
  if (isStoring()) return;
  const std::size_t each = std::max<std::size_t>(minBytesEach, 1);
  if (count > remaining_ / each)
    fail_("Archive claims " + std::to_string(count) + " elements of at least " +
          std::to_string(each) + " bytes, but only " + std::to_string(remaining_) +
          " bytes remain");
}

// A measured stream must be exactly used up.
void vxArchive::expectEnd() {
  failIfBroken_();
  if (isStoring()) return;
  if (measured_) {
    if (remaining_ != 0)
      fail_("Archive has " + std::to_string(remaining_) + " bytes after the end of the record");
    return;
  }
  // A stream that cannot seek has only a budget in remaining_: look at the stream itself.
  if (stream_.peek() != std::char_traits<char>::eof())
    fail_("Archive has bytes after the end of the record");
  // peek at the end sets eofbit; only that bit is cleared, leaving the stream good for the caller.
  stream_.clear(stream_.rdstate() & ~std::ios::eofbit);
}

// Stores expected, or reads a byte and throws UnknownVersion when it differs; that path does not
// set broken_.
void vxArchive::version(unsigned char expected, const char* source, long line) {
  unsigned char v = expected;
  *this || v;
  if (v != expected) throw UnknownVersion(source, line);
}

// True when the object was already handled at this level; otherwise counts one more visit in
// progress, to be closed by markVisited_.
bool vxArchive::visited_(const void* object, const std::type_info& level) {
  Visit& v = visits_[object];
  if (v.done.count(std::type_index(level)) != 0) return true;
  ++v.active;
  return false;
}

void vxArchive::markVisited_(const void* object, const std::type_info& level) {
  auto it = visits_.find(object);
  if (it == visits_.end()) return;
  Visit& v = it->second;
  v.done.insert(std::type_index(level));
  // Once no visit is in progress the entry goes, done levels included, so a later visit starts
  // afresh.
  if (--v.active <= 0) visits_.erase(it);
}

// Writes a null tag, a reference to an earlier id, or a new object's tag, type name and data. Only
// pointers given a keepAlive are looked up and recorded for sharing.
void vxArchive::storePointer_(vxPersistent* p, const vxRepBase* keepAlive) {
  failIfBroken_();
  unsigned char tag = kNull;
  if (!p) {
    *this || tag;
    return;
  }
  auto found = keepAlive ? storedIds_.find(p) : storedIds_.end();
  if (found != storedIds_.end()) {
    tag = kReference;
    *this || tag;
    store32_(found->second);
    return;
  }
  std::string name = p->persistentTypeName();
  tag = kNewObject;
  *this || tag;
  *this || name;
  // Every new object takes the next id, shared or not, matching the loader, which appends each new
  // object to loaded_ in the same order.
  const std::uint32_t id = nextId_++;
  if (keepAlive) {
    storedIds_.emplace(p, id);
    keepAlive_.emplace_back(keepAlive);
  }
  // Bounds recursion on storing as well, so an archive too deep to load is never written.
  if (++depth_ > kMaxDepth) fail_("Persistent objects nest too deeply to archive");
  p->dispatchSerialize(*this);
  --depth_;
}

// For a new object, owner holds it and isNew is true; the caller must run finishLoad_ to read its
// data.
std::pair<vxPersistent*, bool> vxArchive::loadPointer_(bool shareable,
                                                       std::unique_ptr<vxPersistent>& owner) {
  failIfBroken_();
  unsigned char tag = 0;
  *this || tag;
  switch (tag) {
    case kNull:
      return {nullptr, false};
    case kReference: {
      const std::uint32_t id = load32_();
      if (id >= loaded_.size())
        fail_("Archive refers to object " + std::to_string(id) + " of " +
              std::to_string(loaded_.size()) + " read so far");
      // Both the slot being read and the referred object must be shareable.
      if (!shareable || !loaded_[id].shareable)
        fail_("Archive shares an object that can only have one owner");
      // Objects held by handles never contain themselves; a cycle would leak and recurse forever.
      if (loaded_[id].reading) fail_("Archive refers to an object from inside itself");
      return {loaded_[id].object, false};
    }
    case kNewObject: {
      const std::uint32_t n = load32_();
      if (n > kMaxTypeNameLength) fail_("Archive holds an over-long type name");
      checkCount(n, 1);
      std::string name(n, '\0');
      raw_(name.data(), n);
      // create returns null for names no one registered.
      owner = vx_Instantiator::create(name);
      if (!owner) fail_("Archive names an unknown class \"" + name + "\"");
      // reading stays true until finishLoad_, so a reference from inside the object to itself is
      // refused.
      loaded_.push_back({owner.get(), shareable, true});
      return {owner.get(), true};
    }
    default:
      fail_("Archive holds an invalid pointer tag " + std::to_string(tag));
  }
}

// The depth check and the reading flag tie this to the object loadPointer_ most recently returned.
void vxArchive::finishLoad_(vxPersistent* object) {
  // The object was just made by loadPointer_, so it is the last one loaded.
  const std::size_t index = loaded_.size() - 1;
  if (++depth_ > kMaxDepth) fail_("Archive nests objects too deeply");
  try {
    object->reInit();
    object->dispatchSerialize(*this);
  } catch (...) {
    // Whatever went wrong inside an object leaves the stream position unknown.
    broken_ = true;
    throw;
  }
  loaded_[index].reading = false;
  --depth_;
}

// ---- vxPersistent ----

void vxPersistent::loadSimple(vxArchive& ar) {
  // Reads an object's data in place, with no pointer tag or type name before it.
  if (!ar.isLoading()) throw vxArchive::BadData("loadSimple needs a loading archive");
  reInit();
  dispatchSerialize(ar);
}

std::string vxPersistent::persistentTypeName() const {
  std::string name = vx_Instantiator::nameOf(typeid(*this));
  // An unregistered class cannot be named in the archive, so storing it fails here.
  if (name.empty())
    throw vxArchive::BadData(std::string("Class ") + typeid(*this).name() +
                             " is not registered for archiving");
  return name;
}

void vxPersistent::throwWrongType_(const std::string& typeName) {
  throw vxArchive::BadData("Archive holds a \"" + typeName +
                           "\" where another kind of object belongs");
}

// Stores without a keepAlive and loads with shareable false, so a pointer here is never shared in
// either direction.
void vxPersistent::serializePointer(vxArchive& ar, vxPersistent*& p) {
  if (ar.isStoring()) {
    ar.storePointer_(p, nullptr);
    return;
  }
  std::unique_ptr<vxPersistent> owner;
  auto [object, isNew] = ar.loadPointer_(false, owner);
  if (object && isNew) ar.finishLoad_(object);
  // If finishLoad_ threw, owner deleted the object; otherwise ownership passes to the caller
  // through p.
  owner.release();
  p = object;
}

// ---- vx_Instantiator ----

vx_Instantiator::vx_Instantiator(const char* name, const std::type_info& type, MakeFn make)
    : name_(name), type_(type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A name or type registered twice stops the program at once.
  if (!r.makers.emplace(name_, make).second || !r.names.emplace(type_, name_).second) {
    std::cerr << "plialign: persistent class registered twice: " << name_ << '\n';
    std::abort();
  }
}

// Removes the name and the type so the registry does not keep this factory after its registrar is
// gone.
vx_Instantiator::~vx_Instantiator() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.makers.erase(name_);
  r.names.erase(type_);
}

std::unique_ptr<vxPersistent> vx_Instantiator::create(const std::string& name) {
  MakeFn make = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The factory is called after the lock is released, so a constructor that uses the registry
    // does not deadlock.
    auto it = r.makers.find(name);
    if (it != r.makers.end()) make = it->second;
  }
  return std::unique_ptr<vxPersistent>(make ? make() : nullptr);
}

std::string vx_Instantiator::nameOf(const std::type_info& type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.names.find(std::type_index(type));
  // An empty string means the type is not registered.
  return it == r.names.end() ? std::string() : it->second;
}

std::vector<std::string> vx_Instantiator::registeredNames() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> out;
  // Comes out sorted by name, since makers is a std::map.
  for (const auto& entry : r.makers) out.push_back(entry.first);
  return out;
}
