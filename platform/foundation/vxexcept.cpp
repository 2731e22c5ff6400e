#include "foundation/vxexcept.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "foundation/vxexceptdef.h"

// ---- vxException: the root level writes only its version byte ----

long vxException::errorNumber() const { return kVxErrException; }

void vxException::suicideAndRethrow() {
  vxException copy(*this);
  delete this;
  throw copy;
}

vxPersistent* vxException::make() { return new vxException(); }

void vxException::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  unsigned char version = 0;
  ar || version;
  serialize_(ar, version);
  // Every class level reads its fields before this root level: the message may have changed.
  if (ar.isLoading()) discardWhat_();
  setVisited(ar, this);
}

void vxException::serialize_(vxArchive&, unsigned char version) {
  if (version != 0) throw vxArchive::UnknownVersion("vxException", 0);
}

const vx_Instantiator vxException::sExemplar("vxException", typeid(vxException),
                                             &vxException::make);

std::string vxException::message() const {
  std::ostringstream os;
  message_(os);
  return os.str();
}

vxException& vxException::operator=(const vxException&) {
  discardWhat_();
  return *this;
}

vxException::~vxException() { delete what_.load(std::memory_order_acquire); }

void vxException::discardWhat_() { delete what_.exchange(nullptr, std::memory_order_acq_rel); }

const char* vxException::what() const noexcept {
  const std::string* text = what_.load(std::memory_order_acquire);
  if (text) return text->c_str();
  try {
    auto built = std::make_unique<const std::string>(message());
    if (what_.compare_exchange_strong(text, built.get(), std::memory_order_acq_rel)) {
      text = built.release();
    }
    // Otherwise another thread published its text first: text now points to it.
  } catch (...) {
    // what() must not throw; an exception whose text cannot be built reports that instead.
    return "vxException (message unavailable)";
  }
  return text->c_str();
}

void vxException::message_(std::ostream& os) const {
  const std::string name = vx_Instantiator::nameOf(typeid(*this));
  os << (name.empty() ? "vxException" : name);
}

// ---- vxExceptionWithString: its level holds the message ----

VX_DEFINE_EXCEPTION(vxExceptionWithString, "vxExceptionWithString", kVxErrExceptionWithString);

void vxExceptionWithString::serialize_(vxArchive& ar, unsigned char version) {
  if (version != 0) throw vxArchive::UnknownVersion("vxExceptionWithString", 0);
  ar || text_;
  vxException::dispatchSerialize(ar);
}

void vxExceptionWithString::message_(std::ostream& os) const { os << text_; }

// ---- leaves without fields ----

VX_DEFINE_STRING_EXCEPTION(vxBadPointer, vxExceptionWithString, kVxErrBadPointer);

VX_DEFINE_STRING_EXCEPTION(vxMathError::Singular, vxExceptionWithString, kVxErrSingular);

VX_DEFINE_STRING_EXCEPTION(vxTimeout::Expired, vxExceptionWithString, kVxErrTimeoutExpired);

VX_DEFINE_STRING_EXCEPTION(vxArchive::BadData, vxExceptionWithString, kVxErrBadArchiveData);

// ---- vxArchive::UnknownVersion: its level holds the source and line ----

namespace {
std::string unknownVersionText(const std::string& source, long line) {
  std::string text = "Unknown archive version in " + (source.empty() ? "?" : source);
  if (line != 0) text += " line " + std::to_string(line);
  return text;
}
}  // namespace

vxArchive::UnknownVersion::UnknownVersion(const std::string& source, long line)
    : vxExceptionWithString(unknownVersionText(source, line)), source_(source), line_(line) {}

VX_DEFINE_EXCEPTION(vxArchive::UnknownVersion, "vxArchive::UnknownVersion", kVxErrUnknownVersion);

void vxArchive::UnknownVersion::serialize_(vxArchive& ar, unsigned char version) {
  if (version != 0) throw vxArchive::UnknownVersion("vxArchive::UnknownVersion", 0);
  ar || source_ || line_;
  vxExceptionWithString::dispatchSerialize(ar);
}

// ---- time limits ----

namespace {
// The deadline in force on this thread, if any. Each Limit saves and restores the one it found.
thread_local bool tHasDeadline = false;
thread_local std::chrono::steady_clock::time_point tDeadline;
}  // namespace

vxTimeout::Limit::Limit(double seconds) : previous_(tDeadline), hadPrevious_(tHasDeadline) {
  using namespace std::chrono;
  if (std::isnan(seconds)) throw vxExceptionWithString("vxTimeout::Limit: the time limit is NaN");
  // The clock counts in integers: a limit outside [0, kVxMaxTimeoutSeconds] would not convert.
  const double clamped = std::clamp(seconds, 0.0, kVxMaxTimeoutSeconds);
  const auto deadline =
      steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(clamped));
  tDeadline = hadPrevious_ ? std::min(previous_, deadline) : deadline;
  tHasDeadline = true;
}

vxTimeout::Limit::~Limit() {
  tDeadline = previous_;
  tHasDeadline = hadPrevious_;
}

bool vxTimeout::expired() { return tHasDeadline && std::chrono::steady_clock::now() >= tDeadline; }

void vxTimeout::check() {
  if (expired()) throw Expired("Time limit expired");
}
