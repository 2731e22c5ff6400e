/*
 * Stores one entry per degree of freedom, addressed by a one-bit code whose bit position is the
 * table index. Each entry keeps a nominal value, low and high offsets, an overlap, an enable flag
 * and a mode. Additive offsets are added to the nominal and relative offsets scale it, so limitOf
 * and offsetsOf convert between stored offsets and absolute limits. setup copies the limits into a
 * search DOF list, and archive reads and writes the table, replacing it only after every entry has
 * loaded.
 */
#include "vx_dofdata.h"

#include <cmath>
#include <string>

#include "rdgl/vxbrisel.h"
#include "vxpliaerrors.h"

namespace {

// Source positions that an unknown version of the table names.
constexpr long kTableVersionLine = 297;
constexpr long kEntryVersionLine = 278;

// Offsets of the absolute limits (low, high) around `nominal` by `mode`; false for a mode that
// stores no offsets.
bool offsetsOf(vx_DofData::Mode mode, double nominal, double low, double high, double& lowOffset,
               double& highOffset) {
  switch (mode) {
    case vx_DofData::eAdditive:
      lowOffset = low - nominal;
      highOffset = high - nominal;
      return true;
    case vx_DofData::eRelative:
      lowOffset = low / nominal - 1.0;
      highOffset = high / nominal - 1.0;
      return true;
  }
  return false;
}

// The inverse of offsetsOf for one offset; an unrecognised mode returns the nominal itself.
double limitOf(const vx_DofData::DInf& d, double offset) {
  switch (d.mode) {
    case vx_DofData::eAdditive:
      return d.nominal + offset;
    case vx_DofData::eRelative:
      return (1.0 + offset) * d.nominal;
  }
  return d.nominal;
}

}  // namespace

bool vx_DofData::DInf::operator==(const DInf& o) const {
  return nominal == o.nominal && enabled == o.enabled && lowOffset == o.lowOffset &&
         highOffset == o.highOffset && overlap == o.overlap && mode == o.mode;
}

vx_DofData::vx_DofData(unsigned long numDofs) : dofs_(numDofs) {}

// Gives the index of the highest set bit: 4 maps to 2 and 6 also to 2. Both 0 and 1 map to 0,
// which is why validDof rejects 0 as a single DOF.
unsigned long vx_DofData::dof2Index(unsigned long code) {
  unsigned long index = 0;
  while (code >>= 1) ++index;
  return index;
}

bool vx_DofData::validDof(unsigned long code, bool single) const {
  const unsigned long n = numDofs();
  // Shifting by the full width of unsigned long is undefined, so tables at least that wide accept
  // every code. For a four-entry table, code 16 shifts to 1 and is rejected.
  const bool inTable = n >= sizeof(unsigned long) * 8 || (code >> n) == 0;
  if (!inTable) return false;
  // A single DOF is exactly one bit: code 0 would silently address entry 0.
  return !single || (code != 0 && (code & (code - 1)) == 0);
}

void vx_DofData::requireValidDof(unsigned long code, bool single) const {
  if (!validDof(code, single)) throw vxPliaAlignDefs::BadParams("Unknown DOF");
}

const vx_DofData::DInf& vx_DofData::entry_(unsigned long code) const {
  const unsigned long index = dof2Index(code);
  // Guards against codes that pass the bit test but index past the table, such as a multi-bit code
  // used as a single DOF.
  if (index >= numDofs())
    throw vxPliaAlignDefs::InternalError("vx_DofData: DOF code " + std::to_string(code) +
                                         " outside a table of " + std::to_string(numDofs()));
  return dofs_[index];
}

vx_DofData::DInf& vx_DofData::entry_(unsigned long code) {
  // Reuses the const lookup and its range check; the cast only removes const added a line earlier.
  return const_cast<DInf&>(static_cast<const vx_DofData&>(*this).entry_(code));
}

void vx_DofData::setAll(unsigned long code, double nominal, bool enabled, double low, double high,
                        double overlap, Mode mode) {
  DInf& d = entry_(code);
  d.nominal = nominal;
  d.enabled = enabled;
  d.overlap = overlap;
  d.mode = mode;
  // Nominal and mode are stored first because the offsets are derived from the new values; the
  // return value is ignored, so an unknown mode keeps the old offsets.
  offsetsOf(mode, nominal, low, high, d.lowOffset, d.highOffset);
}

void vx_DofData::setAllOffset(unsigned long code, double nominal, bool enabled, double lowOffset,
                              double highOffset, double overlap, Mode mode) {
  // The braced order must match DInf's member order: nominal, lowOffset, highOffset, overlap,
  // enabled, mode.
  entry_(code) = DInf{nominal, lowOffset, highOffset, overlap, enabled, mode};
}

void vx_DofData::setRange(unsigned long code, double low, double high) {
  DInf& d = entry_(code);
  // Takes absolute limits and converts them with the entry's current mode and nominal, while
  // setRangeOffsets stores offsets unchanged.
  offsetsOf(d.mode, d.nominal, low, high, d.lowOffset, d.highOffset);
}

void vx_DofData::setRangeOffsets(unsigned long code, double lowOffset, double highOffset) {
  DInf& d = entry_(code);
  d.lowOffset = lowOffset;
  d.highOffset = highOffset;
}

