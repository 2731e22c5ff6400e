// Diagnostics records: what search and training code did, kept in a caller's diagnostics object
// for later inspection (vxdiagreport.h writes them as a page). Recording never changes results.
//
// A caller passes a vxDiagObject and a set of category flags; the code being diagnosed asks
// shouldRecord(flags, category) before each costly recording and appends records with
// newDiagRecord(), raising level() around nested steps so that the records form an outline.
//
// Neither class is thread-safe: one diagnostics object must be used by one thread at a time.
#ifndef PLIA_DIAG_VXDIAG_H
#define PLIA_DIAG_VXDIAG_H

#include <deque>
#include <string>
#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "foundation/vximage.h"

// One item of a record: a titled text, an image, a titled graphic list or a titled table (kind
// says which; the other members are empty).
struct PLIA_EXPORT vxDiagEntry {
  enum Kind { eText, eImage, eGraphics, eTable };
  Kind kind = eText;
  std::string title;
  std::string content;                         // eText
  vxPelBuffer<unsigned char> image;            // eImage; unbound when an unbound image was recorded
  vxGraphicList graphics;                      // eGraphics, in its recorded frame
  std::vector<std::vector<std::string>> rows;  // eTable: the header row first, then the body
};

// A titled, ordered list of entries made at one nesting level.
class PLIA_EXPORT vxDiagRecord {
 public:
  explicit vxDiagRecord(int level = 0) : level_(level) {}

  // The record's title.
  void recordAnnotation(const std::string& annotation) { annotation_ = annotation; }
  const std::string& annotation() const { return annotation_; }

  // Appends a text entry: content first, then its title.
  void text(const std::string& content, const std::string& title);
  // Appends an image entry. copyPixels true keeps a deep copy of img's window (later writes to
  // img do not show); false shares img's pixels, window and transform, which the record never
  // writes. An unbound img gives an entry with an unbound image. A copy of a window beyond
  // vxImageLimits throws vxExceptionWithString (see vfPelCopy) and adds nothing.
  void image(const vxPelBuffer_const<unsigned char>& img, bool copyPixels = true);
  // Appends a copy of `list` (its items are shared, being immutable) with its frame set to
  // `frame`, titled `label`. Client-frame lists refer to the client coordinates of the image
  // they are drawn over.
  void graphics(const vxGraphicList& list, vxGraphicList::Frame frame, const std::string& label);
  // Appends a table entry titled `title`: rows[0] is the header, the other rows the body. Rows
  // may have different lengths (a reader pads the short ones).
  void table(const std::vector<std::vector<std::string>>& rows, const std::string& title);

  // A summary record says at a glance how a step ended; a report shows it first, above the
  // outline of the other records. False by default.
  void summary(bool isSummary) { summary_ = isSummary; }
  bool summary() const { return summary_; }

  // The entries in the order they were added.
  const std::vector<vxDiagEntry>& entries() const { return entries_; }
  // The diagnostics object's nesting level when this record was made.
  int level() const { return level_; }

 private:
  int level_;
  bool summary_ = false;
  std::string annotation_;
  std::vector<vxDiagEntry> entries_;
};

// An ordered collection of records, each made at the object's current nesting level.
class PLIA_EXPORT vxDiagObject {
 public:
  // Category bits of the flags that callers pass along with a diagnostics object.
  static constexpr unsigned long eInputs = 0x10000;
  static constexpr unsigned long eOutputs = 0x20000;
  static constexpr unsigned long eIntermediate = 0x40000;

  // True when any bit of `category` is set in `flags`.
  static bool shouldRecord(unsigned long flags, unsigned long category) {
    return (flags & category) != 0;
  }
  // True when diag is not null and shouldRecord(flags, category).
  static bool shouldRecord(const vxDiagObject* diag, unsigned long flags, unsigned long category) {
    return diag != nullptr && shouldRecord(flags, category);
  }
  // Returns diag. When diag is null, flags is set to 0 so that every later shouldRecord(flags, …)
  // is false and the caller never dereferences the null destination.
  static vxDiagObject* getRecordingDestination(vxDiagObject* diag, unsigned long& flags);

  // The nesting level new records get; 0 at first. Raise it with level(level() + 1) around a
  // nested step and lower it afterwards; values below 0 are stored as 0.
  int level() const { return level_; }
  void level(int l) { level_ = l < 0 ? 0 : l; }

  // Appends an empty record at the current level. The reference stays valid until clear() or
  // the object's destruction, however many records are added after it.
  vxDiagRecord& newDiagRecord();
  // A new record titled `annotation`.
  vxDiagRecord& newDiagRecord(const std::string& annotation);
  // The record made last. Throws vxExceptionWithString when there is none.
  vxDiagRecord& lastDiagRecord() { return diagRecord(numRecords() - 1); }
  long numRecords() const { return static_cast<long>(records_.size()); }
  // Record i in order of creation. Throws vxExceptionWithString unless 0 <= i < numRecords().
  vxDiagRecord& diagRecord(long i);
  const vxDiagRecord& diagRecord(long i) const;
  // Removes every record (references to them become invalid); the level stays.
  void clear() { records_.clear(); }

 private:
  int level_ = 0;
  std::deque<vxDiagRecord> records_;  // a deque never moves its elements on push_back
};

// Raises a diagnostics object's level by one for the records of a nested step and restores the
// level it found when it goes out of scope (also when the step throws).
class PLIA_EXPORT vxDiagLevelGuard {
 public:
  explicit vxDiagLevelGuard(vxDiagObject& diag) : diag_(diag), level_(diag.level()) {
    diag_.level(level_ + 1);
  }
  ~vxDiagLevelGuard() { diag_.level(level_); }
  vxDiagLevelGuard(const vxDiagLevelGuard&) = delete;
  vxDiagLevelGuard& operator=(const vxDiagLevelGuard&) = delete;

 private:
  vxDiagObject& diag_;
  int level_;
};

#endif  // PLIA_DIAG_VXDIAG_H
