// The DOF table of a search: for each degree of freedom (DOF) its nominal value, how far it may
// deviate, the overlap handed to the engine, whether it is searched and whether its offsets are
// additive or relative.
//
// DOFs are addressed by single-bit codes (1, 2, 4, 8, ...); code 1 << i is entry i. Values:
// mode 1 (additive) value = nominal + offset; mode 2 (relative) value = nominal × (1 + offset).
// A value type; const members may be called from several threads at once.
#ifndef PLIA_VX_DOFDATA_H
#define PLIA_VX_DOFDATA_H

#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxpersist.h"

class vxBriselDOFList;

class PLIA_EXPORT vx_DofData {
 public:
  // How an entry's offsets apply to its nominal value. Archives may hold other values; such an
  // entry stores no offsets and its range is its nominal value.
  enum Mode : int { eAdditive = 1, eRelative = 2 };

  struct DInf {
    double nominal = 0.0;
    double lowOffset = 0.0;
    double highOffset = 0.0;
    double overlap = 0.0;
    bool enabled = false;
    Mode mode = eAdditive;

    bool operator==(const DInf& o) const;
    bool operator!=(const DInf& o) const { return !(*this == o); }
  };

  // `numDofs` entries, each nominal 0, offsets 0, overlap 0, disabled, additive.
  explicit vx_DofData(unsigned long numDofs = 0);

  unsigned long numDofs() const { return static_cast<unsigned long>(dofs_.size()); }

  // Position of the code's highest set bit (1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3); 0 for code 0.
  static unsigned long dof2Index(unsigned long code);

  // True when every bit of `code` addresses an entry; with `single`, also exactly one bit set.
  bool validDof(unsigned long code, bool single) const;
  // Throws vxPliaAlignDefs::BadParams "Unknown DOF" unless validDof(code, single).
  void requireValidDof(unsigned long code, bool single) const;

  // Every operation below that takes a code throws vxPliaAlignDefs::InternalError when the code
  // addresses no entry (callers check codes with validDof first).

  // Stores nominal, enabled, overlap and mode; the offsets come from the absolute limits by
  // `mode` (additive: limit − nominal; relative: limit / nominal − 1; other modes: unchanged).
  void setAll(unsigned long code, double nominal, bool enabled, double low, double high,
              double overlap, Mode mode);
  // Stores all six fields as given.
  void setAllOffset(unsigned long code, double nominal, bool enabled, double lowOffset,
                    double highOffset, double overlap, Mode mode);
  // Absolute limits, converted to offsets by the entry's own mode as in setAll.
  void setRange(unsigned long code, double low, double high);
  void setRangeOffsets(unsigned long code, double lowOffset, double highOffset);
  void setNominal(unsigned long code, double nominal);
  void setOverlap(unsigned long code, double overlap);
  // Widens the offsets: additive adds a and b; relative compounds them,
  // offset' = (1 + offset)(1 + a) − 1.
  void expandRelRange(unsigned long code, double a, double b);

  // Absolute limits: additive nominal + offset, relative (1 + offset) × nominal, other modes the
  // nominal.
  double getMin(unsigned long code) const;
  double getMax(unsigned long code) const;
  double getMinOffset(unsigned long code) const { return entry_(code).lowOffset; }
  double getMaxOffset(unsigned long code) const { return entry_(code).highOffset; }
  double getNominal(unsigned long code) const { return entry_(code).nominal; }
  double getOverlap(unsigned long code) const { return entry_(code).overlap; }
  Mode getMode(unsigned long code) const { return entry_(code).mode; }
  bool isEnabled(unsigned long code) const { return entry_(code).enabled; }
  // Centre of the range: additive the arithmetic mean, relative the geometric mean of the
  // limits; 0 for other modes. The offset form is the centre's offset from the nominal.
  double getRangeCenter(unsigned long code) const;
  double getRangeCenterOffset(unsigned long code) const;

  // Bit i set when entry i is enabled; setting enables entry i exactly when bit i is set.
  unsigned long getEnableFlags() const;
  void setEnableFlags(unsigned long bits);

  // Writes the table into an engine DOF list: list entry k takes table entry numDofs() − 1 − k
  // (the list runs in reverse table order) while both have entries. Each DOF's range becomes
  // the entry's absolute limits when enabled, (nominal, nominal) when not, and its overlap the
  // entry's overlap. Throws as vqBriselDOF::range and ::overlap do for values the DOF refuses.
  void setup(vxBriselDOFList& list) const;

  // Reads or writes the table: a long version (0), the count (unsigned long), then each entry by
  // archiveDof. Another version throws vxArchive::UnknownVersion("dofdata", 297). Reading
  // replaces the table only once every entry was read; writing does not touch the table, so
  // several threads may write one table at once.
  void archive(vxArchive& ar, long version);
  // One entry: overlap, nominal (double), enabled (bool), low and high offset (double), mode
  // (int). A version other than 0 throws vxArchive::UnknownVersion("dofdata", 278); a value
  // read that is not finite throws vxArchive::BadData.
  static void archiveDof(vxArchive& ar, DInf& dof, long version);

  const std::vector<DInf>& dofs() const { return dofs_; }

  bool operator==(const vx_DofData& o) const { return dofs_ == o.dofs_; }
  bool operator!=(const vx_DofData& o) const { return !(*this == o); }

 private:
  const DInf& entry_(unsigned long code) const;
  DInf& entry_(unsigned long code);

  std::vector<DInf> dofs_;
};

#endif  // PLIA_VX_DOFDATA_H