void vx_DofData::setNominal(unsigned long code, double nominal) { entry_(code).nominal = nominal; }

void vx_DofData::setOverlap(unsigned long code, double overlap) { entry_(code).overlap = overlap; }

void vx_DofData::expandRelRange(unsigned long code, double a, double b) {
  DInf& d = entry_(code);
  if (d.mode == eAdditive) {
    d.lowOffset += a;
    d.highOffset += b;
  } else if (d.mode == eRelative) {
    // Relative offsets combine as factors: an offset of 0.1 widened by 0.2 gives 1.1 * 1.2 - 1 =
    // 0.32.
    d.lowOffset = (1.0 + d.lowOffset) * (1.0 + a) - 1.0;
    d.highOffset = (1.0 + d.highOffset) * (1.0 + b) - 1.0;
  }
}

double vx_DofData::getMin(unsigned long code) const {
  const DInf& d = entry_(code);
  return limitOf(d, d.lowOffset);
}

double vx_DofData::getMax(unsigned long code) const {
  const DInf& d = entry_(code);
  return limitOf(d, d.highOffset);
}

double vx_DofData::getRangeCenter(unsigned long code) const {
  const DInf& d = entry_(code);
  switch (d.mode) {
    case eAdditive:
      return d.nominal + (d.lowOffset + d.highOffset) / 2.0;
    case eRelative:
      // Relative ranges use the geometric mean: nominal 1 with offsets -0.5 and +1.0 gives
      // sqrt(0.5 * 2) = 1.
      return d.nominal * std::sqrt((1.0 + d.lowOffset) * (1.0 + d.highOffset));
  }
  return 0.0;
}

double vx_DofData::getRangeCenterOffset(unsigned long code) const {
  const DInf& d = entry_(code);
  switch (d.mode) {
    case eAdditive:
      return (d.lowOffset + d.highOffset) / 2.0;
    case eRelative:
      return std::sqrt((1.0 + d.lowOffset) * (1.0 + d.highOffset)) - 1.0;
  }
  return 0.0;
}

unsigned long vx_DofData::getEnableFlags() const {
  unsigned long bits = 0;
  // Entry i maps to bit i, and only as many entries as unsigned long has bits can be reported.
  for (std::size_t i = 0; i < dofs_.size() && i < sizeof(unsigned long) * 8; ++i) {
    if (dofs_[i].enabled) bits |= 1UL << i;
  }
  return bits;
}

void vx_DofData::setEnableFlags(unsigned long bits) {
  for (std::size_t i = 0; i < dofs_.size(); ++i)
    dofs_[i].enabled = i < sizeof(unsigned long) * 8 && ((bits >> i) & 1UL) != 0;
}

void vx_DofData::setup(vxBriselDOFList& list) const {
  const std::size_t n = dofs_.size();
  // The list is filled in reverse: list[0] gets the last table entry. A disabled DOF is pinned to
  // a zero-width range at its nominal.
  for (std::size_t k = 0; k < list.size() && k < n; ++k) {
    const DInf& d = dofs_[n - 1 - k];
    vqBriselDOF& dof = *list[k];
    if (d.enabled) {
      dof.range(limitOf(d, d.lowOffset), limitOf(d, d.highOffset));
    } else {
      dof.range(d.nominal, d.nominal);
    }
    dof.overlap(d.overlap);
  }
}

void vx_DofData::archive(vxArchive& ar, long version) {
  long stored = version;
  // Only version 0 exists: storing any other version, or reading one, throws.
  if (ar.isStoring() && stored != 0) throw vxArchive::UnknownVersion("dofdata", kTableVersionLine);
  ar || stored;
  if (stored != 0) throw vxArchive::UnknownVersion("dofdata", kTableVersionLine);
  unsigned long count = numDofs();
  ar || count;
  if (ar.isStoring()) {
    // Entries are written from copies: writing never touches the table, so several threads may
    // write one table at once.
    for (DInf d : dofs_) archiveDof(ar, d, stored);
    return;
  }
  // overlap, nominal, offsets (8 bytes each), enabled (1) and mode (4)
  ar.checkCount(count, 4 * 8 + 1 + 4);
  std::vector<DInf> read(count);
  for (DInf& d : read) archiveDof(ar, d, stored);
  // Entries are read into a separate vector and swapped in only after all succeed, so a throw
  // mid-read leaves the table as it was.
  dofs_.swap(read);
}

void vx_DofData::archiveDof(vxArchive& ar, DInf& dof, long version) {
  if (version != 0) throw vxArchive::UnknownVersion("dofdata", kEntryVersionLine);
  int mode = dof.mode;
  // Field order is the archive format; mode is sent as an int and cast back after reading.
  ar || dof.overlap || dof.nominal || dof.enabled || dof.lowOffset || dof.highOffset || mode;
  if (ar.isStoring()) return;
  dof.mode = static_cast<Mode>(mode);
  // Only loading checks these values; a non-finite nominal, overlap or offset throws BadData.
  if (!(std::isfinite(dof.overlap) && std::isfinite(dof.nominal) && std::isfinite(dof.lowOffset) &&
        std::isfinite(dof.highOffset)))
    throw vxArchive::BadData("dofdata: a DOF value in the archive is not finite");
}
