/*
 * Reads and writes alignment results and result sets through vxArchive's operator||. Each operator
 * keeps its field order in one lambda used for both directions, so storing and loading cannot
 * drift apart. Storing writes the object directly. Loading fills a fresh object, checks it, and
 * throws vxArchive::BadData on a bad record; only a record that passes is moved into the target. A
 * result set nests its results, and each one is read by the result operator with its own checks.
 */
#include <cmath>
#include <string>

#include "alignshared.h"
#include "vxpliaalignresult.h"

namespace {

// Source lines that an unknown version of each record names.
constexpr long kResultVersionLine = 4482;
constexpr long kResultSetVersionLine = 4318;

// Fewest bytes a result record takes: version, three pointer tags, score, five list headers,
// found flag and DOF kind.
constexpr std::size_t kMinResultBytes = 1 + 3 * 1 + 4 + 5 * 5 + 1 + 4;

[[noreturn]] void badResult(const std::string& what) {
  throw vxArchive::BadData("vxPliaAlignResult: " + what);
}

template <class H>
void archiveHandle(vxArchive& ar, H& h) {
  vxPersistent::serializePointer(ar, h);
}

template <class T, class Fn>
void archiveList(vxArchive& ar, std::vector<T>& v, std::size_t minBytesEach, long line,
                 Fn element) {
  vfSerializeVector(ar, v, minBytesEach, kVxPliaArchiveSource, line, element);
}

}  // namespace

vxArchive& operator||(vxArchive& ar, vxPliaAlignResult& r) {
  // The order of these calls is the record layout: pose, deformation field, score, third handle,
  // then the lists, the found flag and the DOF kind. It must match what stored archives hold.
  const auto fields = [&ar](vxPliaAlignResult& x) {
    constexpr long line = kResultVersionLine;
    ar.version(0, kVxPliaArchiveSource, line);
    archiveHandle(ar, x.pose_);
    archiveHandle(ar, x.deformationField_);
    ar || x.score_;
    archiveHandle(ar, x.thirdXform_);
    archiveList(ar, x.subModelResults_, 1, line,
                archiveHandle<vxPliaAlignResult::SubModelResultHandle>);
    archiveList(ar, x.positionIndices_, 4, line, [](vxArchive& a, long& i) { a || i; });
    archiveList(ar, x.dofValues_, 8, line, [](vxArchive& a, double& v) { a || v; });
    ar || x.found_;
    archiveList(ar, x.infoStrings_, 4, line, [](vxArchive& a, std::string& t) { a || t; });
    archiveList(ar, x.infoIds_, 4, line, [](vxArchive& a, unsigned long& id) { a || id; });
    // The enum travels as an unsigned long. An out-of-range value read back is caught by the DOF
    // kind check after loading.
    unsigned long kind = static_cast<unsigned long>(x.dofKind_);
    ar || kind;
    x.dofKind_ = static_cast<vxPliaAlignDefs::DOFMode>(kind);
  };
  if (ar.isStoring()) {
    fields(r);
    return ar;
  }
  // Loading into a temporary means a throw from reading or from a check leaves r as it was.
  vxPliaAlignResult read;
  fields(read);
  if (!read.pose_) badResult("no pose");
  if (!read.deformationField_) badResult("no deformation field");
  if (!std::isfinite(read.score_)) badResult("a score that is not finite");
  // Sub-model results and instance indices pair up by position, so both lists must be the same
  // length before the loop indexes them together.
  if (read.positionIndices_.size() != read.subModelResults_.size())
    badResult("sub-model result and instance index counts differ");
  for (std::size_t k = 0; k < read.subModelResults_.size(); ++k) {
    if (!read.subModelResults_[k]) badResult("an empty sub-model result");
    if (read.positionIndices_[k] < 0) badResult("a negative instance index");
  }
  if (read.infoIds_.size() != read.infoStrings_.size())
    badResult("message and message id counts differ");
  if (read.dofKind_ < vxPliaAlignDefs::eStandard || read.dofKind_ > vxPliaAlignDefs::eCustom)
    badResult("unknown DOF kind " + std::to_string(read.dofKind_));
  r = std::move(read);
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPliaAlignResultSet& s) {
  const auto fields = [&ar](vxPliaAlignResultSet& x) {
    ar.version(0, kVxPliaArchiveSource, kResultSetVersionLine);
    ar || x.time_;
    archiveHandle(ar, x.startPose_);
    archiveList(ar, x.results_, kMinResultBytes, kResultSetVersionLine,
                [](vxArchive& a, vxPliaAlignResult& r) { a || r; });
  };
  if (ar.isStoring()) {
    fields(s);
    return ar;
  }
  vxPliaAlignResultSet read;
  fields(read);
  // The test is written as a negation so that a NaN run time fails it too.
  if (!(read.time_ >= 0.0 && std::isfinite(read.time_)))
    throw vxArchive::BadData("vxPliaAlignResultSet: a run time that is negative or not finite");
  s = std::move(read);
  return ar;
}
