// The kinds of object each fuzz target reads, chosen by an input's first byte (modulo the count).
// The seed writer and the targets share these numbers.
#ifndef PLIA_FUZZ_KINDS_H
#define PLIA_FUZZ_KINDS_H

namespace plia_fuzz {

// fuzz_image
enum ImageKind : unsigned { kImageArchive, kImageFile, kImageKinds };
// fuzz_model
enum ModelKind : unsigned {
  kSubModel,
  kArrangement,
  kResultSet,
  kWireframe,
  kAffineRectangle,
  kModelKinds
};
// fuzz_params
enum ParamsKind : unsigned { kTrainParams, kRunParams, kResult, kParamsKinds };
// fuzz_dof
enum DofKind : unsigned { kDofTable, kDofList, kDofKinds };
// fuzz_align
enum AlignKind : unsigned {
  kAlignTrainParams,
  kAlignRunParams,
  kAlignResult,
  kAlignResultSet,
  kAlignRunOrderTree,
  kAlignPattern,
  kAlignKinds
};

}  // namespace plia_fuzz

#endif  // PLIA_FUZZ_KINDS_H
