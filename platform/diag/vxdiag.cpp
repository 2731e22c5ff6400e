/*
 * Builds the diagnostics as they are recorded. Each vxDiagRecord method fills one vxDiagEntry of
 * its kind and appends it, so entries keep call order. vxDiagObject keeps records in a deque,
 * stamps each with its current level, and hands back the new back element by reference.
 */
#include "diag/vxdiag.h"

#include <utility>

#include "foundation/vxexcept.h"
#include "foundation/vxtext.h"

void vxDiagRecord::text(const std::string& content, const std::string& title) {
  vxDiagEntry e;
  e.kind = vxDiagEntry::eText;
  e.title = title;
  e.content = content;
  entries_.push_back(std::move(e));
}

void vxDiagRecord::image(const vxPelBuffer_const<unsigned char>& img, bool copyPixels) {
  vxDiagEntry e;
  e.kind = vxDiagEntry::eImage;
  if (copyPixels) {
    vfPelCopy(img, e.image);
  } else {
    // Shares the handle through the read-only base; entries are only ever handed out const.
    static_cast<vxPelBuffer_const<unsigned char>&>(e.image) = img;
  }
  entries_.push_back(std::move(e));
}

void vxDiagRecord::graphics(const vxGraphicList& list, vxGraphicList::Frame frame,
                            const std::string& label) {
  vxDiagEntry e;
  e.kind = vxDiagEntry::eGraphics;
  e.title = label;
  e.graphics = list;
  // The frame is set on the stored copy, so the caller's list keeps its own frame.
  e.graphics.frame(frame);
  entries_.push_back(std::move(e));
}

void vxDiagRecord::table(const std::vector<std::vector<std::string>>& rows,
                         const std::string& title) {
  vxDiagEntry e;
  e.kind = vxDiagEntry::eTable;
  e.title = title;
  e.rows = rows;
  entries_.push_back(std::move(e));
}

// Only a null destination clears flags; a non-null one leaves them as passed.
vxDiagObject* vxDiagObject::getRecordingDestination(vxDiagObject* diag, unsigned long& flags) {
  if (diag == nullptr) flags = 0;
  return diag;
}

vxDiagRecord& vxDiagObject::newDiagRecord() {
  records_.emplace_back(level_);
  return records_.back();
}

vxDiagRecord& vxDiagObject::newDiagRecord(const std::string& annotation) {
  vxDiagRecord& r = newDiagRecord();
  r.recordAnnotation(annotation);
  return r;
}

// The non-const overload goes through the const one, so the bounds check exists once. The
// const_cast is sound because this object is non-const here.
vxDiagRecord& vxDiagObject::diagRecord(long i) {
  const vxDiagObject& self = *this;
  return const_cast<vxDiagRecord&>(self.diagRecord(i));
}

const vxDiagRecord& vxDiagObject::diagRecord(long i) const {
  // With 3 records, i = 3 or i = -1 throws. lastDiagRecord on an empty object passes -1 and lands
  // here.
  if (i < 0 || i >= numRecords()) {
    throw vxExceptionWithString("vxDiagObject::diagRecord: index " + vfStr(i) + " outside [0, " +
                                vfStr(numRecords()) + ")");
  }
  return records_[static_cast<std::size_t>(i)];
}
