// The foundation's exception classes. Every failure in the library is thrown as a vxException:
// a persistent object with an error number, a message, and the ability to rethrow itself as its
// own class after being handled through a base pointer (suicideAndRethrow).
#ifndef PLIA_FOUNDATION_VXEXCEPT_H
#define PLIA_FOUNDATION_VXEXCEPT_H

#include <atomic>
#include <chrono>
#include <exception>
#include <iosfwd>
#include <string>

#include "foundation/vxarchive.h"
#include "foundation/vxexport.h"

// The members every concrete exception class declares: its error number, its rethrow, its
// archive level (dispatchSerialize reads or writes the version byte and calls serialize_, which
// checks it and serialises the parent level), and its factory function and registration.
// vxexceptdef.h defines them.
#define VX_EXCEPTION_MEMBERS(Class)                      \
 public:                                                 \
  long errorNumber() const override;                     \
  [[noreturn]] void suicideAndRethrow() override;        \
                                                         \
 protected:                                              \
  void dispatchSerialize(vxArchive& ar) override;        \
  void serialize_(vxArchive& ar, unsigned char version); \
                                                         \
 private:                                                \
  static vxPersistent* make();                           \
  static const vx_Instantiator sExemplar

// Declares an exception class `Class` derived from `Base` (vxExceptionWithString or a class
// derived from it), constructed from an optional message. vxexceptdef.h defines its members.
#define VX_STRING_EXCEPTION_CLASS(Class, Base)                         \
  class PLIA_EXPORT Class : public Base {                              \
   public:                                                             \
    explicit Class(const std::string& message = "") : Base(message) {} \
    VX_EXCEPTION_MEMBERS(Class);                                       \
  }

// Base of every exception. Catchable as std::exception too; what() returns message().
//
// Thread safety: const members, what() included, may be called from several threads at once on
// one object. what() builds its text on the first call and keeps it; the pointer it returns stays
// valid until the object is destroyed, assigned to or read from an archive (those discard the
// text, and the next what() builds it anew).
class PLIA_EXPORT vxException : public vxPersistent, public std::exception {
 public:
  vxException() = default;
  vxException(const vxException& o) : vxPersistent(o), std::exception(o) {}
  vxException& operator=(const vxException&);
  ~vxException() override;

  // The text of the exception (message_ rendered to a string).
  std::string message() const;
  const char* what() const noexcept override;

 protected:
  // Writes the exception's text; the base writes its class's registered name.
  virtual void message_(std::ostream& os) const;

  void dispatchSerialize(vxArchive& ar) override;
  void serialize_(vxArchive& ar, unsigned char version);

 public:
  // The error number of the concrete class.
  virtual long errorNumber() const;
  // Copies *this to a local of the concrete class, deletes this (it must have been made with
  // new, as the factory and archives do), and throws the copy. Never returns.
  [[noreturn]] virtual void suicideAndRethrow();

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
  // Drops the text built by what().
  void discardWhat_();
  // The text behind what(), built once by the first caller; null until then. Several threads may
  // race to build it: the first to publish wins and the others use its text.
  mutable std::atomic<const std::string*> what_{nullptr};
};

// An exception carrying one message string.
class PLIA_EXPORT vxExceptionWithString : public vxException {
 public:
  explicit vxExceptionWithString(const std::string& message = "") : text_(message) {}
  // The stored message string.
  const std::string& text() const { return text_; }

 protected:
  void message_(std::ostream& os) const override;

  VX_EXCEPTION_MEMBERS(vxExceptionWithString);
  std::string text_;
};

// A required pointer or handle was null.
VX_STRING_EXCEPTION_CLASS(vxBadPointer, vxExceptionWithString);

class PLIA_EXPORT vxMathError {
 public:
  // A matrix that had to be inverted or a system that had to be solved is singular.
  VX_STRING_EXCEPTION_CLASS(Singular, vxExceptionWithString);
};

// Time limits for long computations. A vxTimeout::Limit installs a deadline for the current
// thread for its lifetime (limits nest; the earliest deadline in force counts), and the search
// engines call vxTimeout::check() at safe points, which throws Expired once it has passed.
// Only the calling thread is affected.
//
// Limits saturate: one of zero seconds or less (−infinity included) has expired at once, and
// one above kVxMaxTimeoutSeconds (+infinity included) lasts kVxMaxTimeoutSeconds, longer than
// any computation runs. A limit that is not a number is refused.
inline constexpr double kVxMaxTimeoutSeconds = 1.0e9;  // about 31 years

class PLIA_EXPORT vxTimeout {
 public:
  VX_STRING_EXCEPTION_CLASS(Expired, vxExceptionWithString);

  class Limit {
   public:
    // Seconds from now, saturated as the class comment says. Throws vxExceptionWithString,
    // installing nothing, when seconds is NaN.
    explicit Limit(double seconds);
    ~Limit();
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

   private:
    std::chrono::steady_clock::time_point previous_;
    bool hadPrevious_;
  };

  // True when a limit is in force on this thread and its deadline has passed.
  static bool expired();
  // Throws Expired("Time limit expired") when expired() is true.
  static void check();
};

// A record of `source` (a source unit or a class name) carries a version this library does not
// know; `line` is a position in that source (0 for class names).
class PLIA_EXPORT vxArchive::UnknownVersion : public vxExceptionWithString {
 public:
  explicit UnknownVersion(const std::string& source = "", long line = 0);
  const std::string& source() const { return source_; }
  long line() const { return line_; }
  VX_EXCEPTION_MEMBERS(UnknownVersion);
  std::string source_;
  long line_ = 0;
};

// A truncated, corrupt or hostile stream on reading, or a value that the encoding cannot hold on
// writing. The message says what was wrong.
class PLIA_EXPORT vxArchive::BadData : public vxExceptionWithString {
 public:
  explicit BadData(const std::string& message = "") : vxExceptionWithString(message) {}
  VX_EXCEPTION_MEMBERS(BadData);
};

// Error numbers of the foundation's own exception classes.
enum : long {
  kVxErrException = 0x10000100,
  kVxErrExceptionWithString = 0x10000101,
  kVxErrBadPointer = 0x10000102,
  kVxErrSingular = 0x10000103,
  kVxErrTimeoutExpired = 0x10000104,
  kVxErrUnknownVersion = 0x10000105,
  kVxErrBadArchiveData = 0x10000106,
};

#endif  // PLIA_FOUNDATION_VXEXCEPT_H
